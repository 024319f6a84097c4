#!/usr/bin/env python3
"""End-to-end checks of the time bound of a run with a crash (2 s in the program under test):
each crash's report starts it again, so that later checks may take longer; the end of the run
is bounded again, so that an end that waits for what the crashed thread holds is ended by the
last resort; and a run without a crash is never bounded, however long its end takes. Only
orderings and generous bounds are asserted, never a duration.

usage: crash_bound_test.py --program PATH --temp-dir-probe PATH [--emulator CMD] --source-dir DIR
                           --crash-bound-checks PATH [unittest options]
"""

import argparse
import os
import subprocess
import sys
import unittest

import e2e_test as e2e
from e2e_test import SUMMARY, text

CRASH_BOUND_CHECKS = ""
# Many times the program's bound and slow parts: a run that the bound does not end within this
# has hung.
HUNG_AFTER_S = 60


def run_checks(args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    return e2e.run_started(e2e.EMULATOR + [CRASH_BOUND_CHECKS] + list(args), env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=HUNG_AFTER_S)


class CrashBound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shown = e2e.run_started(e2e.EMULATOR + [CRASH_BOUND_CHECKS, "--crash-catching"],
                                capture_output=True, timeout=60)
        # Written in the C runtime's text mode: with a carriage return on Windows.
        if shown.stdout.strip() != b"available":
            raise unittest.SkipTest("this build leaves fatal signals to its sanitizer")

    def assert_status(self, p, status):
        self.assertEqual(p.returncode, status, text(p.stdout) + text(p.stderr))

    def test_a_check_after_a_reported_crash_may_outlast_the_bound(self):
        p = run_checks(["--exact", "--test-threads", "1", "null_write", "outlasts_the_bound"])
        self.assert_status(p, 101)
        out = text(p.stdout)
        self.assertIn("running 2 tests\ntest null_write ... FAILED\n"
                      "test outlasts_the_bound ... ok\n", out)
        summary = SUMMARY.search(out)
        self.assertIsNotNone(summary, out)
        self.assertEqual(summary.groups()[:3], ("FAILED", "1", "1"))
        self.assertEqual(text(p.stderr), "")

    def test_an_end_that_waits_for_what_a_crashed_check_holds_is_ended_by_the_last_resort(self):
        p = run_checks(["--exact", "--test-threads", "1", "passes",
                        "crashes_holding_the_end_lock"])
        self.assert_status(p, 101)
        out = text(p.stdout)
        self.assertIn("test passes ... ok\ntest crashes_holding_the_end_lock ... FAILED\n", out)
        # The report is whole: only the program's own end after it waits.
        summary = SUMMARY.search(out)
        self.assertIsNotNone(summary, out)
        self.assertEqual(summary.groups()[:3], ("FAILED", "1", "1"))
        self.assertEqual(text(p.stderr),
                         "\nerror: the run could not finish its report within 2000 ms after "
                         "check 'crashes_holding_the_end_lock' crashed; the run ends here\n")

    def test_a_run_without_a_crash_may_take_its_time_to_end(self):
        p = run_checks(["--exact", "--test-threads", "1", "passes", "asks_for_a_slow_end"])
        self.assert_status(p, 0)
        summary = SUMMARY.search(text(p.stdout))
        self.assertIsNotNone(summary, text(p.stdout))
        self.assertEqual(summary.groups()[:3], ("ok", "2", "0"))
        self.assertEqual(text(p.stderr), "")


def main():
    global CRASH_BOUND_CHECKS
    parser = argparse.ArgumentParser()
    parser.add_argument("--crash-bound-checks", required=True)
    args, rest = parser.parse_known_args()
    CRASH_BOUND_CHECKS = args.crash_bound_checks
    sys.argv = [sys.argv[0]] + rest
    rest = e2e.configure()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
