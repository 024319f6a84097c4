#!/usr/bin/env python3
"""End-to-end checks of checks that crash: each is reported as failed, with what it printed and
a notice of its crash, the others run on, every report format completes, and the status is 101;
where the report cannot be finished, the last resort ends the run with 101. Never a signal.

usage: crash_test.py --program PATH --temp-dir-probe PATH [--emulator CMD] --source-dir DIR
                     --crashing-checks PATH --crashing-logger PATH [unittest options]
"""

import argparse
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import e2e_test as e2e
from e2e_test import SUMMARY, Scratch, text

CRASHING_CHECKS = ""
CRASHING_LOGGER = ""
UNSTABLE = {"CORVANE_TEST_UNSTABLE": "1"}
ADDRESS = r" at address 0x[0-9a-f]+"

# Each way a check dies: what it prints first, and the notice's message as a pattern.
POSIX_DEATHS = [
    ("null_write", "about to write through a null pointer",
     r"SIGSEGV: invalid memory reference at address 0x0"),
    ("stack_overflow", "about to recurse without end", r"SIGSEGV: stack overflow" + ADDRESS),
    ("aborts", "about to abort", r"SIGABRT: abort, by abort\(\) or std::terminate"),
    ("terminates", "about to terminate", r"SIGABRT: abort, by abort\(\) or std::terminate"),
    ("divides_by_zero", "about to divide by zero",
     r"SIGFPE: arithmetic error, such as an integer division by zero" + ADDRESS),
    ("illegal_instruction", "about to run an illegal instruction",
     r"SIGILL: illegal instruction" + ADDRESS),
    ("bus_error", "about to read past the end of a mapped file",
     r"SIGBUS: access to memory that does not exist" + ADDRESS),
]
ABORT = r"SIGABRT: abort, by abort\(\) or std::terminate"
WINDOWS_DEATHS = [
    ("null_write", "about to write through a null pointer",
     r"EXCEPTION_ACCESS_VIOLATION: invalid memory reference at address 0x0"),
    ("stack_overflow", "about to recurse without end",
     r"EXCEPTION_STACK_OVERFLOW: stack overflow" + ADDRESS),
    ("aborts", "about to abort", ABORT),
    ("terminates", "about to terminate", ABORT),
    ("divides_by_zero", "about to divide by zero",
     r"EXCEPTION_INT_DIVIDE_BY_ZERO: integer division by zero" + ADDRESS),
    ("illegal_instruction", "about to run an illegal instruction",
     r"EXCEPTION_ILLEGAL_INSTRUCTION: illegal instruction" + ADDRESS),
]
DEATHS = POSIX_DEATHS


