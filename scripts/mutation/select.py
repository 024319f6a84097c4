"""Which generated mutants a run takes: by id, layer and operator, the lines changed since a
commit, and a seeded sample; and the record of the equivalent ones."""

import fnmatch
import random
import subprocess
import tomllib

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


def load_equivalents():
    """{id: reason} of the mutants recorded as equivalent."""
    if not layout.EQUIVALENTS.exists():
        return {}
    with open(layout.EQUIVALENTS, "rb") as f:
        try:
            record = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise SelectError(f"{layout.EQUIVALENTS}: {e}") from e
    problems = [key for key, reason in record.items()
                if not isinstance(reason, str) or not reason.strip() or "\n" in reason]
    if problems:
        raise SelectError(f"{layout.EQUIVALENTS}: each entry is an id and a one-line reason: "
                          + "; ".join(problems))
    return record
