"""Tests of the mutation tool's own logic: the journal a cut-off run resumes from, the counts
(unreached mutants among the survivors, equivalent and not observable here apart), the records
of mutants that must survive, and the hand-written list's check. No build, no CTest run: the
engine's copies and suite are stood in for where a test needs a run. Nothing here reads a
product file (a planted mutant would change what it reads, and CTest runs these tests beside
the product's); scripts/test.sh checks the repository's own list with --check.

Run from scripts/: python3 -B -m unittest mutation.test_engine"""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import textwrap
import tomllib
import unittest
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

from . import coverage, engine, hand_list, layout, select, suite

BUILD = layout.BUILDS["linux"]


class FakeMutant(SimpleNamespace):
    """What the engine reads of a mutant."""

    def __init__(self, id, layer="text", build="linux", replacement="-", tests=""):
        super().__init__(id=id, file="text/a.cpp", start=10, end=11, replaced="+",
                         replacement=replacement, tests=tests, layer=layer, build=build,
                         where="text/a.cpp:1:11")


class Scratch(unittest.TestCase):
    """A repository root of its own, with one source, and the run's folder under it."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="mutation-test-"))
        self.addCleanup(lambda: __import__("shutil").rmtree(self.root))
        (self.root / "text").mkdir()
        (self.root / "text" / "a.cpp").write_text("int f() { return 1 + 2; }\n")
        self.files = ["text/a.cpp"]
        for name, value in (("ROOT", self.root), ("WORK", self.root / "build" / "mutation")):
            patcher = mock.patch.object(layout, name, value)
            patcher.start()
            self.addCleanup(patcher.stop)


class JournalTest(Scratch):
    def journal(self):
        return engine.journal_of(BUILD, self.files)

    def test_a_result_is_found_again_by_a_later_run_of_the_same_tree(self):
        m = FakeMutant("m1")
        self.journal().put(m, engine.Result("killed", "killed by text_tests"))
        self.assertEqual(self.journal().get(m), engine.Result("killed", "killed by text_tests"))

    def test_a_changed_tree_or_mutant_is_run_again(self):
        m = FakeMutant("m1")
        self.journal().put(m, engine.Result("survived"))
        cases = {
            "another replacement": (FakeMutant("m1", replacement="*"), False),
            "other tests": (FakeMutant("m1", tests="^text_tests$"), False),
            "another id": (FakeMutant("m2"), False),
        }
        for name, (other, _) in cases.items():
            with self.subTest(name):
                self.assertIsNone(self.journal().get(other))
        with self.subTest("a changed source"):
            (self.root / "text" / "a.cpp").write_text("int f() { return 1 + 3; }\n")
            self.assertIsNone(self.journal().get(m))

    def test_the_tool_s_own_files_change_no_key(self):
        m = FakeMutant("m1")
        (self.root / "scripts").mkdir()
        (self.root / "scripts" / "mutants.toml").write_text("# one\n")
        self.files.append("scripts/mutants.toml")
        self.journal().put(m, engine.Result("survived"))
        (self.root / "scripts" / "mutants.toml").write_text("# two\n")
        self.assertEqual(self.journal().get(m), engine.Result("survived"))

    def test_errors_are_not_kept_and_a_line_cut_short_is_passed_over(self):
        a, b = FakeMutant("a"), FakeMutant("b")
        journal = self.journal()
        journal.put(a, engine.Result("error", "error: the suite could not tell"))
        journal.put(b, engine.Result("did not build"))
        with open(journal.path, "a", encoding="utf-8") as f:
            f.write('{"id": "c", "key": ')  # a run killed while it wrote
        again = self.journal()
        self.assertIsNone(again.get(a))
        self.assertEqual(again.get(b), engine.Result("did not build"))

    def test_the_last_result_of_an_id_wins(self):
        m = FakeMutant("m1")
        self.journal().put(m, engine.Result("survived"))
        self.journal().put(m, engine.Result("killed", "killed by text_tests"))
        self.assertEqual(self.journal().get(m).kind, "killed")


def settings(**changes):
    base = dict(jobs=2, trees=1, test_jobs=1, baseline=False, coverage=True, fresh=False)
    base.update(changes)
    return engine.Settings(**base)


class FakeTree:
    def tests(self):
        return [{"name": "text_tests"}, {"name": "logging_tests_e2e"}]


def run_in_line(try_mutant):
    """The engine's own loop over the mutants to run, one copy, without threads."""
    def run_mutants(_workers, jobs, to_run, s, recs, journal, tally, _chosen):
        for m in to_run:
            result, _ = try_mutant(None, m, jobs, s.test_jobs)
            journal.put(m, result)
            engine.report(m, engine.judged(result, recs.get(m.id)), tally)
    return run_mutants