def run_program(program, args, env=None):
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("CORVANE_") and k not in ("CRASHING_REPORT",
                                                              "STALLING_SUMMARY")}
    scratch = Scratch()
    full_env.update(scratch.env())
    full_env.update(env or {})
    try:
        return e2e.run_started(e2e.EMULATOR + [program] + list(args), env=full_env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    finally:
        scratch.remove()


def e2e_path(path):
    """A path of this machine as the program under test names it."""
    return ("Z:" + path.replace("/", "\\")) if e2e.UNDER_WINE else path


def run_checks(args, env=None):
    return run_program(CRASHING_CHECKS, args, env)


def notice(name, message):
    """The crash notice of check `name` as a pattern, with the hint or frames after it."""
    return "\nthread '" + re.escape(name) + r"' \(\d+\) crashed:\n" + message + "\n"


class CrashCatching(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shown = e2e.run_started(e2e.EMULATOR + [CRASHING_CHECKS, "--crash-catching"],
                                capture_output=True, timeout=60)
        # Written in the C runtime's text mode: with a carriage return on Windows.
        if shown.stdout.strip() != b"available":
            raise unittest.SkipTest("this build leaves fatal signals to its sanitizer")

    def assert_ended_with_status(self, p):
        # A negative status is the signal that ended the process.
        self.assertEqual(p.returncode, 101, text(p.stdout) + text(p.stderr))

    def test_each_way_of_dying_fails_its_check_and_the_others_run_on(self):
        for name, printed, message in DEATHS:
            with self.subTest(name=name):
                p = run_checks(["--exact", "--test-threads", "1", "passes", name, "fails"])
                self.assert_ended_with_status(p)
                out = text(p.stdout)
                self.assertIn("running 3 tests\ntest passes ... ok\ntest fails ... FAILED\n"
                              "test " + name + " ... FAILED\n", out)
                # The captured output before the notice, in the failures section; the ordinary
                # failure before it took the hint.
                self.assertRegex(out, "---- " + name + " stdout ----\n" + re.escape(printed) +
                                 "\n" + notice(name, message) + "\n\nfailures:\n")
                self.assertEqual(out.count("note: set CORVANE_BACKTRACE=1"), 1)
                # An exception that leaves a check is no crash.
                self.assertRegex(out, r"---- fails stdout ----\n\nthread 'fails' \(\d+\) failed at "
                                 r"tests\\unit\\runner\\crashing_checks\.cpp:\d+:\d+:\n"
                                 r"an ordinary failure\n")
                self.assertIn(("failures:\n    " + "\n    ".join(sorted([name, "fails"])) +
                               "\n\ntest result: FAILED."), out)
                summary = SUMMARY.search(out)
                self.assertIsNotNone(summary, out)
                self.assertEqual(summary.groups()[:3], ("FAILED", "1", "2"))

    def test_several_crashes_at_once_are_each_reported(self):
        deaths = [name for name, _, _ in DEATHS]
        p = run_checks(["--exact", "--test-threads", str(len(deaths))] + deaths + ["passes"])
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        for name, printed, message in DEATHS:
            with self.subTest(name=name):
                self.assertIn("test " + name + " ... FAILED\n", out)
                self.assertRegex(out, re.escape(printed) + "\n" + notice(name, message))
        self.assertEqual(SUMMARY.search(out).groups()[:3], ("FAILED", "1", str(len(deaths))))

    def test_without_capture_the_notice_goes_to_standard_error(self):
        p = run_checks(["--exact", "--test-threads", "1", "--no-capture", "null_write"])
        self.assert_ended_with_status(p)
        self.assertIn("about to write through a null pointer\n", text(p.stdout))
        self.assertRegex(text(p.stderr), notice("null_write", DEATHS[0][2]))

    def test_every_format_reports_the_crash_and_completes(self):
        args = ["-Z", "unstable-options", "--exact", "--test-threads", "1", "passes",
                "null_write"]
        with self.subTest(format="terse"):
            p = run_checks(args + ["--format", "terse"], UNSTABLE)
            self.assert_ended_with_status(p)
            self.assertIn("\nrunning 2 tests\n. 1/2\nnull_write --- FAILED\n", text(p.stdout))
            self.assertRegex(text(p.stdout), notice("null_write", DEATHS[0][2]) +
                             "note: set CORVANE_BACKTRACE=1 to show a backtrace\n")
            self.assertEqual(SUMMARY.search(text(p.stdout)).groups()[:3], ("FAILED", "1", "1"))
        with self.subTest(format="json"):
            p = run_checks(args + ["--format", "json"], UNSTABLE)
            self.assert_ended_with_status(p)
            records = [json.loads(line) for line in text(p.stdout).splitlines()]
            failed = [r for r in records if r.get("event") == "failed" and r["type"] == "test"]
            self.assertEqual([r["name"] for r in failed], ["null_write"])
            self.assertRegex(failed[0]["stdout"], "^about to write through a null pointer\n" +
                             notice("null_write", DEATHS[0][2]))
            end = records[-1]
            self.assertEqual((end["type"], end["event"], end["passed"], end["failed"]),
                             ("suite", "failed", 1, 1))
        with self.subTest(format="junit"):
            p = run_checks(args + ["--format", "junit"], UNSTABLE)
            self.assert_ended_with_status(p)
            suite = ET.fromstring(p.stdout).find("testsuite")
            self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "1"))
            case = [c for c in suite.findall("testcase") if c.get("name") == "null_write"][0]
            self.assertIsNotNone(case.find("failure"))
            self.assertRegex(case.find("system-out").text,
                             "about to write through a null pointer\n" +
                             notice("null_write", DEATHS[0][2]))
        with self.subTest(format="run log"):
            with tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "run.log")
                p = run_checks(args + ["--logfile", e2e_path(log)], UNSTABLE)
                self.assert_ended_with_status(p)
                with open(log, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "ok passes\nfailed null_write\n")

    def test_with_backtraces_the_frames_begin_where_it_crashed(self):
        p = run_checks(["--exact", "--test-threads", "1", "null_write"],
                       {"CORVANE_BACKTRACE": "1"})
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        # Clang's names carry their namespace and parameters; under Wine DbgHelp gives lines
        # only of the GCC build.
        where = (r"(?:\(anonymous namespace\)::)?{}(?:\(\))?"
                 r"(?: at tests\\unit\\runner\\crashing_checks\.cpp:\d+)" +
                 ("?" if e2e.UNDER_WINE else "") + r"\n")
        self.assertRegex(out, notice("null_write", DEATHS[0][2]) +
                         "  0: " + where.format("write_through_null") +
                         "  1: " + where.format("null_write") + "\n")
        self.assertNotIn("note: set CORVANE_BACKTRACE", out)

    def test_a_crash_holding_what_the_report_needs_ends_by_the_last_resort(self):
        p = run_checks(["--exact", "--test-threads", "1", "passes",
                        "crashes_holding_the_report_lock"])
        self.assert_ended_with_status(p)
        self.assertTrue(text(p.stdout).endswith("test crashes_holding_the_report_lock ... "),
                        text(p.stdout))
        self.assertEqual(text(p.stderr),
                         "\nerror: the run could not finish its report within 2000 ms after "
                         "check 'crashes_holding_the_report_lock' crashed; the run ends here\n")

    def test_a_crash_of_the_coordinating_thread_ends_by_the_last_resort(self):
        p = run_checks(["--exact", "--test-threads", "1", "passes", "null_write"],
                       {"CRASHING_REPORT": "1"})
        self.assert_ended_with_status(p)
        self.assertEqual(text(p.stdout), "\nrunning 2 tests\ntest passes ... ok\n"
                                         "test null_write ... ")
        cause = ("EXCEPTION_ACCESS_VIOLATION" if e2e.UNDER_WINE else "SIGSEGV")
        self.assertEqual(text(p.stderr),
                         "\nerror: the program crashed outside any check (" + cause + ": invalid "
                         "memory reference) after check 'null_write' crashed; the run ends here\n")

    def test_a_reported_crash_leaves_no_bound_on_the_checks_after_it(self):
        # The check after the crash takes 3 s, longer than the bound of 2000 ms.
        p = run_checks(["--exact", "--test-threads", "1", "null_write", "outlasts_the_bound"])
        self.assert_ended_with_status(p)
        self.assertIn("test null_write ... FAILED\ntest outlasts_the_bound ... ok\n", text(p.stdout))
        self.assertEqual(SUMMARY.search(text(p.stdout)).groups()[:3], ("FAILED", "1", "1"))
        self.assertEqual(text(p.stderr), "")

    def test_a_run_that_cannot_end_after_a_crash_ends_by_the_last_resort(self):
        p = run_checks(["--exact", "--test-threads", "1", "passes", "null_write"],
                       {"STALLING_SUMMARY": "1"})
        self.assert_ended_with_status(p)
        self.assertTrue(text(p.stdout).endswith("\nfailures:\n    null_write\n"),
                        text(p.stdout))
        self.assertEqual(text(p.stderr),
                         "\nerror: the run could not finish its report within 2000 ms after "
                         "check 'null_write' crashed; the run ends here\n")

    def skip_unless_posix(self):
        if e2e.UNDER_WINE:
            self.skipTest("the POSIX crash catching: signal stacks, parked threads")

    def skip_unless_x86_64_linux(self):
        if e2e.UNDER_WINE or sys.platform != "linux" or platform.machine() != "x86_64":
            self.skipTest("its checks are written in x86-64 instructions")

    def test_each_worker_has_a_signal_stack_of_64_kib_after_its_record(self):
        self.skip_unless_posix()
        p = run_checks(["--exact", "--no-capture", "shows_its_signal_stack"])
        self.assertEqual(p.returncode, 0, text(p.stdout) + text(p.stderr))
        self.assertIn("signal stack of 65536 bytes, after the record's page\n", text(p.stdout))

    def test_a_crashed_thread_sleeps_for_good_with_every_signal_blocked(self):
        self.skip_unless_posix()
        p = run_checks(["--exact", "--test-threads", "1", "--no-capture", "null_write",
                        "shows_the_parked_thread"])
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        self.assertIn("test shows_the_parked_thread ... State:\tS (sleeping)\n", out)
        blocked = re.search(r"\nSigBlk:\t([0-9a-f]+)\n", out)
        self.assertIsNotNone(blocked, out)
        # Signals 1 to 31, but SIGKILL (9) and SIGSTOP (19), which no thread can block.
        standard = int(blocked.group(1), 16) & 0x7FFFFFFF
        self.assertEqual(standard, 0x7FFFFFFF & ~(1 << 8) & ~(1 << 18), hex(standard))

    def test_the_watch_thread_waits_without_a_crash_to_time(self):
        self.skip_unless_posix()
        p = run_checks(["--exact", "--no-capture", "shows_the_watch_thread"])
        self.assertEqual(p.returncode, 0, text(p.stdout) + text(p.stderr))
        self.assertIn("\nState:\tS (sleeping)\n", text(p.stdout))

    def test_the_crash_pipes_are_not_inherited_by_a_child(self):
        self.skip_unless_posix()
        p = run_checks(["--exact", "leaves_no_pipe_to_a_child"])
        self.assertEqual(p.returncode, 0, text(p.stdout) + text(p.stderr))
        self.assertIn("test leaves_no_pipe_to_a_child ... ok\n", text(p.stdout))

    def test_a_fault_up_to_a_mebibyte_under_the_stack_is_its_overflow(self):
        self.skip_unless_posix()
        for name, meaning in [("faults_a_mebibyte_under_its_stack", "stack overflow"),
                              ("faults_farther_than_a_mebibyte_under_its_stack",
                               "invalid memory reference")]:
            with self.subTest(name=name):
                p = run_checks(["--exact", name])
                if "the place is taken" in text(p.stdout):
                    self.skipTest("the page under the stack is mapped already")
                self.assert_ended_with_status(p)
                self.assertRegex(text(p.stdout), "about to write under the stack\n" +
                                 notice(name, "SIGSEGV: " + meaning + ADDRESS))

    def test_a_crash_while_errno_says_interrupted_is_reported(self):
        self.skip_unless_posix()
        name = "crashes_after_an_interrupted_call"
        p = run_checks(["--exact", "--test-threads", "1", name, "passes"])
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        self.assertIn("test " + name + " ... FAILED\n", out)
        self.assertRegex(out, "about to crash with errno at EINTR\n" +
                         notice(name, DEATHS[0][2]))
        self.assertEqual(SUMMARY.search(out).groups()[:3], ("FAILED", "1", "1"))

    def test_a_crash_while_the_crash_is_recorded_ends_by_the_last_resort(self):
        self.skip_unless_x86_64_linux()
        name = "crashes_where_its_stack_cannot_be_read_under_a_name_longer_than_a_notice_keeps"
        p = run_checks(["--exact", "--test-threads", "1", name])
        self.assert_ended_with_status(p)
        self.assertTrue(text(p.stdout).endswith("test " + name + " ... "), text(p.stdout))
        # The notice keeps 63 bytes of the name.
        self.assertEqual(text(p.stderr), "\nerror: check '" + name[:63] + "' crashed again "
                         "(SIGSEGV: invalid memory reference); the run ends here\n")

    def test_with_backtraces_an_abort_shows_the_frames_down_to_the_check(self):
        p = run_checks(["--exact", "aborts"], {"CORVANE_BACKTRACE": "1"})
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        self.assertRegex(out, notice("aborts", ABORT) + "  0: ")
        # Under Wine DbgHelp gives lines only of the GCC build.
        self.assertRegex(out, r"\n  \d+: (?:\(anonymous namespace\)::)?aborts(?:\(\))?"
                         r"(?: at tests\\unit\\runner\\crashing_checks\.cpp:\d+)"
                         + ("?" if e2e.UNDER_WINE else "") + "\n")

    def test_a_crash_on_a_one_byte_instruction_names_its_line(self):
        # The Windows build is x86-64 too.
        if not e2e.UNDER_WINE:
            self.skip_unless_x86_64_linux()
        source = os.path.join(e2e.SOURCE_DIR, "tests", "unit", "runner", "crashing_checks.cpp")
        with open(source, encoding="utf-8") as f:
            line = [n for n, s in enumerate(f, 1) if 'asm volatile("hlt");' in s]
        self.assertEqual(len(line), 1)
        p = run_checks(["--exact", "runs_a_privileged_instruction"], {"CORVANE_BACKTRACE": "1"})
        self.assert_ended_with_status(p)
        # Under Wine DbgHelp gives lines only of the GCC build.
        self.assertRegex(text(p.stdout), r"\n  0: (?:\(anonymous namespace\)::)?"
                         r"runs_a_privileged_instruction(?:\(\))?(?: at "
                         r"tests\\unit\\runner\\crashing_checks\.cpp:" + str(line[0]) + ")"
                         + ("?" if e2e.UNDER_WINE else "") + "\n")

    def test_a_backtrace_deeper_than_its_limit_keeps_the_innermost_frames(self):
        self.skip_unless_posix()
        p = run_checks(["--exact", "stack_overflow"], {"CORVANE_BACKTRACE": "1"})
        self.assert_ended_with_status(p)
        frames = re.findall(r"^  (\d+): (?:\(anonymous namespace\)::)?(\w+)", text(p.stdout),
                            re.MULTILINE)
        # The unwinder is asked for 128 frames; in the debug builds the first three of them are
        # the handler's own (record_frames, on_fatal_signal, the signal's return trampoline).
        self.assertEqual(frames, [(str(n), "recurse") for n in range(125)], text(p.stdout))

    def test_an_exception_of_no_known_kind_goes_to_the_filter_from_before(self):
        if not e2e.UNDER_WINE:
            self.skipTest("an exception of no known kind is Windows' own")
        p = run_checks(["--exact", "raises_an_exception_of_no_known_kind"])
        self.assertEqual(p.returncode, 77, text(p.stdout) + text(p.stderr))
        self.assertIn("the filter from before crash catching got the exception\n", text(p.stderr))

    def test_a_program_whose_logger_crashes_reports_that_scenario_and_runs_the_rest(self):
        p = run_program(CRASHING_LOGGER, ["--test-threads", "1"])
        self.assert_ended_with_status(p)
        out = text(p.stdout)
        scenario = "rotation_triggers_when_active_log_reaches_max_bytes"
        self.assertIn("test " + scenario + " ... FAILED\n", out)
        self.assertEqual(out.count(" ... ok\n"), 4, out)
        self.assertRegex(out, "---- " + scenario + " stdout ----\n" +
                         notice(scenario, DEATHS[0][2]))
        self.assertEqual(SUMMARY.search(out).groups()[:3], ("FAILED", "4", "1"))


def main():
    global CRASHING_CHECKS, CRASHING_LOGGER, DEATHS
    parser = argparse.ArgumentParser()
    parser.add_argument("--crashing-checks", required=True)
    parser.add_argument("--crashing-logger", required=True)
    args, rest = parser.parse_known_args()
    CRASHING_CHECKS = args.crashing_checks
    CRASHING_LOGGER = args.crashing_logger
    sys.argv = [sys.argv[0]] + rest
    rest = e2e.configure()
    if e2e.UNDER_WINE:
        DEATHS = WINDOWS_DEATHS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
