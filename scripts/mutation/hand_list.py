"""The list of hand-written mutants, scripts/mutants.toml: its entries read and checked
against the files they change, chosen, and listed. Each entry becomes a mutant of the engine:
the bytes it replaces in its file, the lines it touches, the tests that judge it."""

import fnmatch
import re
import sys
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from . import layout
from .select import Record, SelectError, load_equivalents

ROOT = layout.ROOT
LIST = ROOT / "scripts" / "mutants.toml"

LAYERS = ("text", "platform", "logger", "program", "options", "selection", "report", "runner",
          "scratch", "windows")
ID_FORM = re.compile(r"[a-z0-9]+(-[a-z0-9]+)*")
REQUIRED = ("id", "layer", "file", "original", "replacement", "slip", "build")
OPTIONAL = ("tests", "equivalent", "observable", "kind")
# What an entry that must survive is: equivalent (no test anywhere can tell it from the
# product), or not observable here (a test on Windows itself could, Wine cannot show it).
ENTRY_KINDS = {"equivalent": "equivalent", "not observable here": "unobservable"}


@dataclass
class Mutant:
    id: str
    layer: str
    file: str
    original: str
    replacement: str
    slip: str
    build: str
    tests: str = ""
    equivalent: str = ""  # why it must survive
    observable: str = ""  # what it cannot change
    kind: str = ""  # of ENTRY_KINDS; equivalent when empty
    # Where it is in its file's bytes, found when the list is read.
    start: int = field(default=0, init=False)
    end: int = field(default=0, init=False)
    line: int = field(default=0, init=False)
    column: int = field(default=0, init=False)
    probe: tuple = field(default=(0, 0), init=False)  # the lines it touches, for coverage
    entry = False  # its probe is lines, not a function's calls

    @property
    def path(self):
        return ROOT / self.file

    @property
    def replaced(self):
        return self.original

    @property
    def where(self):
        return f"{self.file}:{self.line}:{self.column}"

    def record(self):
        """Why it must survive, as select.Record, or None when it is to be killed."""
        if not self.equivalent:
            return None
        return Record(ENTRY_KINDS[self.kind or "equivalent"], self.observable,
                             self.equivalent, LIST.name)

    def locate(self, data):
        """Finds the original in `data`, the file's bytes, where it occurs once."""
        original = self.original.encode("utf-8")
        self.start = data.find(original)
        self.end = self.start + len(original)
        self.line = data.count(b"\n", 0, self.start) + 1
        self.column = self.start - (data.rfind(b"\n", 0, self.start) + 1) + 1
        last = self.line + original.rstrip(b"\n").count(b"\n")
        self.probe = (self.line, last)


class ListError(Exception):
    pass


def load_mutants(path=None):
    with open(path or LIST, "rb") as f:
        data = tomllib.load(f)
    entries = data.get("mutant", [])
    mutants, seen, problems = [], set(), []
    for n, entry in enumerate(entries, 1):
        where = f"entry {n} ({entry.get('id', 'no id')})"
        # Only the replacement may be empty: a dropped step.
        missing = [k for k in REQUIRED
                   if not isinstance(entry.get(k), str) or (not entry[k] and k != "replacement")]
        unknown = [k for k in entry if k not in REQUIRED + OPTIONAL]
        if missing or unknown:
            problems.append(f"{where}: missing {missing}, unknown {unknown}")
            continue
        m = Mutant(**entry)
        if not ID_FORM.fullmatch(m.id) or m.id in seen:
            problems.append(f"{where}: the id must be new and of lower-case words and hyphens")
        seen.add(m.id)
        if m.layer not in LAYERS:
            problems.append(f"{where}: layer must be one of {', '.join(LAYERS)}")
        if m.build not in layout.BUILDS:
            problems.append(f"{where}: build must be linux or windows")
        if not m.equivalent and not m.tests:
            problems.append(f"{where}: a mutant that is not equivalent needs its tests")
        if "\n" in m.slip or "\n" in m.equivalent or "\n" in m.observable:
            problems.append(f"{where}: the slip, the observable and the reason are one line "
                            "each")
        if bool(m.equivalent) != bool(m.observable):
            problems.append(f"{where}: an equivalent entry names the observable it cannot "
                            "change, and only such an entry")
        if m.kind and (m.kind not in ENTRY_KINDS or not m.equivalent):
            problems.append(f"{where}: kind is one of {', '.join(ENTRY_KINDS)}, with a reason")
        if m.original == m.replacement:
            problems.append(f"{where}: the replacement is the original")
        if not m.path.is_file():
            problems.append(f"{where}: no file {m.file}")
        else:
            data = m.path.read_bytes()
            count = data.count(m.original.encode("utf-8"))
            if count != 1:
                problems.append(f"{where}: the original text occurs {count} times in {m.file}")
            else:
                m.locate(data)
        try:
            re.compile(m.tests)
        except re.error as e:
            problems.append(f"{where}: the tests are no regex: {e}")
        mutants.append(m)
    if problems:
        raise ListError("\n".join(problems))
    return mutants


def select(mutants, args):
    chosen = []
    for m in mutants:
        if args.ids and not any(fnmatch.fnmatchcase(m.id, pattern) for pattern in args.ids):
            continue
        if args.layer and m.layer not in args.layer:
            continue
        if args.build and m.build != args.build:
            continue
        chosen.append(m)
    for pattern in args.ids or ():
        if not any(fnmatch.fnmatchcase(m.id, pattern) for m in mutants):
            raise ListError(f"no mutant has the id {pattern}")
    return chosen


def print_list(mutants):
    for m in mutants:
        print(f"{m.id}  [{m.layer}, {m.build}]  {m.file}:{m.line}")
        print(f"    {m.slip}")
        if m.equivalent:
            print(f"    {m.record().text()}")
        else:
            print(f"    tests: {m.tests}")
    print(f"{len(mutants)} mutants")


def check_list(path=None, records=None):
    """The test command's guard against lists that rot: the hand-written list against its
    files, and the record of the generated mutants that must survive (`records`, or the
    repository's) read. It changes no file."""
    try:
        count = len(load_mutants(path))
    except ListError as e:
        print(f"mutants.toml: {e}", file=sys.stderr)
        return 2
    try:
        kinds = [r.kind for r in load_equivalents(records).values()]
    except SelectError as e:
        print(e, file=sys.stderr)
        return 2
    print(f"mutants.toml: {count} mutants, each naming text that occurs once in its file")
    print(f"{(records or layout.EQUIVALENTS).name}: {kinds.count('equivalent')} equivalent, "
          f"{kinds.count('unobservable')} not observable on this machine")
    return 0
