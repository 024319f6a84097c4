"""Which product lines each test of the suite runs, from a build of the same preset with GCC's
coverage counters, run under each test alone and read back with the compiler's own gcov after
each: a mutant is judged by the tests that run its code, since a test that never runs it
behaves as it does without it.

The Windows build is measured the same way: its coverage build runs under Wine, where the
counters are written to the build tree through Wine's mapping of the Linux root (Z:), and
mingw-w64's gcov reads them."""

import hashlib
import json
import os
import subprocess

from . import layout, suite, trees
from .process import run_logged

# A failing run ends by _Exit, and the last resort after a crash by _exit, both of which skip
# the exit handler that writes the counters: every program of the coverage build reaches them
# through these, which write the counters first.
EXIT_WRAPPER = """
extern "C" void __gcov_dump();
extern "C" [[noreturn]] void __real__Exit(int);
extern "C" [[noreturn]] void __wrap__Exit(int status) {
  __gcov_dump();
  __real__Exit(status);
}
extern "C" [[noreturn]] void __real__exit(int);
extern "C" [[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
"""

# The Windows last resort ends by TerminateProcess, which writes no counters either. The call
# is an import, which --wrap does not reach: the build's sources call this function under its
# name instead, and its import slot, defined here, points at it.
TERMINATE_WRAPPER = """
#include <windows.h>
extern "C" void __gcov_dump();
extern "C" BOOL WINAPI counted_terminate_process(HANDLE process, UINT status) {
  if (::GetProcessId(process) == ::GetCurrentProcessId()) __gcov_dump();
  return ::TerminateProcess(process, status);
}
extern "C" void* __imp_counted_terminate_process =
    reinterpret_cast<void*>(&counted_terminate_process);
"""


def wrapper_source(build):
    return EXIT_WRAPPER + (TERMINATE_WRAPPER if build.name == "windows" else "")


def coverage_tree(build):
    """The copy whose build counts lines, its programs writing their counters however they
    end."""
    tree = trees.Tree(build, "coverage")
    wrapper = tree.root / "exit_counters.o"
    renamed = " -DTerminateProcess=counted_terminate_process" if build.name == "windows" else ""
    tree.cache = (
        f"CMAKE_CXX_FLAGS=--coverage{renamed}",
        f"CMAKE_EXE_LINKER_FLAGS=--coverage -Wl,--wrap=_Exit -Wl,--wrap=_exit {wrapper}",
        # Optimised builds merge and drop lines; counted lines must be the lines as written.
        "CMAKE_CXX_FLAGS_RELEASE=-O0 -DNDEBUG",
    )
    return tree


def build_exit_wrapper(tree, log):
    source = tree.root / "exit_counters.cpp"
    tree.root.mkdir(parents=True, exist_ok=True)
    source.write_text(wrapper_source(tree.build), encoding="utf-8")
    command = [tree.build.cxx, "-c", str(source), "-o", str(tree.root / "exit_counters.o")]
    return run_logged(command, log, tree.env, 120) == 0


# gcov reads this many data files per call.
BATCH = 40


class Coverage:
    """Execution counts of product lines and functions, summed over every object built from
    them (a file built twice, a header in many units)."""

    def __init__(self, lines=None, functions=None):
        self.lines = lines or {}  # file -> {line: count}
        self.functions = functions or {}  # file -> [[first line, last line, count]]

    def add(self, rel, data):
        counts = self.lines.setdefault(rel, {})
        for entry in data["lines"]:
            n = entry["line_number"]
            counts[n] = counts.get(n, 0) + entry["count"]
        self.functions.setdefault(rel, []).extend(
            [f["start_line"], f["end_line"], f["execution_count"]] for f in data["functions"])

    def runs(self, m):
        """Whether these counters run the mutant's code: True or False, or None when they say
        nothing about its lines (declarations, tables, templates never instantiated)."""
        if m.entry:
            around = [f for f in self.functions.get(m.file, ()) if f[0] <= m.probe[0] <= f[1]]
            return sum(f[2] for f in around) > 0 if around else None
        counts = self.lines.get(m.file, {})
        known = [counts[n] for n in range(m.probe[0], m.probe[1] + 1) if n in counts]
        return sum(known) > 0 if known else None

    def runs_any_of(self, rel):
        """Whether these counters run any line of the file."""
        return any(c > 0 for c in self.lines.get(rel, {}).values())

    def data(self):
        return {"lines": self.lines, "functions": self.functions}

    @classmethod
    def of_data(cls, data):
        lines = {f: {int(n): c for n, c in counts.items()} for f, counts in data["lines"].items()}
        return cls(lines, data["functions"])


