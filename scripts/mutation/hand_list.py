"""The list of hand-written mutants, scripts/mutants.toml: its entries read and checked
against the files they change, chosen, and listed."""

import fnmatch
import re
import sys
import tomllib
from dataclasses import dataclass
from pathlib import Path

from . import layout

ROOT = Path(__file__).resolve().parent.parent.parent
LIST = ROOT / "scripts" / "mutants.toml"
# Written before a file is changed and removed once it is restored, so that a run killed
# outright (where no handler runs) is repaired by the next one.
JOURNAL = ROOT / "build" / "mutation-journal.json"

LAYERS = ("text", "platform", "logger", "program", "options", "selection", "report", "runner",
          "scratch", "windows")
ID_FORM = re.compile(r"[a-z0-9]+(-[a-z0-9]+)*")
REQUIRED = ("id", "layer", "file", "original", "replacement", "slip", "build")
OPTIONAL = ("tests", "equivalent")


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
    equivalent: str = ""

    @property
    def path(self):
        return ROOT / self.file

    def line(self):
        text = self.path.read_text(encoding="utf-8")
        return text[: text.find(self.original)].count("\n") + 1


class ListError(Exception):
    pass


def load_mutants():
    with open(LIST, "rb") as f:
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
        if "\n" in m.slip or "\n" in m.equivalent:
            problems.append(f"{where}: the slip and the reason are one line each")
        if m.original == m.replacement:
            problems.append(f"{where}: the replacement is the original")
        if not m.path.is_file():
            problems.append(f"{where}: no file {m.file}")
        else:
            count = m.path.read_text(encoding="utf-8").count(m.original)
            if count != 1:
                problems.append(f"{where}: the original text occurs {count} times in {m.file}")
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
        print(f"{m.id}  [{m.layer}, {m.build}]  {m.file}:{m.line()}")
        print(f"    {m.slip}")
        if m.equivalent:
            print(f"    equivalent: {m.equivalent}")
        else:
            print(f"    tests: {m.tests}")
    print(f"{len(mutants)} mutants")


def check_list():
    """The test command's guard against a list that rots: it changes no file."""
    try:
        count = len(load_mutants())
    except ListError as e:
        print(f"mutants.toml: {e}", file=sys.stderr)
        if JOURNAL.exists():
            print(f"(a mutation run is under way, or was killed and left {JOURNAL}; the next run "
                  "of this command without --check puts the file back)", file=sys.stderr)
        return 2
    print(f"mutants.toml: {count} mutants, each naming text that occurs once in its file")
    return 0


