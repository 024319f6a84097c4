"""The one engine under both kinds of mutant, generated and hand-written: each is planted in a
copy of the repository (trees.Tree), the copy's build is rebuilt incrementally and the tests
that run the mutant's code run (coverage, measured per test; the whole suite where the
counters say nothing of its lines; a hand-written entry's own tests where it names them);
mutants on lines that no test runs are named, not run; every finished result goes into a
journal, so that a run cut off resumes where it stopped."""

import collections
import hashlib
import json
import queue
import re
import signal
import threading
import time
from dataclasses import dataclass

from . import coverage, layout, model, process, suite, trees


class RunError(Exception):
    pass


class Stop(Exception):
    """A termination signal, turned into an exception so that every copy is restored."""


def on_signal(signum, _frame):
    raise Stop(signal.Signals(signum).name)


@dataclass
class Settings:
    """What a run does with the mutants it was given, in either mode."""
    jobs: int
    trees: int
    test_jobs: int
    baseline: bool
    coverage: bool
    fresh: bool  # run every mutant again, whatever the journal holds


# ---- Results --------------------------------------------------------------------------------

# The kinds a result can be of, in the order of the report's table. "uncovered" is a survivor
# that no test ran; "unobservable" a recorded survivor that this machine cannot tell apart.
KINDS = ("killed", "survived", "uncovered", "equivalent", "unobservable", "did not build",
         "error")
# The table's columns: "survived" counts the unreached too, as the last line does.
HEADINGS = ("killed", "survived", "unreached", "equivalent", "not observable", "did not build",
            "errors")


@dataclass
class Result:
    kind: str
    text: str = ""

    def __post_init__(self):
        self.text = self.text or self.kind


def judged(result, record):
    """The result of a mutant as its record (select.Record, or None) takes it: a recorded
    mutant must survive, and a recorded one that is killed means its record is wrong now."""
    if record is None:
        return result
    if result.kind in ("survived", "uncovered"):
        return Result(record.kind, record.text())
    if result.kind == "killed":
        return Result("error", f"recorded as {record.phrase}, yet {result.text}: its record "
                               f"in {record.source} is wrong now")
    return result


class Tally:
    """The results of a run: counted in all and by build and layer."""

    def __init__(self):
        self.total = collections.Counter()
        self.by_layer = collections.defaultdict(collections.Counter)

    def add(self, m, result):
        self.total[result.kind] += 1
        self.by_layer[(m.build, m.layer)][result.kind] += 1

    @property
    def survivors(self):
        """A mutant that no test runs survives as surely as one the tests run and miss."""
        return self.total["survived"] + self.total["uncovered"]

    def table(self, layers):
        """The per-layer lines: each build's layers in `layers` order, then its sum."""
        head = f"{'build':<8} {'layer':<10} {'mutants':>7}" + "".join(
            f" {h:>{max(len(h), 6)}}" for h in HEADINGS)
        lines = [head]
        for build in sorted({b for b, _ in self.by_layer}):
            rows = [(layer, self.by_layer[(build, layer)]) for layer in layers
                    if (build, layer) in self.by_layer]
            rows.append(("all", sum((c for _, c in rows), collections.Counter())))
            for layer, counts in rows:
                shown = dict(counts, survived=counts["survived"] + counts["uncovered"])
                lines.append(f"{build:<8} {layer:<10} {sum(counts.values()):>7}" + "".join(
                    f" {shown.get(k, 0):>{max(len(h), 6)}}" for k, h in zip(KINDS, HEADINGS)))
        return lines

    def summary(self):
        t = self.total
        return [f"{t['equivalent']} equivalent, {t['unobservable']} not observable on this "
                f"machine, {t['did not build']} did not build, {t['error']} errors",
                f"{t['killed']} killed, {self.survivors} survived ({t['uncovered']} of them not "
                "run by any test)"]


# ---- The journal ----------------------------------------------------------------------------


def tree_digest(build, files):
    """Names what a mutant's result may depend on besides the mutant: the build and every
    file of the tree but the mutation tool's own (coverage.TOOL), a document too, since
    telling which files matter would take a guess."""
    h = hashlib.sha256(build.preset.encode("utf-8") + b"\0")
    for name in (f for f in files if not f.startswith(coverage.TOOL)):
        h.update(name.encode("utf-8") + b"\0" + (layout.ROOT / name).read_bytes() + b"\0")
    return h.hexdigest()


