"""Which files are the product, which layer and build each belongs to, and where the
generated run keeps its trees."""

import os
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
WORK = ROOT / "build" / "mutation"
EQUIVALENTS = ROOT / "scripts" / "mutation" / "equivalents.toml"

# Folders and files of the product, from the repository's root; the tests, benchmarks and
# fuzz targets around them are what judges the mutants.
PRODUCT = (
    "text/",
    "platform/include/",
    "platform/src/",
    "crates/app/include/",
    "crates/app/src/",
    "runner/include/",
    "runner/src/",
    "crates/app/tests/logging_tests.cpp",
    "crates/app/tests/logging_tests/",
)
# Written by a script, not by hand: a slip there is a wrong generator, not a wrong entry.
GENERATED = ("crates/app/tests/logging_tests/hidden_ranges.inc",)

# First match wins; the layers are those of scripts/mutants.toml where they coincide.
LAYER_OF = (
    ("text/", "text"),
    ("platform/src/windows/", "windows"),
    ("platform/", "platform"),
    ("crates/app/tests/logging_tests", "program"),
    ("crates/app/", "logger"),
    ("runner/src/options/", "options"),
    ("runner/src/report/", "report"),
    ("runner/", "runner"),
)
LAYERS = tuple(dict.fromkeys(layer for _, layer in LAYER_OF))

WINDOWS_ONLY = "platform/src/windows/"
# Rules apart from the system calls that only the Windows code uses (pure, and tested on both
# systems): no unit of the Linux build includes them, so the Windows build mutates them.
WINDOWS_RULES = frozenset({
    "platform/src/rules/halves.hpp",
    "platform/src/rules/long_path.hpp",
    "platform/src/rules/posix_semantics.hpp",
    "platform/src/rules/processor_count.hpp",
    "platform/src/rules/pty_pipe.hpp",
    "platform/src/rules/reparse_kind.hpp",
    "platform/src/rules/utf8_tail.hpp",
})


def is_product(rel):
    return rel.startswith(PRODUCT) and rel not in GENERATED


def layer_of(rel):
    return next(layer for prefix, layer in LAYER_OF if rel.startswith(prefix))


def build_of(rel):
    """Windows-only code is built and tested by the Windows build under Wine; everything else
    by the Linux build (what both systems share is mutated once, on Linux)."""
    return "windows" if rel.startswith(WINDOWS_ONLY) or rel in WINDOWS_RULES else "linux"


@dataclass(frozen=True)
class Build:
    name: str
    preset: str
    gcov: str  # the gcov of the build's compiler
    cxx: str  # the build's compiler, for the coverage build's exit wrapper
    env: tuple = ()

    def environment(self, prefix=None):
        env = dict(os.environ)
        env.update(dict(self.env))
        if prefix is not None:
            env["WINEPREFIX"] = str(prefix)
        # The program's own settings would change what the tests see.
        for key in [k for k in env if k.startswith("CORVANE_")]:
            del env[key]
        return env


BUILDS = {
    "linux": Build("linux", "linux-debug", "gcov", "g++"),
    "windows": Build("windows", "windows", "x86_64-w64-mingw32-gcov-posix",
                     "x86_64-w64-mingw32-g++-posix",
                     (("WINEDEBUG", "-all"), ("LANG", "C.UTF-8"))),
}