class Reach:
    def __init__(self, unreached):
        self.unreached = set(unreached)

    def reached(self, m):
        return m.id not in self.unreached

    def tests_for(self, m):
        return None if self.reached(m) else []


class ReachTest(unittest.TestCase):
    """Which tests judge a mutant: those whose counters run its lines or its function."""

    def reach(self):
        def counts(lines, calls):
            return coverage.Coverage({"text/a.cpp": lines}, {"text/a.cpp": [[1, 9, calls]]})
        return coverage.Reach({"runs_it": counts({3: 2, 4: 0}, 1),
                               "passes_by": counts({3: 0, 4: 0}, 1),
                               "never_calls": counts({3: 0, 4: 0}, 0),
                               "links_nothing_of_it": coverage.Coverage()})

    def mutant(self, probe, entry=False):
        return SimpleNamespace(file="text/a.cpp", probe=probe, entry=entry)

    def test_only_the_tests_that_run_the_lines_judge_them(self):
        reach = self.reach()
        self.assertEqual(reach.tests_for(self.mutant((3, 3))), ["runs_it"])
        self.assertEqual(reach.tests_for(self.mutant((2, 4))), ["runs_it"])
        self.assertEqual(reach.tests_for(self.mutant((4, 4))), [])
        self.assertFalse(reach.reached(self.mutant((4, 4))))

    def test_lines_the_counters_say_nothing_of_are_judged_by_the_tests_that_run_the_file(self):
        reach = self.reach()
        self.assertEqual(reach.tests_for(self.mutant((5, 8))), ["runs_it"])
        self.assertTrue(reach.reached(self.mutant((5, 8))))
        # A header's are seen by every file that includes it: every test judges them.
        header = SimpleNamespace(file="text/a.hpp", probe=(1, 1), entry=False)
        self.assertIsNone(reach.tests_for(header))
        # A source file whose lines no test runs.
        elsewhere = SimpleNamespace(file="text/b.cpp", probe=(1, 1), entry=False)
        self.assertEqual(reach.tests_for(elsewhere), [])
        self.assertFalse(reach.reached(elsewhere))

    def test_a_function_s_entry_is_judged_by_the_tests_that_call_it(self):
        reach = self.reach()
        self.assertEqual(reach.tests_for(self.mutant((1, 1), entry=True)),
                         ["runs_it", "passes_by"])
        self.assertEqual(reach.tests_for(self.mutant((20, 20), entry=True)), ["runs_it"])

    def test_what_is_kept_reads_back_the_same_for_the_same_sources_only(self):
        reach = self.reach()
        again = coverage.Reach.from_json(reach.to_json("d1"), "d1")
        self.assertEqual(again.tests_for(self.mutant((3, 3))), ["runs_it"])
        self.assertIsNone(coverage.Reach.from_json(reach.to_json("d1"), "d2"))


class SelectionTest(unittest.TestCase):
    """What a mutant's run builds and runs, from the tests chosen for it."""

    def judged_with(self, m, chosen):
        tree = SimpleNamespace(logs=Path(tempfile.mkdtemp(prefix="mutation-test-")),
                               suite_targets=["all_a", "all_b", "all_c"],
                               targets_of={"a_tests": ["all_a"], "b_tests": ["all_a", "all_b"]})
        self.addCleanup(lambda: __import__("shutil").rmtree(tree.logs))
        seen = []
        with mock.patch.object(engine.trees, "planted", lambda *_: contextlib.nullcontext()), \
                mock.patch.object(engine, "judge_planted",
                                  lambda _t, tests, targets, *_: seen.append((tests, targets))):
            engine.try_mutant(tree, m, 1, 1, chosen)
        return seen[0]

    def test_the_chosen_tests_and_only_their_programs(self):
        self.assertEqual(self.judged_with(FakeMutant("m"), ["a_tests", "b_tests"]),
                         ("^(a_tests|b_tests)$", ["all_a", "all_b"]))

    def test_the_whole_suite_when_nothing_is_chosen_or_the_entry_names_its_tests(self):
        self.assertEqual(self.judged_with(FakeMutant("m"), None),
                         ("", ["all_a", "all_b", "all_c"]))
        self.assertEqual(self.judged_with(FakeMutant("m", tests="^c_tests$"), ["a_tests"]),
                         ("^c_tests$", ["all_a", "all_b", "all_c"]))


