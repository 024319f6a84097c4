#!/usr/bin/env python3
"""End-to-end checks of the run log file (--logfile) on what is not a plain file: a FIFO with
one reader, and the system's devices. The log is opened once, so a reader sees one writer
come and go, and a device is written as it is.

usage: run_log_test.py --program PATH --temp-dir-probe PATH [--emulator CMD] --source-dir DIR
                       [unittest options]
"""

import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import threading
import unittest

import e2e_test as e2e
from e2e_test import Scratch, names, text

IN_OPEN = 0x20
IN_CLOSE_WRITE = 0x08


def log_argument(path):
    return ("Z:" + path.replace("/", "\\")) if e2e.UNDER_WINE else path


def start(args, scratch):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env.update(scratch.env())
    return subprocess.Popen(e2e.command(args), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class OpenCounter:
    """Counts the opens for writing of one file, as the kernel reports them (inotify): each
    ends with a close-after-write event, also for a FIFO. Opens are watched as well, since
    the kernel folds two like events in a row into one."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN | IN_CLOSE_WRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def write_closes(self):
        count = 0
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return 0
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            count += (mask & IN_CLOSE_WRITE) != 0
            at += 16 + length
        return count

    def close(self):
        os.close(self.fd)


class FifoReader(threading.Thread):
    """Reads the FIFO as a plain reader does: opens it once and reads until the end."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.got = b""

    def run(self):
        with open(self.path, "rb") as f:
            self.got = f.read()


class RunLogOnAFifo(unittest.TestCase):
    # Each round races the reader against the program; a second open of the log loses that
    # race now and then (the reader ends at the first close, the program then waits).
    WAIT = 30

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        self.fifo = os.path.join(self.scratch.path, "run.log")
        os.mkfifo(self.fifo)

    def unblock(self, reader):
        # A program still waiting to open the FIFO for writing, or a reader waiting for a
        # writer, is let go so that the round ends.
        fd = os.open(self.fifo, os.O_RDWR | os.O_NONBLOCK)
        os.close(fd)
        reader.join(self.WAIT)

    def test_a_reader_gets_every_line_of_every_run(self):
        expected = "".join(f"test {n}\n" for n in names())
        counter = OpenCounter(self.fifo)
        try:
            for round_ in range(20 if e2e.UNDER_WINE else 200):
                reader = FifoReader(self.fifo)
                reader.start()
                p = start(["--logfile", log_argument(self.fifo), "--list"], self.scratch)
                try:
                    out, err = p.communicate(timeout=self.WAIT)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.communicate()
                    self.unblock(reader)
                    self.fail(f"round {round_}: the program still waited after {self.WAIT} s")
                if e2e.wine_failed_to_start(p.returncode, out, err):
                    self.unblock(reader)
                    continue
                reader.join(self.WAIT)
                self.assertFalse(reader.is_alive(), f"round {round_}: the reader still waits")
                self.assertEqual(p.returncode, 0, f"round {round_}: {err!r}")
                self.assertEqual(text(reader.got), expected, f"round {round_}")
                self.assertEqual(counter.write_closes(), 1, f"round {round_}")
        finally:
            counter.close()


class RunLogOnAFile(unittest.TestCase):
    def test_a_file_is_emptied_and_written_through_one_open(self):
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        log = os.path.join(scratch.path, "run.log")
        with open(log, "w") as f:
            f.write("stale content, longer than the listing that replaces it" * 20)
        counter = OpenCounter(log)
        self.addCleanup(counter.close)
        p = start(["--logfile", log_argument(log), "--list"], scratch)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(counter.write_closes(), 1)
        with open(log, encoding="utf-8") as f:
            self.assertEqual(f.read(), "".join(f"test {n}\n" for n in names()))


class RunLogOnADevice(unittest.TestCase):
    """A device is opened and written as it is, never emptied (which a device refuses)."""

    def test_a_run_and_a_listing_into_the_null_device_succeed(self):
        devices = ["NUL", "nul", "\\\\.\\NUL"] if e2e.UNDER_WINE else ["/dev/null"]
        for device in devices:
            for args in ([], ["--list"]):
                with self.subTest(device=device, args=args):
                    scratch = Scratch()
                    try:
                        for _ in range(2):
                            p = start(["--logfile", device] + args, scratch)
                            out, err = p.communicate(timeout=60)
                            if not e2e.wine_failed_to_start(p.returncode, out, err):
                                break
                    finally:
                        scratch.remove()
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(err, b"")
                    self.assertTrue(out.startswith(b"warning: `--logfile` is deprecated"), out)
                    if not args:
                        self.assertIn("5 passed; 0 failed", text(out))

    def test_the_console_takes_the_lines_on_a_terminal(self):
        if not e2e.UNDER_WINE:
            self.skipTest("CON names the console on Windows alone")
        # With a terminal Wine gives the program a console, which CON names for writing; each
        # listed entry reaches it as its line, after the report's own.
        status, out = e2e.run_on_terminal(["--logfile", "CON", "--list"])
        self.assertEqual(status, 0, out)
        shown = e2e.OTHER_CONTROL.sub(b"\n", out).split(b"\n")
        for n in names():
            self.assertIn(f"test {n}".encode(), shown)


if __name__ == "__main__":
    e2e.main()
