#!/usr/bin/env python3
"""Plants the faults of scripts/mutants.toml in the product one at a time and runs, for each,
the tests that should notice it.

usage: scripts/mutate.py [--list | --check] [--layer LAYER]... [--build linux|windows]
                         [--jobs N] [--run-equivalent] [--no-baseline] [ID...]

For each mutant: its original text is replaced in its file, the build of its kind
(build/mutation-linux from the linux-debug preset, build/mutation-windows from the windows
preset, whose tests run under Wine with a prefix of their own) is rebuilt incrementally, its
fast suite (a CTest -R regex) runs under each test's own time limit, and the file gets its
original bytes back, whatever happened: a failed build, a failed test, Ctrl-C. One line per
mutant says what became of it; the last line counts the killed and the survivors. The exit
status is 0 when no mutant survived and each one built.

IDs may be glob patterns. A log of each mutant's build and tests is kept in
build/mutation-BUILD/mutants/ID.log. Standard library only.
"""

import argparse
import fnmatch
import json
import os
import re
import signal
import subprocess
import sys
import time
import tomllib
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIST = ROOT / "scripts" / "mutants.toml"
# Written before a file is changed and removed once it is restored, so that a run killed
# outright (where no handler runs) is repaired by the next one.
JOURNAL = ROOT / "build" / "mutation-journal.json"

LAYERS = ("text", "platform", "logger", "program", "options", "selection", "report", "runner",
          "scratch", "windows")
ID_FORM = re.compile(r"[a-z0-9]+(-[a-z0-9]+)*")
REQUIRED = ("id", "layer", "file", "original", "replacement", "slip", "build")
OPTIONAL = ("tests", "equivalent")

# A build takes minutes at most; a test suite stops at its tests' own limits well before this.
BUILD_LIMIT = 1800
SUITE_LIMIT = 3600


@dataclass(frozen=True)
class Build:
    name: str
    preset: str
    env: dict

    @property
    def dir(self):
        return ROOT / "build" / f"mutation-{self.name}"


BUILDS = {
    "linux": Build("linux", "linux-debug", {}),
    "windows": Build("windows", "windows", {"WINEDEBUG": "-all", "LANG": "C.UTF-8"}),
}


def build_env(build):
    env = dict(os.environ)
    env.update(build.env)
    if build.name == "windows":
        env["WINEPREFIX"] = str(build.dir / "wine-prefix")
    # The program's own settings would change what the tests see.
    for key in [k for k in env if k.startswith("CORVANE_")]:
        del env[key]
    return env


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
        if m.build not in BUILDS:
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


# ---- The tree is left as it was found -------------------------------------------------------


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True)


def changed(files):
    """The files among `files` that differ from the last commit or are not in it."""
    out = []
    for f in sorted(set(files)):
        if git("ls-files", "--error-unmatch", "--", f).returncode != 0:
            out.append(f)
        elif git("diff", "--quiet", "HEAD", "--", f).returncode != 0:
            out.append(f)
    return out


def repair_from_journal():
    """Puts back a file that a run killed outright left mutated."""
    if not JOURNAL.exists():
        return
    record = json.loads(JOURNAL.read_text(encoding="utf-8"))
    path = ROOT / record["file"]
    current = path.read_bytes()
    if current == record["mutated"].encode("utf-8"):
        path.write_bytes(record["original"].encode("utf-8"))
        print(f"restored {record['file']}, which an interrupted run left mutated", flush=True)
    elif current != record["original"].encode("utf-8"):
        raise ListError(f"{record['file']} differs from what the journal {JOURNAL} recorded; "
                        "look at it and remove the journal")
    JOURNAL.unlink()


class Planted:
    """The mutant in its file while the block runs; the original bytes again afterwards."""

    def __init__(self, mutant):
        self.mutant = mutant
        self.original = mutant.path.read_bytes()

    def __enter__(self):
        text = self.original.decode("utf-8")
        mutated = text.replace(self.mutant.original, self.mutant.replacement, 1)
        JOURNAL.parent.mkdir(parents=True, exist_ok=True)
        JOURNAL.write_text(json.dumps({"file": self.mutant.file, "original": text,
                                       "mutated": mutated}), encoding="utf-8")
        self.mutant.path.write_bytes(mutated.encode("utf-8"))
        return self

    def __exit__(self, *exc):
        self.mutant.path.write_bytes(self.original)
        JOURNAL.unlink(missing_ok=True)
        return False


class Stop(Exception):
    """A termination signal, turned into an exception so that every file is restored."""


def on_signal(signum, _frame):
    raise Stop(signal.Signals(signum).name)


# ---- Building and testing -------------------------------------------------------------------