class SuiteTest(unittest.TestCase):
    """What the suite's verdict reads from CTest's output, and what its second run asks."""

    def run_suite(self, output, **options):
        started = []

        def start(command, _log, env, **_):
            started.append((command, env))
            return SimpleNamespace(stdout=iter(output), wait=lambda: 0, returncode=8)

        tree = SimpleNamespace(bin=Path("/b"), env={"PATH": "/bin"}, ledger=None)
        with mock.patch.object(suite.process, "start", start), \
                mock.patch.object(suite.process, "finish", lambda _p: None):
            verdict = suite.run(tree, 1, io.StringIO(), **options)
        return verdict, started

    OUTPUT = [
        "1/3 Test #2: text_tests .......   Passed    0.01 sec\n",
        "2/3 Test #1: platform_tests ...***Failed    0.20 sec\n",
        "[ RUN      ] Fs.Reads\n",
        "[  FAILED  ] Fs.Reads (3 ms)\n",
        "[  FAILED  ] Rules/Long.Form/2 (0 ms)\n",
        "[  FAILED  ] 2 tests, listed below:\n",
        "[  FAILED  ] Fs.Reads\n",
        "3/3 Test #3: runner_tests .....***Failed    0.30 sec\n",
        "[  FAILED  ] Run.Other (1 ms)\n",
    ]

    def test_the_first_failed_test_and_its_failed_cases_only(self):
        verdict, _ = self.run_suite(self.OUTPUT)
        self.assertEqual(verdict.failed, "platform_tests")
        self.assertEqual(verdict.cases, ("Fs.Reads", "Rules/Long.Form/2"))

    def test_a_second_run_asks_for_those_cases_and_none_without_them(self):
        _, started = self.run_suite([], only="platform_tests", cases=("Fs.Reads", "R.F/2"))
        command, env = started[0]
        self.assertEqual(command[command.index("-R") + 1], "^platform_tests$")
        self.assertEqual(env, {"PATH": "/bin", "GTEST_FILTER": "Fs.Reads:R.F/2",
                               "PYTHONPATH": str(suite.PYTHON_TESTS)})
        _, started = self.run_suite([], only="e2e", python_cases=("A.test_b", "C.test_d"))
        self.assertEqual(started[0][1]["MUTATION_UNITTEST_CASES"], "A.test_b C.test_d")
        _, started = self.run_suite([], only="platform_tests")
        self.assertNotIn("GTEST_FILTER", started[0][1])
        self.assertNotIn("MUTATION_UNITTEST_CASES", started[0][1])
        # Coverage runs every test of a program to its end.
        _, started = self.run_suite([], stop_at_failure=False)
        self.assertNotIn("PYTHONPATH", started[0][1])

    def test_the_failed_python_tests_are_read_too(self):
        verdict, _ = self.run_suite([
            "1/2 Test #4: logging_tests_e2e ...***Failed    9.00 sec\n",
            "FAIL: test_x (__main__.Reports.test_x) (args=['--list'])\n",
            "ERROR: test_y (__main__.Paths.test_y)\n",
            "FAIL: test_x (__main__.Reports.test_x) (args=[])\n",
        ])
        self.assertEqual(verdict.python_cases, ("Reports.test_x", "Paths.test_y"))

    def test_a_python_test_program_stops_at_its_first_failure_and_runs_what_it_is_told(self):
        program = textwrap.dedent("""\
            import sys, unittest
            class T(unittest.TestCase):
                def test_a(self): print("ran a"); self.fail()
                def test_b(self): print("ran b")
                def test_c(self): print("ran c")
            unittest.main(argv=[sys.argv[0]])
            """)
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "t.py"
            path.write_text(program)
            env = {**os.environ, "PYTHONPATH": str(suite.PYTHON_TESTS)}
            ran = subprocess.run([sys.executable, str(path)],
                                               env=env, capture_output=True, text=True)
            self.assertEqual(ran.stdout, "ran a\n")
            env["MUTATION_UNITTEST_CASES"] = "T.test_b T.test_c"
            ran = subprocess.run([sys.executable, str(path)],
                                               env=env, capture_output=True, text=True)
            self.assertEqual((ran.returncode, ran.stdout), (0, "ran b\nran c\n"))


