"""Which generated mutants a run takes: by id, layer and operator, the lines changed since a
commit, and a seeded sample; and the record of the ones that must survive."""

import fnmatch
import random
import subprocess
import tomllib
from dataclasses import dataclass

from . import layout


class SelectError(Exception):
    pass


def changed_lines(ref):
    """{file: set of line numbers} of the working tree that differ from commit `ref`; files
    git does not track yet count as changed throughout (None)."""
    diff = subprocess.run(["git", "-C", str(layout.ROOT), "diff", "--unified=0", "--no-color",
                           "--no-ext-diff", "--no-renames", ref, "--"],
                          capture_output=True, text=True, errors="replace")
    if diff.returncode != 0:
        raise SelectError(f"git diff {ref}: {diff.stderr.strip()}")
    lines, current = {}, None
    for text in diff.stdout.splitlines():
        if text.startswith("+++ "):
            current = text[len("+++ b/"):] if text.startswith("+++ b/") else None
            if current is not None:
                lines.setdefault(current, set())
        elif text.startswith("@@") and current is not None:
            # "@@ -a,b +c,d @@": d lines from c on the new side; d = 0 is a deletion after c.
            new = text.split()[2].lstrip("+").split(",")
            first, count = int(new[0]), int(new[1]) if len(new) > 1 else 1
            lines[current].update(range(first, first + count) if count else (first, first + 1))
    untracked = subprocess.run(["git", "-C", str(layout.ROOT), "ls-files", "--others",
                                "--exclude-standard"], capture_output=True, text=True)
    for name in untracked.stdout.split():
        lines[name] = None
    return lines


def touches(m, changed):
    if m.file not in changed:
        return False
    lines = changed[m.file]
    return lines is None or any(n in lines for n in range(m.lines[0], m.lines[1] + 1))


def choose(mutants, ids=(), layers=(), operators=(), since=None, sample=None, seed=0):
    chosen = [m for m in mutants
              if (not ids or any(fnmatch.fnmatchcase(m.id, p) for p in ids))
              and (not layers or m.layer in layers)
              and (not operators or m.op in operators)]
    if since is not None:
        changed = changed_lines(since)
        chosen = [m for m in chosen if touches(m, changed)]
    if sample is not None and sample < len(chosen):
        # Drawn from the ids in a fixed order, so that a seed names the same sample again.
        chosen = random.Random(seed).sample(sorted(chosen, key=lambda m: m.id), sample)
    return sorted(chosen, key=lambda m: (m.file, m.start, m.id))


# The tables of the record: the mutants no test can tell from the product, and those that the
# tests on this machine cannot tell (Wine is not Windows, say), which are gaps, not equivalents.
TABLES = {"equivalent": "equivalent", "not-observable-here": "unobservable"}
FIELDS = ("observable", "why")


@dataclass(frozen=True)
class Record:
    """Why a mutant must survive: the observable it cannot change (or, unobservable, the one
    it would change where the tests could see it) and the reason."""
    kind: str  # equivalent or unobservable, as engine.KINDS names them
    observable: str
    why: str
    source: str  # the file that holds the record

    @property
    def phrase(self):
        return "equivalent" if self.kind == "equivalent" else "not observable on this machine"

    def text(self):
        return f"{self.phrase} ({self.observable}): {self.why}"


def read_records(data, source):
    """{id: Record} of a parsed record file; SelectError names every malformed entry."""
    problems, records = [], {}
    for table in data:
        if table not in TABLES or not isinstance(data[table], dict):
            problems.append(f"{table}: the record holds only the tables "
                            + " and ".join(f"[{t}]" for t in TABLES))
    for table, kind in TABLES.items():
        for key, entry in data.get(table, {}).items():
            fields = entry if isinstance(entry, dict) else {}
            if (sorted(fields) != sorted(FIELDS)
                    or any(not isinstance(v, str) or not v.strip() or "\n" in v
                           for v in fields.values())):
                problems.append(f"{key}: each entry is {{ observable = \"...\", why = \"...\" }}, "
                                "one line each")
            elif key in records:
                problems.append(f"{key}: recorded in both tables")
            else:
                records[key] = Record(kind, fields["observable"], fields["why"], source)
    if problems:
        raise SelectError(f"{source}: " + "; ".join(problems))
    return records


def load_equivalents(path=None):
    """{id: Record} of the generated mutants recorded as equivalent or not observable here."""
    path = path or layout.EQUIVALENTS
    if not path.exists():
        return {}
    with open(path, "rb") as f:
        try:
            data = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise SelectError(f"{path}: {e}") from e
    return read_records(data, path.name)
