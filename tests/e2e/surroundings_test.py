#!/usr/bin/env python3
"""End-to-end checks of the program in surroundings that a parent can hand it, such as a small
stack setting. Every run ends with its status, never by a signal.

usage: surroundings_test.py --program PATH --temp-dir-probe PATH [--emulator CMD] --source-dir DIR
                            [unittest options]
"""

import os
import re
import subprocess
import sys
import unittest

import e2e_test as e2e
from e2e_test import SUMMARY, Scratch, scenario, text

# A failure notice followed by its backtrace.
NOTICE_WITH_FRAMES = re.compile(
    r"failed at crates\\app\\tests\\logging_tests\.cpp:\d+:\d+:\n"
    r"operation that must succeed returned an error: [^\n]+\n(?:  \d+: [^\n]+\n)+")


def start(args=(), env=None, scratch=None, before=None, **streams):
    """Runs the program as e2e_test.run does, with `before` called in the child just before the
    program starts (to close a descriptor or set a limit) and the streams as given."""
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    own = scratch or Scratch()
    full_env.update(own.env())
    full_env.update(env or {})
    streams.setdefault("stdin", subprocess.DEVNULL)
    if "stdout" not in streams and "stderr" not in streams:
        streams["capture_output"] = True
    try:
        return subprocess.run(e2e.command(args), env=full_env, preexec_fn=before, timeout=120,
                              **streams)
    finally:
        if scratch is None:
            own.remove()


def failing_scratch():
    """A scratch whose root is taken by a file, which fails every scenario at its fixture."""
    scratch = Scratch()
    os.makedirs(os.path.dirname(scratch.root()), exist_ok=True)
    open(scratch.root(), "w").close()
    return scratch


def remove_failing(scratch):
    os.unlink(scratch.root())
    scratch.remove()


class StackSize(unittest.TestCase):
    # Below what the checks need, and below what a thread may have at all; each is raised to
    # the runner's floor.
    SMALL = ["1", "4096", "16384", "20480", "262143"]

    def assert_status(self, p, status):
        # A negative status is the number of the signal that ended the process.
        self.assertGreaterEqual(p.returncode, 0, f"ended by signal {-p.returncode}")
        self.assertEqual(p.returncode, status, p.stdout[-2000:] + p.stderr)

    def test_a_small_stack_setting_runs_the_checks_to_their_status(self):
        for value in self.SMALL:
            with self.subTest(value=value):
                p = start([], {"CORVANE_TEST_STACK_SIZE": value})
                self.assert_status(p, 0)
                m = SUMMARY.search(text(p.stdout))
                self.assertEqual(m.groups()[:3], ("ok", "5", "0"), p.stdout)

    def test_a_small_stack_setting_carries_failures_and_their_backtraces(self):
        # The deepest a worker goes: a failed check rendering its notice and backtrace.
        for value in self.SMALL:
            with self.subTest(value=value):
                scratch = failing_scratch()
                try:
                    p = start([], {"CORVANE_TEST_STACK_SIZE": value, "CORVANE_BACKTRACE": "1"},
                              scratch)
                finally:
                    remove_failing(scratch)
                self.assert_status(p, 101)
                out = text(p.stdout)
                self.assertEqual(len(NOTICE_WITH_FRAMES.findall(out)), 5, out)
                self.assertIn("0 passed; 5 failed", out)

    def test_a_stack_no_system_can_give_fails_the_check_it_was_for(self):
        p = start(["--exact", scenario("creates_file")],
                  {"CORVANE_TEST_STACK_SIZE": "18446744073709551615"})
        self.assert_status(p, 101)
        self.assertIn("note: the check could not start: ", text(p.stdout))


def main():
    rest = e2e.configure()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
