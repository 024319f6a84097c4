#!/usr/bin/env python3
"""End-to-end checks of the program in surroundings that a parent can hand it: a small stack
setting, closed standard descriptors, a file-size limit, a narrowed processor affinity. Every
run ends with its status, never by a signal.

usage: surroundings_test.py --program PATH --temp-dir-probe PATH [--emulator CMD] --source-dir DIR
                            [unittest options]
"""

import fcntl
import os
import re
import resource
import subprocess
import sys
import time
import unittest

import e2e_test as e2e
from e2e_test import SUMMARY, Scratch, names, scenario, text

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
        return e2e.run_started(e2e.command(args), env=full_env, preexec_fn=before, timeout=120,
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


def log_argument(path):
    return ("Z:" + path.replace("/", "\\")) if e2e.UNDER_WINE else path


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def file_size_limit_zero():
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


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
        # The deepest a worker goes: a failed check rendering its notice and backtrace. One
        # worker: with several, the ThreadSanitizer build can hang in libbacktrace's first
        # reading of the line tables on two threads at once, a fault of its own.
        for value in self.SMALL:
            with self.subTest(value=value):
                scratch = failing_scratch()
                try:
                    p = start(["--test-threads", "1"],
                              {"CORVANE_TEST_STACK_SIZE": value, "CORVANE_BACKTRACE": "1"}, scratch)
                finally:
                    remove_failing(scratch)
                self.assert_status(p, 101)
                out = text(p.stdout)
                self.assertEqual(len(NOTICE_WITH_FRAMES.findall(out)), 5, out)
                self.assertIn("0 passed; 5 failed", out)

    def test_a_stack_no_system_can_give_fails_the_check_it_was_for(self):
        p = start(["--exact", scenario("creates_file")],
                  {"CORVANE_TEST_STACK_SIZE": "18446744073709551615"})
        # Wine too: it would start the thread on a stack that overlaps other threads' memory.
        self.assert_status(p, 101)
        self.assertIn("note: the check could not start: ", text(p.stdout))


class ClosedStandardStreams(unittest.TestCase):
    """A descriptor the parent closed is not handed to the next file the program opens, so what
    is meant for the stream never reaches the run log or a scenario's log. (On Windows no file
    can take a standard handle's place; under Wine the same checks hold.)"""

    def run_with_log(self, args, closed, scratch, **streams):
        """The process, and its run log's text (nothing when it was never created)."""
        log = os.path.join(scratch.path, "run.log")
        p = start(args + ["--logfile", log_argument(log)], {}, scratch,
                  before=lambda: os.close(closed), **streams)
        return p, read(log) if os.path.exists(log) else None

    def test_notices_with_standard_error_closed_stay_out_of_the_run_log(self):
        # Capture off sends each failure notice to standard error.
        scratch = failing_scratch()
        try:
            p, log = self.run_with_log(["--no-capture"], 2, scratch, stdout=subprocess.PIPE)
        finally:
            remove_failing(scratch)
        self.assertEqual(p.returncode, 101, p.stdout)
        self.assertEqual(sorted(log.splitlines()), sorted(f"failed {n}" for n in names()))
        self.assertIn("0 passed; 5 failed", text(p.stdout))

    def test_an_io_error_with_standard_error_closed_stays_out_of_the_run_log(self):
        # The report's pipe has room for the deprecation warning alone, and its reader goes once
        # the run log exists: the report's next piece fails, after the log was opened.
        warning = b"warning: `--logfile` is deprecated"
        scratch = Scratch()
        log = os.path.join(scratch.path, "run.log")
        r, w = os.pipe()
        try:
            os.write(w, b"x" * (fcntl.fcntl(w, fcntl.F_GETPIPE_SZ) - len(warning)))
            env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
            env.update(scratch.env())
            proc = subprocess.Popen(e2e.command(["--logfile", log_argument(log)]), env=env,
                                    stdin=subprocess.DEVNULL, stdout=w,
                                    preexec_fn=lambda: os.close(2))
            os.close(w)
            w = None
            deadline = time.monotonic() + 60
            while not os.path.exists(log) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            os.close(r)
            r = None
            self.assertEqual(proc.wait(timeout=120), 101)
            self.assertEqual(read(log), "")
        finally:
            for fd in (r, w):
                if fd is not None:
                    os.close(fd)
            scratch.remove()

    def test_with_standard_input_or_output_closed_the_run_log_holds_its_own_lines(self):
        for closed in (0, 1):
            with self.subTest(closed=closed):
                scratch = Scratch()
                try:
                    streams = {"stdout": subprocess.PIPE} if closed == 0 else {}
                    p, log = self.run_with_log([], closed, scratch, stderr=subprocess.PIPE,
                                               **streams)
                finally:
                    scratch.remove()
                if closed == 1:
                    # A closed standard output takes no write: the first, the deprecation
                    # warning, fails before the log, with ERROR_INVALID_HANDLE on Windows (and
                    # Wine), which keeps the missing handle, and with EBADF on POSIX, where the
                    # null device stands in for it, read-only.
                    code = 6 if e2e.UNDER_WINE else 9
                    self.assertEqual(p.returncode, 101)
                    self.assertRegex(text(p.stderr), r"^error: io error when listing tests: "
                                                     rf"other: .+ \(os error {code}\)\n$")
                    self.assertIsNone(log)
                    continue
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                self.assertEqual(sorted(log.splitlines()), sorted(f"ok {n}" for n in names()))
                if closed == 0:
                    self.assertIn("5 passed; 0 failed", text(p.stdout))


    def test_a_closed_stream_that_nothing_can_stand_in_for_ends_the_run_at_once(self):
        if e2e.UNDER_WINE:
            self.skipTest("descriptor numbers and their limit are a POSIX matter")
        with open(e2e.PROGRAM, "rb") as f:
            if re.search(rb"lib[at]san\.so", f.read()):
                self.skipTest("a sanitizer's runtime may hold a descriptor of its own")

        def closed_without_room():
            os.close(0)
            os.close(2)
            # Standard input's stand-in takes the one free number below the limit; none is left
            # for standard error's.
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (2, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

        p = start(["--list"], before=closed_without_room, stdout=subprocess.PIPE)
        self.assertEqual(p.returncode, 101)
        self.assertEqual(p.stdout, b"")


class FileSizeLimit(unittest.TestCase):
    """Under a file-size limit of 0 every write to a file fails with EFBIG, and the run ends as
    any failed write ends it."""

    FILE_TOO_LARGE = r"other: File too large \(os error 27\)"

    def setUp(self):
        if e2e.UNDER_WINE:
            self.skipTest("the file-size limit and its signal are a POSIX matter")
        with open(e2e.PROGRAM, "rb") as f:
            if b"libtsan.so" in f.read():
                self.skipTest("the ThreadSanitizer runtime writes a file of its own before the "
                              "program starts (tsan.rodata in TMPDIR), and dies of the limit")

    def test_the_loggers_write_fails_its_scenario(self):
        p = start([], before=file_size_limit_zero)
        self.assertEqual(p.returncode, 101, p.stderr)
        out = text(p.stdout)
        self.assertIn("0 passed; 5 failed", out)
        failures = re.findall(r"operation that must succeed returned an error: (.+)\n", out)
        self.assertEqual(len(failures), 5, out)
        for failure in failures:
            self.assertRegex(failure, "^" + self.FILE_TOO_LARGE + "$")

    def test_a_report_into_a_file_and_the_run_log_are_io_errors(self):
        message = "^error: io error when listing tests: " + self.FILE_TOO_LARGE + "\n$"
        for args, listing in [([], False), (["--list"], True)]:
            with self.subTest(args=args, into="a file"):
                scratch = Scratch()
                try:
                    with open(os.path.join(scratch.path, "report.txt"), "wb") as report:
                        p = start(args, {}, scratch, before=file_size_limit_zero, stdout=report,
                                  stderr=subprocess.PIPE)
                    started = os.path.exists(scratch.root())
                finally:
                    scratch.remove()
                self.assertEqual(p.returncode, 101, p.stderr)
                self.assertRegex(text(p.stderr), message)
                self.assertFalse(started)
            with self.subTest(args=args, into="the run log"):
                scratch = Scratch()
                log = os.path.join(scratch.path, "run.log")
                try:
                    p = start(args + ["--logfile", log], {}, scratch, before=file_size_limit_zero)
                    self.assertEqual(read(log), "")
                finally:
                    scratch.remove()
                self.assertEqual(p.returncode, 101, p.stderr)
                self.assertRegex(text(p.stderr), message)
                first = f"{names()[0]}: test\n" if listing else "\nrunning 5 tests\n"
                self.assertTrue(
                    text(p.stdout).startswith("warning: `--logfile` is deprecated" + first),
                    p.stdout)


class ProcessorAffinity(unittest.TestCase):
    """The default worker count is the number of processors the process may run on. With one
    worker a check's name is shown when it starts, so output it prints without capture follows
    the name; with several, the whole line waits for the result."""

    def run_on(self, cpus):
        return start(["--no-capture", "--exact", scenario("mirror_to_console")],
                     before=lambda: os.sched_setaffinity(0, cpus))

    def test_the_worker_count_follows_the_affinity(self):
        allowed = sorted(os.sched_getaffinity(0))
        mirrored = scenario("mirror_to_console")
        one_worker = f"\ntest {mirrored} ... console on\nok\n"
        several = f"\nconsole on\ntest {mirrored} ... ok\n"
        cases = [(allowed[:1], one_worker)]
        if len(allowed) >= 2:
            cases.append((allowed[:2], several))
        for cpus, shape in cases:
            with self.subTest(cpus=cpus):
                p = self.run_on(cpus)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn(shape, text(p.stdout))


def main():
    rest = e2e.configure()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
