"""Copies of the repository, each with a build tree of its own, in which mutants are planted.

The repository's own files are only ever read: a mutant is written into a copy under
build/mutation/ and the copy gets its bytes back after the mutant's run, whatever happens.
Each run starts by making every copy equal to the working tree again (uncommitted changes
included), so a copy that a killed run left mutated is repaired before it is used."""

import json
import shutil
import subprocess
from contextlib import contextmanager
from pathlib import Path

from . import layout
from .process import end_leftovers, run_logged

# A first build takes minutes at most; a rebuild after one mutant, much less.
BUILD_LIMIT = 1800


def repository_files():
    """The files of the working tree that git tracks or would track."""
    listed = subprocess.run(["git", "-C", str(layout.ROOT), "ls-files", "-z", "--cached",
                             "--others", "--exclude-standard"], capture_output=True, check=True)
    names = sorted({n.decode("utf-8") for n in listed.stdout.split(b"\0") if n})
    return [n for n in names if (layout.ROOT / n).is_file() and not n.startswith("build/")]


class Tree:
    """One copy of the sources and the build of one preset over it."""

    def __init__(self, build, name, cache=()):
        self.build = build
        self.root = layout.WORK / f"{build.name}-{name}"
        self.src = self.root / "src"
        self.bin = self.root / "build"
        self.logs = self.root / "logs"
        self.cache = tuple(cache)  # -D settings on top of the preset's
        self.prefix = self.root / "wine-prefix" if build.name == "windows" else None
        self.suite_targets = None  # what a mutant's rebuild builds, once the tree is ready
        self.targets_of = {}  # and what it builds for each test, when only some run
        self.ledger = self.root / "running"  # the sessions started in the tree
        # Never the repository itself, whatever a caller passes.
        assert layout.WORK in self.src.parents and layout.ROOT != self.src

    @property
    def env(self):
        return self.build.environment(self.prefix)

    def sync(self, files):
        """Makes the copy hold exactly `files`, byte for byte as the working tree has them. A
        file that already matches keeps its time stamp, so the build stays incremental. What
        a run killed outright left running in the tree is ended first."""
        self.src.mkdir(parents=True, exist_ok=True)
        end_leftovers(self.ledger, str(self.root))
        wanted = set(files)
        for name in files:
            source, copy = layout.ROOT / name, self.src / name
            data = source.read_bytes()
            if not copy.is_file() or copy.read_bytes() != data:
                copy.parent.mkdir(parents=True, exist_ok=True)
                copy.write_bytes(data)
            shutil.copymode(source, copy)
        for copy in sorted(self.src.rglob("*"), reverse=True):
            name = copy.relative_to(self.src).as_posix()
            if copy.is_file() and name not in wanted:
                copy.unlink()
            elif copy.is_dir() and not any(copy.iterdir()):
                copy.rmdir()

    def configure(self, log, again=False):
        """Configures the tree when it is new, or `again` (the build does that by itself when
        the CMake files change; a reader of compile_commands.json needs it first)."""
        if (self.bin / "CMakeCache.txt").exists() and not again:
            return True
        command = ["cmake", "--preset", self.build.preset, "-S", self.src, "-B", self.bin]
        if shutil.which("ninja"):
            command += ["-G", "Ninja"]  # quicker to find that nothing else changed
        command += [f"-D{setting}" for setting in self.cache]
        return run_logged(command, log, self.env, BUILD_LIMIT, ledger=self.ledger) == 0

    def compile_commands(self):
        return self.bin / "compile_commands.json"

    def tests(self):
        shown = subprocess.run(["ctest", "--test-dir", self.bin, "--show-only=json-v1"],
                               capture_output=True, text=True, env=self.env, check=True)
        return json.loads(shown.stdout)["tests"]

    def targets(self, tests):
        """The build targets whose programs the tests run: every argument of a test's command
        that names a file the build makes (benchmarks that no test runs are left out)."""
        shown = subprocess.run(["cmake", "--build", self.bin, "--target", "help"],
                               capture_output=True, text=True, env=self.env, check=True)
        known = {line.split(":")[0].strip().removeprefix("... ").split()[0]
                 for line in shown.stdout.splitlines() if line.strip()}
        wanted = set()
        for test in tests:
            for arg in test.get("command", []):
                path = Path(arg)
                name = path.name.removesuffix(".exe")
                if self.bin in path.parents and name in known:
                    wanted.add(name)
        return sorted(wanted)

    def build_targets(self, targets, jobs, log):
        command = ["cmake", "--build", self.bin, "-j", str(jobs)]
        if targets:
            command += ["--target", *targets]
        return run_logged(command, log, self.env, BUILD_LIMIT, ledger=self.ledger) == 0


@contextmanager
def planted(tree, mutant):
    """The mutant in the copy's file while the block runs; the file's own bytes afterwards."""
    path = tree.src / mutant.file
    original = path.read_bytes()
    if original[mutant.start:mutant.end] != mutant.replaced.encode("utf-8"):
        raise RuntimeError(f"{mutant.file} in {tree.src} is not the file the mutant was made "
                           "from")
    path.write_bytes(original[:mutant.start] + mutant.replacement.encode("utf-8")
                     + original[mutant.end:])
    try:
        yield
    finally:
        path.write_bytes(original)
