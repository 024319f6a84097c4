"""A generated mutant: where it is, what it changes, and the id that names it across edits."""

import hashlib
from dataclasses import dataclass, field

from . import layout

# The operators, in the order of the report's tables.
OPERATORS = (
    "relation",      # a comparison flipped: < to >=, == to !=
    "boundary",      # a comparison's boundary shifted: < to <=, >= to >
    "arithmetic",    # + and -, * and / swapped (also in compound assignments)
    "logical",       # && and || swapped
    "negation",      # the condition of an if, a loop or a ?: negated
    "call-removal",  # a call made as a statement deleted
    "error-check",   # the check before a returned error deleted: that error is never returned
    "constant",      # an integer moved by one, 0 and 1 swapped
    "boolean",       # true and false swapped
    "early-return",  # the function returns success before doing anything
)

# Longer texts are cut in ids and output; the hash keeps two cut texts apart.
TEXT_LIMIT = 60


def digest(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()[:12]


def squeeze(text):
    """One line, single spaces: an id must not change when a line is re-wrapped."""
    return " ".join(text.split())


def shown(text):
    text = squeeze(text)
    if len(text) <= TEXT_LIMIT:
        return text
    return f"{text[:TEXT_LIMIT - 12]}...{digest(text)[:6]}"


@dataclass
class Mutant:
    op: str
    file: str          # from the repository's root
    scope: str         # the enclosing function (or table) by its qualified name
    before: str        # the text it changes, as written
    after: str         # what that text becomes
    start: int         # the bytes [start, end) of the file, which hold `replaced`, are
    end: int           # replaced by `replacement`
    replaced: str
    replacement: str
    line: int
    column: int
    lines: tuple       # first and last line of what it touches (for --since)
    probe: tuple       # the lines whose execution makes it matter (for coverage)
    entry: bool = False  # probe is a function's first line: its calls count, not its lines
    occurrence: int = 1
    layer: str = field(init=False)
    build: str = field(init=False)

    def __post_init__(self):
        self.layer = layout.layer_of(self.file)
        self.build = layout.build_of(self.file)

    @property
    def key(self):
        """What makes two mutants of one function the same but for their occurrence."""
        return (self.file, self.scope, self.op, squeeze(self.before), squeeze(self.after))

    @property
    def id(self):
        scope = self.scope or "(file scope)"
        text = f"{self.op} {self.file} {scope} `{shown(self.before)}` -> `{shown(self.after)}`"
        return text if self.occurrence == 1 else f"{text} #{self.occurrence}"

    @property
    def where(self):
        return f"{self.file}:{self.line}:{self.column}"

    @property
    def tests(self):
        """The CTest regex of the tests that judge it: none, the whole suite."""
        return ""


def number_occurrences(mutants):
    """Gives mutants that change the same text in the same function the index of their
    occurrence there, in the order of the file, so that their ids differ."""
    seen = {}
    for m in sorted(mutants, key=lambda m: (m.file, m.start, m.end, m.replacement)):
        seen[m.key] = seen.get(m.key, 0) + 1
        m.occurrence = seen[m.key]
    return mutants