class Journal:
    """Each finished mutant's result, one JSON line each, keyed by its id and by a hash of the
    tree and the mutant: a run resumes where an earlier one of the same tree stopped, and a
    changed source, test or mutant makes its mutants new. Appended as each result comes, so
    that a run killed outright loses at most the line it was writing."""

    def __init__(self, path, digest):
        self.path, self.digest = path, digest
        self.known = {}
        try:
            text = path.read_text(encoding="utf-8")
        except OSError:
            text = ""
        for line in text.splitlines():
            try:
                entry = json.loads(line)
                self.known[entry["id"]] = (entry["key"], Result(entry["kind"], entry["text"]))
            except (ValueError, KeyError, TypeError):
                continue  # a line cut short by a kill

    def key(self, m):
        planted = [self.digest, m.file, m.start, m.end, m.replacement, m.tests]
        return hashlib.sha256(json.dumps(planted).encode("utf-8")).hexdigest()

    def get(self, m):
        known = self.known.get(m.id)
        return known[1] if known and known[0] == self.key(m) else None

    def put(self, m, result):
        """Records a result that says something of the mutant (an error says nothing)."""
        if result.kind == "error":
            return
        entry = {"id": m.id, "key": self.key(m), "kind": result.kind, "text": result.text}
        self.path.parent.mkdir(parents=True, exist_ok=True)
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        self.known[m.id] = (entry["key"], result)


def journal_of(build, files):
    return Journal(layout.WORK / f"{build.name}-journal.jsonl", tree_digest(build, files))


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