class Reach:
    """The coverage of each test ({name: Coverage}) and of them all."""

    def __init__(self, by_test):
        self.by_test = by_test
        self.union = Coverage()
        for each in by_test.values():
            for rel, counts in each.lines.items():
                mine = self.union.lines.setdefault(rel, {})
                for n, c in counts.items():
                    mine[n] = mine.get(n, 0) + c
            for rel, functions in each.functions.items():
                self.union.functions.setdefault(rel, []).extend(functions)

    def tests_for(self, m):
        """The names of the tests that run the mutant's code, or None for every test when the
        counters say nothing about its lines. A source file's own constant or declaration,
        which the counters say nothing of, can change only what that file's code does (only a
        header is seen by other files): the tests that run any of its lines judge it."""
        if self.union.runs(m) is None:
            if not m.file.endswith(".cpp"):
                return None
            return [name for name, each in self.by_test.items() if each.runs_any_of(m.file)]
        return [name for name, each in self.by_test.items() if each.runs(m)]

    def reached(self, m):
        return self.tests_for(m) != []

    def to_json(self, digest):
        return json.dumps({"digest": digest,
                           "tests": {n: c.data() for n, c in self.by_test.items()}})

    @classmethod
    def from_json(cls, text, digest):
        data = json.loads(text)
        if data.get("digest") != digest or "tests" not in data:
            return None
        return cls({n: Coverage.of_data(c) for n, c in data["tests"].items()})


# The mutation tool's own files, which the build does not read and only the tool's own tests
# do, which read no product file: no mutant changes what they say.
TOOL = ("scripts/mutate.py", "scripts/mutants.toml", "scripts/mutation/")


def digest_of(tree, files):
    """Names the sources the coverage was measured on."""
    h = hashlib.sha256()
    h.update("\0".join(tree.cache).encode("utf-8") + wrapper_source(tree.build).encode("utf-8"))
    for name in (f for f in files if not f.startswith(TOOL)):
        h.update(name.encode("utf-8") + b"\0" + (tree.src / name).read_bytes() + b"\0")
    return h.hexdigest()


def measure(tree, files, jobs, log):
    """The coverage of each test of the tree (a copy synced to `files`, built as
    coverage_tree says), kept beside the tree and measured again only when the sources or the
    settings changed. The tests run one at a time, which also keeps apart the counters of two
    runs of one program (mingw-w64's, under Wine, are not merged: the last run's replace the
    other's)."""
    saved = tree.root / "coverage.json"
    digest = digest_of(tree, files)
    if saved.exists() and (known := Reach.from_json(saved.read_text(), digest)):
        return known, ""
    if (not build_exit_wrapper(tree, log) or not tree.configure(log, again=True)
            or not tree.build_targets([], jobs, log)):
        return None, f"the coverage build does not build; see {log.name}"
    by_test, failing = {}, []
    for name in [t["name"] for t in tree.tests()]:
        for old in tree.bin.rglob("*.gcda"):
            old.unlink()
        verdict = suite.run(tree, 1, log, stop_at_failure=False, only=name)
        if verdict.failed or verdict.error:
            failing.append(verdict.error or verdict.failed)
        if tree.prefix is not None:
            # A program that a test ran in a terminal of its own under Wine may still be
            # writing its counters when the test is over: until Wine has ended, they may be
            # missing.
            run_logged(["wineserver", "-w"], log, tree.env, 120)
        # Counts are still written by a failing test; the run's own baseline says more.
        by_test[name] = read_counters(tree, log)
    warning = f"the coverage build fails its suite ({', '.join(failing)})" if failing else ""
    reach = Reach(by_test)
    saved.write_text(reach.to_json(digest))
    return reach, warning


def read_counters(tree, log):
    coverage = Coverage()
    data_files = sorted(str(p.relative_to(tree.bin)) for p in tree.bin.rglob("*.gcda"))
    src = str(tree.src.resolve()) + "/"
    for k in range(0, len(data_files), BATCH):
        shown = subprocess.run([tree.build.gcov, "--json-format", "--stdout",
                                *data_files[k:k + BATCH]], cwd=tree.bin, capture_output=True,
                               text=True, errors="replace")
        log.write(shown.stderr)
        for line in shown.stdout.splitlines():
            if not line.startswith("{"):
                continue
            unit = json.loads(line)
            for data in unit["files"]:
                name = os.path.normpath(os.path.join(unit["current_working_directory"],
                                                     data["file"]))
                rel = name[len(src):] if name.startswith(src) else None
                if rel is not None and layout.is_product(rel):
                    coverage.add(rel, data)
    return coverage
