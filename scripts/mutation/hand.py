"""The hand-written mutants of scripts/mutants.toml: each planted in the product's own file,
its build tree rebuilt incrementally, its fast suite (a CTest -R regex) run, and the file's
bytes put back whatever happens (a file that a run killed outright left mutated is put back by
the next run, from build/mutation-journal.json)."""

import json
import os
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from . import process
from .hand_list import JOURNAL, ROOT, ListError, check_list, load_mutants, print_list, select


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


def run_logged(command, log, env, limit):
    """Runs `command` from the repository's root (where the presets are); see process."""
    return process.run_logged(command, log, env, limit, cwd=ROOT)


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


def run_all(mutants, needs, args, counts):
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


def main(args):
    """Runs the hand-written list as `args` (mutate.py's options) select."""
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
        run_all(mutants, needs, args, counts)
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