class RunTest(Scratch):
    """run_build with the copies and the suite stood in for: what it runs and reports."""

    def run_build(self, mutants, outcomes, records=None, unreached=(), stop_after=None,
                  **changes):
        ran = []

        def try_mutant(_tree, m, _jobs, _test_jobs):
            if stop_after is not None and len(ran) == stop_after:
                raise engine.Stop("SIGTERM")
            ran.append(m.id)
            return outcomes[m.id], 0.1

        run_mutants = run_in_line(try_mutant)

        tally = engine.Tally()
        with mock.patch.object(engine, "prepare_trees", return_value=([FakeTree()], 1)), \
                mock.patch.object(engine, "run_mutants", run_mutants), \
                mock.patch.object(engine, "measure_coverage", return_value=Reach(unreached)), \
                contextlib.redirect_stdout(io.StringIO()) as out:
            try:
                engine.run_build(BUILD, mutants, self.files, settings(**changes),
                                 records or {}, tally)
            except engine.Stop:
                pass
        return ran, tally, out.getvalue()

    def test_a_run_cut_off_resumes_where_it_stopped(self):
        mutants = [FakeMutant(n) for n in ("a", "b", "c", "d")]
        outcomes = {"a": engine.Result("killed", "killed by t"), "b": engine.Result("survived"),
                    "c": engine.Result("killed", "killed by t"), "d": engine.Result("survived")}
        ran, _, _ = self.run_build(mutants, outcomes, stop_after=2)
        self.assertEqual(ran, ["a", "b"])
        ran, tally, out = self.run_build(mutants, outcomes)
        self.assertEqual(ran, ["c", "d"])
        self.assertIn("2 results from the journal", out)
        # The resumed results count as if they had run now.
        self.assertEqual((tally.total["killed"], tally.total["survived"]), (2, 2))
        ran, _, _ = self.run_build(mutants, outcomes, fresh=True)
        self.assertEqual(ran, ["a", "b", "c", "d"])

    def test_unreached_mutants_are_not_run_and_count_among_the_survivors(self):
        mutants = [FakeMutant(n) for n in ("a", "b", "c")]
        outcomes = {n: engine.Result("killed", "killed by t") for n in "abc"}
        ran, tally, out = self.run_build(mutants, outcomes, unreached={"b"})
        self.assertEqual(ran, ["a", "c"])
        self.assertIn("b  =>  not run by any test", out)
        self.assertEqual(tally.survivors, 1)
        self.assertEqual(tally.summary()[1], "2 killed, 1 survived (1 of them not run by any test)")

    def test_recorded_mutants_must_survive_and_their_two_kinds_count_apart(self):
        same = select.Record("equivalent", "the bytes", "a reserve only", "r.toml")
        hidden = select.Record("unobservable", "the tag", "Wine makes no links", "r.toml")
        mutants = [FakeMutant(n) for n in ("eq", "un", "wrong", "unreached-eq")]
        outcomes = {"eq": engine.Result("survived"), "un": engine.Result("survived"),
                    "wrong": engine.Result("killed", "killed by t")}
        records = {"eq": same, "un": hidden, "wrong": same, "unreached-eq": same}
        _, tally, out = self.run_build(mutants, outcomes, records, unreached={"unreached-eq"})
        self.assertEqual(tally.summary()[0], "2 equivalent, 1 not observable on this machine, "
                                             "0 did not build, 1 errors")
        self.assertEqual(tally.survivors, 0)
        self.assertIn("un  =>  not observable on this machine (the tag): Wine makes no links",
                      out)
        self.assertIn("wrong  =>  recorded as equivalent, yet killed by t", out)


    def test_tests_that_name_no_test_of_the_build_are_an_error_not_a_run(self):
        mutants = [FakeMutant("a", tests="^text_tests$"), FakeMutant("b", tests="^txt_tests$"),
                   FakeMutant("c", tests="e2e")]
        outcomes = {n: engine.Result("killed", "killed by t") for n in "abc"}
        ran, tally, out = self.run_build(mutants, outcomes)
        self.assertEqual(ran, ["a", "c"])
        self.assertIn("b  =>  error: no linux test matches ^txt_tests$", out)
        self.assertEqual(tally.total["error"], 1)