def prepare_trees(build, files, settings):
    """The copies the mutants run in, built whole (the programs the tests run, and what they
    use besides, such as the planted DLL of the Windows end-to-end tests) and, unless told
    not to, passing their suite."""
    workers = [trees.Tree(build, str(k)) for k in range(1, settings.trees + 1)]
    jobs = max(1, settings.jobs // len(workers))
    failures, failing_suites = [], {}

    def ready(tree):
        tree.sync(files)
        tree.logs.mkdir(parents=True, exist_ok=True)
        with open(tree.logs / "baseline.log", "w", encoding="utf-8") as own:
            # Configured again each run: the test list read next must be the one of the
            # synced CMake files, not of the copy's last run.
            if not tree.configure(own, again=True):
                return failures.append(f"{tree.root.name} does not configure; see {own.name}")
            # The default target, always: a mutant's rebuild builds only the tests' programs,
            # but the suite needs whatever else the build makes for it.
            if not tree.build_targets([], jobs, own):
                return failures.append(f"{tree.root.name} does not build; see {own.name}")
            tests = tree.tests()
            tree.suite_targets = tree.targets(tests)
            tree.targets_of = {t["name"]: tree.targets([t]) for t in tests}
            if settings.baseline:
                verdict = suite.run(tree, settings.test_jobs, own)
                if verdict.failed and not suite.fails_again(tree, verdict, own):
                    print(f"{tree.root.name}: {verdict.failed} failed once without a mutant and "
                          "passed alone; taken as chance", flush=True)
                elif verdict.failed or verdict.error:
                    failing_suites[tree] = (f"the unmutated {tree.root.name} fails its suite "
                                            f"({verdict.error or verdict.failed}); see {own.name}")

    in_threads(ready, workers)
    ready_ones = [t for t in workers if t not in failing_suites]
    if failures or not ready_ones:
        raise RunError("\n".join(failures + list(failing_suites.values())))
    for failure in failing_suites.values():
        # A copy whose suite alone fails (a program of the emulator erring, say) is left out.
        print(f"{failure}; the other copies go on without it", flush=True)
    print(f"{build.name}: {len(ready_ones)} copies ready ({jobs} build jobs each)", flush=True)
    return ready_ones, jobs


def try_mutant(tree, m, jobs, test_jobs, chosen=None):
    """What became of one mutant in one copy, and how long it took. `chosen` names the tests
    that run its code (None: every test)."""
    started = time.monotonic()
    if m.tests or chosen is None:
        tests, targets = m.tests, tree.suite_targets
    else:
        tests = "^(" + "|".join(chosen) + ")$"
        targets = sorted({t for name in chosen for t in tree.targets_of[name]})
    with open(tree.logs / f"{model.digest(m.id)}.log", "w", encoding="utf-8") as log:
        log.write(f"{m.id}\n{m.where}: `{m.replaced}` -> `{m.replacement}`\n")
        with trees.planted(tree, m):
            result = judge_planted(tree, tests, targets, jobs, test_jobs, log)
    return result, time.monotonic() - started


def judge_planted(tree, tests, targets, jobs, test_jobs, log):
    if not tree.build_targets(targets, jobs, log):
        return Result("did not build")
    verdict = suite.run(tree, test_jobs, log, regex=tests or None)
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


def report(m, result, tally):
    tally.add(m, result)
    print(f"{m.where}  {m.id}  =>  {result.text}", flush=True)


def run_mutants(workers, jobs, mutants, settings, records, journal, tally, chosen):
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
                result, seconds = try_mutant(tree, m, jobs, settings.test_jobs, chosen.get(m.id))
            except Exception as e:  # a broken copy ends this worker, not the others
                result, seconds, stop_here = Result("error", f"error: {e}"), 0.0, True
            else:
                stop_here = False
            if stop.is_set():
                return  # its commands were ended by an interruption: the result says nothing
            with printing:
                journal.put(m, result)
                tally.total["seconds"] += seconds
                report(m, judged(result, records.get(m.id)), tally)
            if stop_here:
                return

    in_threads(work, workers, stop)
    if not pending.empty():
        raise RunError(f"every copy stopped; see the logs under {layout.WORK}")


def measure_coverage(build, files, settings):
    tree = coverage.coverage_tree(build)
    tree.sync(files)
    tree.logs.mkdir(parents=True, exist_ok=True)
    print(f"{build.name}: the lines each test runs, from a coverage build", flush=True)
    with open(tree.logs / "coverage.log", "a", encoding="utf-8") as log:
        reach, warning = coverage.measure(tree, files, settings.jobs, log)
    if reach is None:
        raise RunError(warning)
    if warning:
        print(f"{build.name}: {warning}; see {tree.logs / 'coverage.log'}", flush=True)
    return reach


def run_build(build, mutants, files, settings, records, tally, not_run=()):
    """Runs `mutants` (all of `build`) and reports each. `records` ({id: select.Record}) says
    which must survive; the ids in `not_run` are reported by their record without a run."""
    layout.WORK.mkdir(parents=True, exist_ok=True)
    to_judge = [m for m in mutants if m.id not in not_run]
    for m in mutants:
        if m.id in not_run:
            report(m, Result(records[m.id].kind, records[m.id].text()), tally)
    reach = measure_coverage(build, files, settings) if settings.coverage and to_judge else None
    journal = journal_of(build, files)
    to_run, resumed = [], []
    for m in to_judge:
        if reach is not None and not reach.reached(m):
            report(m, judged(Result("uncovered", "not run by any test"), records.get(m.id)),
                   tally)
        elif not settings.fresh and (known := journal.get(m)) is not None:
            resumed.append((m, known))
        else:
            to_run.append(m)
    if resumed:
        print(f"{build.name}: {len(resumed)} results from the journal of an earlier run of "
              f"the same tree ({journal.path.name}; --fresh runs them again)", flush=True)
        for m, known in resumed:
            report(m, judged(known, records.get(m.id)), tally)
    if to_run:
        workers, jobs = prepare_trees(build, files, settings)
        # A hand-written entry's tests that name no test of the build would judge nothing.
        names = [t["name"] for t in workers[0].tests()]
        for m in [m for m in to_run if m.tests and not any(re.search(m.tests, n) for n in names)]:
            report(m, Result("error", f"error: no {build.name} test matches {m.tests}"), tally)
            to_run.remove(m)
        chosen = {m.id: reach.tests_for(m) for m in to_run} if reach is not None else {}
        started = time.monotonic()
        run_mutants(workers, jobs, to_run, settings, records, journal, tally, chosen)
        tally.total["run seconds"] += time.monotonic() - started
        tally.total["run"] += len(to_run)


def finish(tally, settings, started, layers):
    """Prints the per-layer table and the counts."""
    minutes = (time.monotonic() - started) / 60
    pace = (f", {tally.total['run seconds'] / tally.total['run']:.1f} s a mutant on "
            f"{settings.trees} copies" if tally.total["run"] else "")
    for line in tally.table(layers):
        print(line)
    first, last = tally.summary()
    print(f"{first}; {minutes:.1f} min{pace}")
    print(last)