def run_logged(command, log, env, limit, cwd=ROOT):
    """Runs `command` in a process group of its own, appending its output to `log`; gives its
    exit status, or None when it ran past `limit` seconds. Nothing it started outlives it."""
    log.write(f"$ {' '.join(str(c) for c in command)}\n")
    log.flush()
    proc = subprocess.Popen([str(c) for c in command], cwd=cwd, env=env, stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    finally:
        if proc.poll() is None:
            end_group(proc)


def end_group(proc):
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            continue


def configure(build, log):
    if (build.dir / "CMakeCache.txt").exists():
        return True
    status = run_logged(["cmake", "--preset", build.preset, "-B", build.dir], log,
                        build_env(build), BUILD_LIMIT)
    return status == 0


def ctest_json(build):
    shown = subprocess.run(["ctest", "--test-dir", build.dir, "--show-only=json-v1"],
                           capture_output=True, text=True, env=build_env(build), check=True)
    return json.loads(shown.stdout)["tests"]


def make_targets(build):
    """The targets of the build tree, as its generator lists them."""
    shown = subprocess.run(["cmake", "--build", build.dir, "--target", "help"],
                           capture_output=True, text=True, env=build_env(build), check=True)
    return {m.group(1) for m in re.finditer(r"^\.\.\. (\S+)", shown.stdout, re.M)}


def suite_targets(build, regex, tests, targets):
    """The targets whose programs the tests matching `regex` run: every argument of their
    commands that names a target's file in the build tree (built or not yet)."""
    wanted = set()
    pattern = re.compile(regex)
    for test in tests:
        if not pattern.search(test["name"]):
            continue
        for arg in test.get("command", []):
            path = Path(arg)
            name = path.name.removesuffix(".exe")
            if build.dir in path.parents and name in targets:
                wanted.add(name)
    return wanted


FAILED_LINE = re.compile(r"^\s*\d+ - (\S+) \(([^)]*)\)\s*$", re.M)


def run_suite(build, regex, jobs, log):
    """Runs the fast suite; gives (failed tests with their CTest status, error text)."""
    status = run_logged(["ctest", "--test-dir", build.dir, "-R", regex, "-j", str(jobs),
                         "--output-on-failure", "--no-tests=error"], log, build_env(build),
                        SUITE_LIMIT)
    if status is None:
        return [], "the suite itself ran past its limit"
    log.flush()
    text = Path(log.name).read_text(encoding="utf-8", errors="replace")
    text = text[text.rfind("$ ctest"):]
    failed = FAILED_LINE.findall(text.split("The following tests FAILED:", 1)[-1]) \
        if "The following tests FAILED:" in text else []
    not_run = [name for name, why in failed if why == "Not Run"]
    if not_run:
        return [], f"not run: {', '.join(not_run)}"
    if status != 0 and not failed:
        return [], f"ctest ended with status {status} and named no failed test"
    return failed, ""


def killed_by(failed):
    parts = []
    for name, why in failed:
        parts.append(f"the time limit of {name}" if why == "Timeout" else name)
    return "killed by " + ", ".join(parts)


# ---- The run --------------------------------------------------------------------------------


def prepare(build, mutants, jobs, baseline):
    """Configures the tree and, unless told not to, checks that the unmutated product passes
    the fast suites of `mutants`. Gives the targets each mutant's suite needs."""
    logs = build.dir / "mutants"
    logs.mkdir(parents=True, exist_ok=True)
    with open(logs / "baseline.log", "w", encoding="utf-8") as log:
        if not configure(build, log):
            raise ListError(f"the {build.name} build tree does not configure; see {log.name}")
        tests = ctest_json(build)
        # CTest names a test's command only once its program exists: a new tree is built whole.
        if any("command" not in t for t in tests):
            print(f"building the {build.name} tree", flush=True)
            if run_logged(["cmake", "--build", build.dir, "-j", str(jobs)], log, build_env(build),
                          BUILD_LIMIT) != 0:
                raise ListError(f"the unmutated {build.name} build fails; see {log.name}")
            tests = ctest_json(build)
        targets = make_targets(build)
        needs = {}
        for m in mutants:
            if not any(re.search(m.tests, t["name"]) for t in tests):
                raise ListError(f"{m.id}: no {build.name} test matches {m.tests}")
            needs[m.id] = sorted(suite_targets(build, m.tests, tests, targets))
            if not needs[m.id]:
                raise ListError(f"{m.id}: the tests matching {m.tests} run no program of the build")
        if not baseline:
            return needs
        print(f"baseline: the {build.name} build without a mutant", flush=True)
        every = sorted({t for ts in needs.values() for t in ts})
        if run_logged(["cmake", "--build", build.dir, "-j", str(jobs), "--target", *every], log,
                      build_env(build), BUILD_LIMIT) != 0:
            raise ListError(f"the unmutated {build.name} build fails; see {log.name}")
        # CMake's regular expressions take few groups: the union is of the names themselves.
        names = sorted({t["name"] for t in tests for m in mutants if re.search(m.tests, t["name"])})
        regex = "^(" + "|".join(re.escape(n) for n in names) + ")$"
        failed, error = run_suite(build, regex, jobs, log)
        if failed or error:
            raise ListError(f"the unmutated {build.name} build fails its fast suites "
                            f"({error or killed_by(failed)}); see {log.name}")
    return needs


def try_mutant(m, targets, jobs):
    build = BUILDS[m.build]
    with open(build.dir / "mutants" / f"{m.id}.log", "w", encoding="utf-8") as log:
        with Planted(m):
            status = run_logged(["cmake", "--build", build.dir, "-j", str(jobs), "--target",
                                 *targets], log, build_env(build), BUILD_LIMIT)
            if status != 0:
                return "did not build"
            failed, error = run_suite(build, m.tests, jobs, log)
    if error:
        return f"error: {error}"
    return killed_by(failed) if failed else "survived"


def restore_builds(needs, ran, jobs):
    """Rebuilds what the mutants rebuilt, so that no program of the trees keeps a mutant."""
    for name, build in BUILDS.items():
        targets = sorted({t for m in ran if m.build == name for t in needs[m.id]})
        if not targets:
            continue
        with open(build.dir / "mutants" / "restored.log", "w", encoding="utf-8") as log:
            if run_logged(["cmake", "--build", build.dir, "-j", str(jobs), "--target", *targets],
                          log, build_env(build), BUILD_LIMIT) != 0:
                print(f"the restored {name} tree does not build; see {log.name}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ids", nargs="*", metavar="ID", help="mutants to run (glob patterns)")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--check", action="store_true",
                        help="check that the list is well formed and that every mutant's text "
                             "occurs once in its file, and stop")
    parser.add_argument("--layer", action="append", choices=LAYERS, help="only this layer")
    parser.add_argument("--build", choices=sorted(BUILDS), help="only mutants of this build")
    parser.add_argument("--jobs", type=int, default=8, help="build and test jobs (8)")
    parser.add_argument("--run-equivalent", action="store_true",
                        help="run the equivalent mutants too, which should all survive")
    parser.add_argument("--no-baseline", action="store_true",
                        help="skip the check that the unmutated build passes the suites")
    args = parser.parse_args()
    if args.check:
        return check_list()
    try:
        # Before the list is checked against the files, which a killed run may have left mutated.
        repair_from_journal()
        mutants = select(load_mutants(), args)
    except ListError as e:
        print(f"mutants.toml: {e}", file=sys.stderr)
        return 2
    if args.list:
        # A reader such as head may stop early; that ends the listing, not with a traceback.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        print_list(mutants)
        return 0

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    started = time.monotonic()
    checked = False  # the files were found unchanged, so a change at the end is the run's
    counts = {"killed": 0, "survived": 0, "equivalent": 0, "did not build": 0, "error": 0}
    try:
        files = [m.file for m in mutants]
        if dirty := changed(files):
            print("refusing to start: uncommitted changes in " + ", ".join(dirty), file=sys.stderr)
            return 2
        checked = True
        to_run = [m for m in mutants if not m.equivalent or args.run_equivalent]
        needs = {}
        for name, build in BUILDS.items():
            own = [m for m in to_run if m.build == name]
            if own:
                needs.update(prepare(build, own, args.jobs, not args.no_baseline))
        width = max((len(m.id) for m in mutants), default=0)
        for m in mutants:
            if m.equivalent and not args.run_equivalent:
                result = f"equivalent: {m.equivalent}"
            else:
                result = try_mutant(m, needs[m.id], args.jobs)
                # Run on request, an equivalent mutant must survive, or its entry is wrong.
                if m.equivalent and result == "survived":
                    result = f"equivalent (and survived): {m.equivalent}"
                elif m.equivalent:
                    result = f"error: listed as equivalent, yet {result}"
            key = result.split(":")[0].split(" (")[0]
            key = "killed" if key.startswith("killed") else key
            counts[key] = counts.get(key, 0) + 1
            print(f"{m.id:<{width}}  {result}", flush=True)
        restore_builds(needs, to_run, args.jobs)
    except (KeyboardInterrupt, Stop) as e:
        print(f"\nstopped ({str(e) or 'interrupted'}); every file is restored", file=sys.stderr)
        return 130
    except ListError as e:
        print(e, file=sys.stderr)
        return 2
    finally:
        if checked and (dirty := changed([m.file for m in mutants])):
            print("the tree is changed after the run: " + ", ".join(dirty), file=sys.stderr)
    minutes = (time.monotonic() - started) / 60
    print(f"{counts['equivalent']} equivalent, {counts['did not build']} did not build, "
          f"{counts['error']} errors; {minutes:.1f} min")
    print(f"{counts['killed']} killed, {counts['survived']} survived")
    return 0 if counts["survived"] == counts["did not build"] == counts["error"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
