"""scripts/mutate.py --generate: the generated mutants of each build, run one at a time per
copy of the repository, several copies at once."""

import collections
import queue
import signal
import sys
import threading
import time
from dataclasses import dataclass

from . import coverage, layout, model, process, select, sources, suite, trees


class RunError(Exception):
    pass


class Stop(Exception):
    """A termination signal, turned into an exception so that every copy is restored."""


def on_signal(signum, _frame):
    raise Stop(signal.Signals(signum).name)


@dataclass
class Options:
    build: list
    ids: list
    layers: list
    operators: list
    since: str
    sample: int
    seed: int
    jobs: int
    trees: int
    test_jobs: int
    baseline: bool
    coverage: bool
    list_only: bool


# ---- Making the mutants ---------------------------------------------------------------------


def generated(build, files, options, log):
    """The first copy of `build`, configured, and every mutant of the build's sources."""
    tree = trees.Tree(build, "1")
    tree.sync(files)
    tree.logs.mkdir(parents=True, exist_ok=True)
    if not tree.configure(log, again=True):
        raise RunError(f"the {build.name} tree does not configure; see {log.name}")
    product = [f for f in files if layout.is_product(f)]
    try:
        return sources.generate(build, tree.compile_commands(), tree.src, product,
                                options.jobs)
    except sources.GenerateError as e:
        raise RunError(str(e)) from e


def print_counts(build, mutants):
    by_layer = collections.Counter(m.layer for m in mutants)
    by_op = collections.Counter(m.op for m in mutants)
    print(f"{build.name}: {len(mutants)} mutants; by layer: "
          + ", ".join(f"{k} {by_layer[k]}" for k in layout.LAYERS if by_layer[k]))
    print(f"{build.name}: by operator: "
          + ", ".join(f"{k} {by_op[k]}" for k in model.OPERATORS if by_op[k]))


def stale_records(equivalents, all_ids, names):
    """Recorded equivalents of these builds that no generated mutant has the id of."""
    return sorted(key for key in equivalents
                  if len(key.split()) > 1 and layout.build_of(key.split()[1]) in names
                  and key not in all_ids)


# ---- Running them ---------------------------------------------------------------------------


def in_threads(work, items, stop=None):
    """Runs work(item) for each item on a thread of its own and waits for them all; when the
    wait is interrupted, ends every command they started (so that each restores its copy as
    its command ends) before the interruption goes on."""
    threads = [threading.Thread(target=work, args=(item,), daemon=True) for item in items]
    for t in threads:
        t.start()
    try:
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(timeout=0.5)
    finally:
        if stop is not None:
            stop.set()
        while any(t.is_alive() for t in threads):
            process.end_all()
            for t in threads:
                t.join(timeout=0.5)