class GeneratedMainTest(Scratch):
    """The generated command's glue over the engine, with the generator stood in for (its
    libclang bindings are not needed here)."""

    def main(self, mutants, outcomes, unreached=()):
        import sys
        stub = type(sys)("mutation.sources")
        stub.GenerateError = RuntimeError
        with mock.patch.dict(sys.modules, {"mutation.sources": stub}):
            from . import generated
        options = generated.Options(build=["linux"], ids=[], layers=[], operators=[],
                                    since=None, sample=None, seed=0, list_only=False,
                                    settings=settings())

        def try_mutant(_tree, m, _jobs, _test_jobs):
            return outcomes[m.id], 0.1

        run_mutants = run_in_line(try_mutant)

        with mock.patch.object(generated, "generated", return_value=mutants), \
                mock.patch.object(generated.trees, "repository_files", return_value=self.files), \
                mock.patch.object(generated.select, "load_equivalents", return_value={}), \
                mock.patch.object(engine, "prepare_trees", return_value=([FakeTree()], 1)), \
                mock.patch.object(engine, "run_mutants", run_mutants), \
                mock.patch.object(engine, "measure_coverage", return_value=Reach(unreached)), \
                contextlib.redirect_stdout(io.StringIO()) as out:
            status = generated.main(options)
        return status, out.getvalue()

    def test_the_exit_status_counts_an_unreached_mutant_as_a_survivor(self):
        mutants = [FakeMutant("a"), FakeMutant("b")]
        for m in mutants:
            m.op = "constant"
        killed = {n: engine.Result("killed", "killed by t") for n in "ab"}
        status, out = self.main(mutants, killed)
        self.assertEqual(status, 0, out)
        status, out = self.main(mutants, killed, unreached={"b"})
        self.assertEqual(status, 1, out)
        self.assertIn("1 killed, 1 survived (1 of them not run by any test)", out)
        self.assertIn("linux    text             2      1        1         1", out)


class TableTest(unittest.TestCase):
    def test_each_build_and_layer_has_its_line_and_its_sum(self):
        tally = engine.Tally()
        for m, kind in ((FakeMutant("a", "text"), "killed"), (FakeMutant("b", "text"), "uncovered"),
                        (FakeMutant("c", "logger"), "survived"),
                        (FakeMutant("d", "windows", "windows"), "unobservable")):
            tally.add(m, engine.Result(kind))
        rows = {tuple(line.split()[:2]): line.split()[2:] for line in tally.table(layout.LAYERS)[1:]}
        # mutants, killed, survived (with the unreached), unreached, equivalent, not observable,
        # did not build, errors
        self.assertEqual(rows[("linux", "text")], ["2", "1", "1", "1", "0", "0", "0", "0"])
        self.assertEqual(rows[("linux", "logger")], ["1", "0", "1", "0", "0", "0", "0", "0"])
        self.assertEqual(rows[("linux", "all")], ["3", "1", "2", "1", "0", "0", "0", "0"])
        self.assertEqual(rows[("windows", "windows")], ["1", "0", "0", "0", "0", "1", "0", "0"])
        self.assertNotIn(("windows", "text"), rows)