def prepare_trees(build, files, options):
    """The copies the mutants run in, built, and (unless told not to) passing their suite."""
    workers = [trees.Tree(build, str(k)) for k in range(1, options.trees + 1)]
    jobs = max(1, options.jobs // len(workers))
    failures = []

    def ready(tree):
        tree.sync(files)
        tree.logs.mkdir(parents=True, exist_ok=True)
        with open(tree.logs / "baseline.log", "w", encoding="utf-8") as own:
            # Configured again each run: the test list read next must be the one of the
            # synced CMake files, not of the copy's last run.
            if not tree.configure(own, again=True):
                return failures.append(f"{tree.root.name} does not configure; see {own.name}")
            tests = tree.tests()
            # CTest names a test's program only once it exists: a new tree is built whole.
            if any("command" not in t for t in tests):
                if not tree.build_targets([], jobs, own):
                    return failures.append(f"{tree.root.name} does not build; see {own.name}")
                tests = tree.tests()
            tree.suite_targets = tree.targets(tests)
            if not tree.build_targets(tree.suite_targets, jobs, own):
                return failures.append(f"{tree.root.name} does not build; see {own.name}")
            if options.baseline:
                verdict = suite.run(tree, options.test_jobs, own)
                if verdict.failed and not suite.fails_again(tree, verdict, own):
                    print(f"{tree.root.name}: {verdict.failed} failed once without a mutant and "
                          "passed alone; taken as chance", flush=True)
                elif verdict.failed or verdict.error:
                    failures.append(f"the unmutated {tree.root.name} fails its suite "
                                    f"({verdict.error or verdict.failed}); see {own.name}")

    in_threads(ready, workers)
    if failures:
        raise RunError("\n".join(failures))
    print(f"{build.name}: {len(workers)} copies ready ({jobs} build jobs each)", flush=True)
    return workers, jobs


def try_mutant(tree, m, jobs, test_jobs):
    """What became of one mutant in one copy, and how long it took."""
    started = time.monotonic()
    with open(tree.logs / f"{model.digest(m.id)}.log", "w", encoding="utf-8") as log:
        log.write(f"{m.id}\n{m.where}: `{m.replaced}` -> `{m.replacement}`\n")
        with trees.planted(tree, m):
            result = judge_planted(tree, jobs, test_jobs, log)
    return result, time.monotonic() - started


def judge_planted(tree, jobs, test_jobs, log):
    if not tree.build_targets(tree.suite_targets, jobs, log):
        return Result("did not build")
    verdict = suite.run(tree, test_jobs, log)
    if verdict.error:
        return Result("error", f"error: {verdict.error}")
    if not verdict.failed:
        return Result("survived")
    if verdict.timeout:
        # A hang shows again, and a second wait for the limit would buy nothing.
        return Result("killed", f"killed by the time limit of {verdict.failed}")
    if not suite.fails_again(tree, verdict, log):
        return Result("error", f"error: {verdict.failed} failed once, then passed alone; run "
                               "this mutant again")
    return Result("killed", f"killed by {verdict.failed}")


@dataclass
class Result:
    kind: str  # killed, survived, uncovered, did not build, equivalent, error
    text: str = ""

    def __post_init__(self):
        self.text = self.text or self.kind


def judged(result, reason):
    """The result of a mutant recorded as equivalent: it must survive."""
    if reason is None:
        return result
    if result.kind == "survived" or result.kind == "uncovered":
        return Result("equivalent", f"equivalent: {reason}")
    if result.kind == "killed":
        return Result("error", f"recorded as equivalent, yet {result.text}: its entry in "
                               f"{layout.EQUIVALENTS.name} is wrong now")
    return result


def run_mutants(workers, jobs, mutants, options, equivalents, tally):
    pending, stop, printing = queue.Queue(), threading.Event(), threading.Lock()
    for m in mutants:
        pending.put(m)

    def work(tree):
        while not stop.is_set():
            try:
                m = pending.get_nowait()
            except queue.Empty:
                return
            try:
                result, seconds = try_mutant(tree, m, jobs, options.test_jobs)
            except Exception as e:  # a broken copy ends this worker, not the others
                result, seconds, stop_here = Result("error", f"error: {e}"), 0.0, True
            else:
                stop_here = False
            if stop.is_set():
                return  # its commands were ended by an interruption: the result says nothing
            with printing:
                report(m, judged(result, equivalents.get(m.id)), tally, seconds)
            if stop_here:
                return

    in_threads(work, workers, stop)
    if not pending.empty():
        raise RunError(f"every copy stopped; see the logs under {layout.WORK}")


def report(m, result, tally, seconds=None):
    tally[result.kind] += 1
    if seconds is not None:
        tally["seconds"] += seconds
        tally["timed"] += 1
    print(f"{m.where}  {m.id}  =>  {result.text}", flush=True)


# ---- The command ----------------------------------------------------------------------------


def run_build(build, files, options, equivalents, tally):
    layout.WORK.mkdir(parents=True, exist_ok=True)
    with open(layout.WORK / f"{build.name}-generate.log", "w", encoding="utf-8") as log:
        mutants = generated(build, files, options, log)
    print_counts(build, mutants)
    for key in stale_records(equivalents, {m.id for m in mutants}, {build.name}):
        print(f"recorded as equivalent, but no mutant has this id now: {key}")
    try:
        chosen = select.choose(mutants, options.ids, options.layers, options.operators,
                               options.since, options.sample, options.seed)
    except select.SelectError as e:
        raise RunError(str(e)) from e
    if options.list_only:
        for m in chosen:
            print(f"{m.where}  {m.id}")
        print(f"{build.name}: {len(chosen)} mutants chosen")
        return
    print(f"{build.name}: {len(chosen)} of {len(mutants)} mutants chosen", flush=True)
    reach = measure_coverage(build, files, options) if options.coverage and chosen else None
    to_run = []
    for m in chosen:
        if reach is not None and not reach.reached(m):
            report(m, judged(Result("uncovered", "not run by any test"), equivalents.get(m.id)),
                   tally)
        else:
            to_run.append(m)
    if to_run:
        workers, jobs = prepare_trees(build, files, options)
        started = time.monotonic()
        run_mutants(workers, jobs, to_run, options, equivalents, tally)
        tally["run seconds"] += time.monotonic() - started
        tally["run"] += len(to_run)


def measure_coverage(build, files, options):
    tree = coverage.coverage_tree(build)
    tree.sync(files)
    tree.logs.mkdir(parents=True, exist_ok=True)
    print(f"{build.name}: the lines the suite runs, from a coverage build", flush=True)
    with open(tree.logs / "coverage.log", "a", encoding="utf-8") as log:
        reach, warning = coverage.measure(tree, files, options.jobs, options.test_jobs, log)
    if reach is None:
        raise RunError(warning)
    if warning:
        print(f"{build.name}: {warning}; see {tree.logs / 'coverage.log'}", flush=True)
    return reach


def main(options):
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    started = time.monotonic()
    tally = collections.Counter()
    try:
        equivalents = select.load_equivalents()
        files = trees.repository_files()
        for name in options.build:
            run_build(layout.BUILDS[name], files, options, equivalents, tally)
    except (KeyboardInterrupt, Stop) as e:
        print(f"\nstopped ({str(e) or 'interrupted'}); the repository's files were never "
              "changed, and every copy is restored", file=sys.stderr)
        return 130
    except (RunError, select.SelectError) as e:
        print(e, file=sys.stderr)
        return 2
    if options.list_only:
        return 0
    minutes = (time.monotonic() - started) / 60
    pace = (f", {tally['run seconds'] / tally['run']:.1f} s a mutant on "
            f"{options.trees} copies" if tally["run"] else "")
    print(f"{tally['equivalent']} equivalent, {tally['uncovered']} not run by any test, "
          f"{tally['did not build']} did not build, {tally['error']} errors; "
          f"{minutes:.1f} min{pace}")
    print(f"{tally['killed']} killed, {tally['survived']} survived")
    clean = tally["survived"] == tally["uncovered"] == tally["error"] == 0
    return 0 if clean else 1