class RecordsTest(unittest.TestCase):
    def read(self, text):
        return select.read_records(tomllib.loads(textwrap.dedent(text)), "r.toml")

    def test_the_two_tables_give_the_two_kinds(self):
        records = self.read("""
            [equivalent]
            "a" = { observable = "the bytes", why = "only a reserve" }
            [not-observable-here]
            "b" = { observable = "the tag", why = "Wine makes no links" }
            """)
        self.assertEqual((records["a"].kind, records["b"].kind), ("equivalent", "unobservable"))
        self.assertEqual(records["b"].text(),
                         "not observable on this machine (the tag): Wine makes no links")

    def test_a_malformed_record_is_refused(self):
        cases = {
            "a bare reason": '[equivalent]\n"a" = "only a reserve"\n',
            "no observable": '[equivalent]\n"a" = { why = "only a reserve" }\n',
            "an empty observable": '[equivalent]\n"a" = { observable = " ", why = "x" }\n',
            "another field": '[equivalent]\n"a" = { observable = "o", why = "x", kind = "y" }\n',
            "outside the tables": '"a" = { observable = "o", why = "x" }\n',
            "an unknown table": '[maybe]\n"a" = { observable = "o", why = "x" }\n',
            "in both tables": '[equivalent]\n"a" = { observable = "o", why = "x" }\n'
                              '[not-observable-here]\n"a" = { observable = "o", why = "x" }\n',
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(select.SelectError):
                self.read(text)

    def test_the_repository_s_record_reads(self):
        records = select.load_equivalents()
        self.assertTrue(records)
        self.assertEqual({r.kind for r in records.values()}, {"equivalent", "unobservable"})


class HandListTest(unittest.TestCase):
    ENTRY = """
        [[mutant]]
        id = "{id}"
        layer = "text"
        file = "text/a.cpp"
        original = "{original}"
        replacement = "1 - 2"
        slip = "a slip"
        build = "linux"
        tests = "^text_tests$"
        {extra}
        """

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="mutation-list-"))
        self.addCleanup(lambda: __import__("shutil").rmtree(self.root))
        (self.root / "text").mkdir()
        self.source = self.root / "text" / "a.cpp"
        self.source.write_text("int f() {\n  return 1 + 2;\n}\nint g() { return 3 + 3; }\n")
        self.records = self.root / "equivalents.toml"
        self.records.write_text('[equivalent]\n"a" = { observable = "o", why = "w" }\n')
        patcher = mock.patch.object(hand_list, "ROOT", self.root)
        patcher.start()
        self.addCleanup(patcher.stop)

    def check(self, *entries):
        path = self.root / "mutants.toml"
        path.write_text("".join(textwrap.dedent(self.ENTRY).format(
            id=e.get("id", "m"), original=e.get("original", "1 + 2"), extra=e.get("extra", ""))
            for e in entries))
        before = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in self.root.rglob("*")
                  if p.is_file()}
        with contextlib.redirect_stdout(io.StringIO()), \
                contextlib.redirect_stderr(io.StringIO()) as err:
            status = hand_list.check_list(path, self.records)
        after = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in self.root.rglob("*")
                 if p.is_file()}
        self.assertEqual(before, after, "the check changed a file")
        return status, err.getvalue()

    def test_a_list_that_fits_passes(self):
        eq = 'equivalent = "never reached"\nobservable = "the sum"'
        hidden = eq + '\nkind = "not observable here"'
        self.assertEqual(self.check({}, {"id": "e", "original": "3 + 3", "extra": eq},
                                    {"id": "h", "original": "int g", "extra": hidden})[0], 0)

    def test_a_list_that_does_not_fit_fails_and_names_the_entry(self):
        cases = {
            "text occurring twice": ({"original": "return"}, "occurs 2 times"),
            "text gone": ({"original": "1 * 2"}, "occurs 0 times"),
            "an equivalent without its observable": (
                {"extra": 'equivalent = "never reached"'}, "observable"),
            "an observable without a reason": ({"extra": 'observable = "the sum"'}, "observable"),
            "an unknown kind": (
                {"extra": 'equivalent = "r"\nobservable = "o"\nkind = "maybe"'}, "kind"),
            "an unknown field": ({"extra": 'reason = "r"'}, "unknown ['reason']"),
        }
        for name, (entry, said) in cases.items():
            with self.subTest(name):
                status, err = self.check(entry)
                self.assertEqual(status, 2)
                self.assertIn("entry 1 (m)", err)
                self.assertIn(said, err)

    def test_a_malformed_record_of_the_generated_mutants_fails_the_check_too(self):
        self.records.write_text('[equivalent]\n"a" = "only a reason"\n')
        status, err = self.check({})
        self.assertEqual(status, 2)
        self.assertIn("equivalents.toml: a: each entry is", err)

    def test_an_entry_is_placed_by_its_bytes_and_lines(self):
        path = self.root / "mutants.toml"
        path.write_text(textwrap.dedent(self.ENTRY).format(id="m", original="1 + 2", extra=""))
        (m,) = hand_list.load_mutants(path)
        data = self.source.read_bytes()
        self.assertEqual(data[m.start:m.end], b"1 + 2")
        self.assertEqual((m.line, m.column, m.probe), (2, 10, (2, 2)))
        self.assertEqual(m.where, "text/a.cpp:2:10")




if __name__ == "__main__":
    unittest.main()
