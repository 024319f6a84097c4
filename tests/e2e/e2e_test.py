#!/usr/bin/env python3
"""End-to-end checks of the built logging_tests program, run as a separate process.

usage: e2e_test.py --program PATH --temp-dir-probe PATH [--hold-probe PATH] [--emulator CMD]
                   --source-dir DIR [--planted-dbghelp DLL --objdump PATH] [unittest options]

With --emulator (the Windows build under Wine) the same checks run through it; the few that
need a POSIX terminal or device are left out there and say so.
"""

import argparse
import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import struct
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

PROGRAM = ""
EMULATOR: list[str] = []
SOURCE_DIR = ""
TEMP_DIR_PROBE = ""
HOLD_PROBE = ""
UNDER_WINE = False
PLANTED_DBGHELP = ""
OBJDUMP = ""

UNSTABLE = {"CORVANE_TEST_UNSTABLE": "1"}
# The scenario that asks for its scratch folder first of all (the registry's last).
SCENARIO_FAILING_FIRST = "write_log_line_creates_file_and_appends_content"
JSON_LISTING = ["--list", "-Z", "unstable-options", "--format", "json"]
SUMMARY = re.compile(
    r"test result: (ok|FAILED)\. (\d+) passed; (\d+) failed; (\d+) ignored; "
    r"(\d+) measured; (\d+) filtered out; finished in \d+\.\d\ds"
)


_wine_temp = None
_wine_temp_windows = None


def wine_temp_windows():
    """The temporary directory that the Windows build finds under Wine, as Windows writes it."""
    wine_temp()
    return _wine_temp_windows


def wine_temp():
    """The Linux path of the temporary directory that the Windows build finds under Wine,
    asked of the program's own lookup (the probe), since Wine may lack TEMP or TMP. Its drive
    is found through the prefix's own links, not by another Wine program (winepath), which
    failed now and then while other Wine programs started."""
    global _wine_temp, _wine_temp_windows
    if _wine_temp is None:
        env = {**os.environ, "WINEDEBUG": "-all"}
        shown = run_started(EMULATOR + [TEMP_DIR_PROBE], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=120)
        shown.check_returncode()
        windows_path = shown.stdout.decode().strip()
        _wine_temp_windows = windows_path
        drive, rest = windows_path[:2].lower(), windows_path[2:].replace("\\", "/")
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        _wine_temp = os.path.realpath(os.path.join(prefix, "dosdevices", drive)) + rest
        if not os.path.isdir(_wine_temp):
            raise RuntimeError(f"Wine's temporary directory {windows_path} is not at {_wine_temp}")
    return _wine_temp


WAIT_NOTICE = re.compile(rb"^waiting for another run of this program, which holds the scratch "
                         rb"folder (.+)\n", re.M)


def windows_name(linux_path):
    """A Linux path as the Windows build names it under Wine through its Z: drive, which leads
    to /: another drive letter for what C: names too."""
    return "Z:" + linux_path.replace("/", "\\")


def with_temp_dir(args, temp):
    """The command that starts the Windows build under Wine with TMP and TEMP set to `temp`:
    Wine takes both from its registry, not from the Linux environment, so a Windows shell sets
    them."""
    return EMULATOR + ["cmd", "/c", f"set TMP={temp}&& set TEMP={temp}&& "
                       + " ".join([windows_name(os.path.abspath(PROGRAM))] + list(args))]


class Holder:
    """The hold probe holding `folder` (written as given) as another run of the program would,
    until release() or kill()."""

    def __init__(self, folder):
        for _ in range(2):
            self.proc = subprocess.Popen(EMULATOR + [HOLD_PROBE, folder], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            said = self.proc.stdout.readline()
            if said or not wine_failed_to_start(self.proc.wait(timeout=120), said):
                break
        if said != b"held\n":
            self.kill()
            raise AssertionError(f"the hold probe did not hold {folder}: {said!r} "
                                 f"{self.proc.stderr.read()!r}")

    def release(self):
        self.proc.communicate(timeout=120)

    def kill(self):
        self.proc.kill()
        self.proc.communicate(timeout=120)


def run_while_held(argv, env, let_go):
    """Starts `argv` while another process holds its scratch root; once it says on standard error
    that it waits (or after 30 s without a word), calls `let_go`. Gives its status, standard
    output and standard error."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    err = b""
    deadline = time.monotonic() + 30
    try:
        while not WAIT_NOTICE.search(err) and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 0.1)
            if ready:
                chunk = os.read(proc.stderr.fileno(), 4096)
                if not chunk:
                    break
                err += chunk
    finally:
        let_go()
    out, rest = proc.communicate(timeout=120)
    return proc.returncode, out, err + rest


def without_times(out):
    return re.sub(rb"finished in \d+\.\d\ds", b"finished in", out)


class Scratch:
    """A temporary directory of the test, and the scratch root the program will use: below
    that directory natively, below Wine's own temporary directory under Wine (emptied first,
    so that each test sees only its own run)."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="corvane_e2e_")
        if UNDER_WINE:
            shutil.rmtree(self.root(), ignore_errors=True)

    def env(self):
        return {} if UNDER_WINE else {"TMPDIR": self.path}

    def root(self):
        base = wine_temp() if UNDER_WINE else self.path
        return os.path.join(base, "corvane_logging_tests")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        if UNDER_WINE:
            shutil.rmtree(self.root(), ignore_errors=True)


def command(args):
    return EMULATOR + [PROGRAM] + list(args)


def wine_failed_to_start(status, *outputs):
    """Whether Wine ended the program before it ran: now and then, while other Wine programs
    start, Wine ends one with status 1 and not a byte written. The program ends only with 0
    or 101 and writes before it ends, and the probe is silent only when its output cannot be
    written, which a second start does not mend; such a start is made again, once."""
    if UNDER_WINE and status == 1 and not any(outputs):
        print("e2e: Wine ended the program with status 1 before it ran; starting it again",
              file=sys.stderr)
        return True
    return False


def run_started(argv, **options):
    """subprocess.run with these options; with the output captured, a start that Wine ended
    before the program ran is made again."""
    for _ in range(2):
        p = subprocess.run(argv, **options)
        if not options.get("capture_output") or not wine_failed_to_start(p.returncode, p.stdout,
                                                                         p.stderr):
            break
    return p


def run(args=(), env=None, scratch=None):
    full_env = dict(os.environ)
    for key in list(full_env):
        if key.startswith("CORVANE_"):
            del full_env[key]
    own = scratch or Scratch()
    full_env.update(own.env())
    full_env.update(env or {})
    try:
        return run_started(command(args), env=full_env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
    finally:
        if scratch is None:
            own.remove()


def text(b):
    return b.decode("utf-8")


def json_line(record):
    """A JSON record as the program writes it: keys in the order given, one space inside the
    braces and after each colon and comma."""
    return "{ " + ", ".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in record.items()) + " }"


def json_listing():
    """The program's JSON listing, run afresh: the process and its records."""
    p = run(JSON_LISTING, UNSTABLE)
    return p, [json.loads(line) for line in text(p.stdout).splitlines()]


_names = None


def names():
    """The scenario names in registry order, as the program's JSON listing gives them; the
    listing test holds them to the source file."""
    global _names
    if _names is None:
        p, records = json_listing()
        if p.returncode != 0:
            raise AssertionError(f"the JSON listing failed: {p.stderr!r}")
        _names = [r["name"] for r in records if r.get("event") == "discovered"]
    return _names


def scenario(part):
    """The one scenario whose name contains `part`."""
    found = [n for n in names() if part in n]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} scenario names contain {part!r}: {found}")
    return found[0]


class DefaultRun(unittest.TestCase):
    def test_five_scenarios_pass_and_the_folders_keep_their_end_state(self):
        scratch = Scratch()
        try:
            for round_ in (1, 2):
                with self.subTest(round=round_):
                    p = run(scratch=scratch)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertEqual(p.stderr, b"")
                    self.assertNotIn(b"\r", p.stdout)
                    lines = text(p.stdout).split("\n")
                    self.assertEqual(lines[:2], ["", "running 5 tests"])
                    self.assertEqual(sorted(lines[2:7]), sorted(f"test {n} ... ok" for n in names()))
                    self.assertEqual(lines[7], "")
                    m = SUMMARY.fullmatch(lines[8])
                    self.assertTrue(m, lines[8])
                    self.assertEqual(m.groups()[:6], ("ok", "5", "0", "0", "0", "0"))
                    self.assertEqual(lines[9:], ["", ""])
                    self.assertNotIn(b"console on", p.stdout)
            root = scratch.root()
            expected = {
                "creates_file": {"corvane.log": b"hello from test\n"},
                "appends_lines": {"corvane.log": b"line one\nline two\n"},
                "mirror_on": {"corvane.log": b"console on\n"},
                "mirror_off": {"corvane.log": b"console off\n"},
                "rotation_triggers": {"corvane.log": b"trigger rotation\n", "corvane.log.1": b"x" * 64},
                "max_files_limit": {
                    "corvane.log": b"new entry after full archives\n",
                    "corvane.log.1": b"x" * 16,
                    "corvane.log.2": b"archive-1",
                },
            }
            self.assertEqual(sorted(os.listdir(root)), sorted(expected))
            for folder, files in expected.items():
                got = {}
                for name in os.listdir(os.path.join(root, folder)):
                    with open(os.path.join(root, folder, name), "rb") as f:
                        got[name] = f.read()
                self.assertEqual(got, files, folder)
        finally:
            scratch.remove()

    def test_one_worker_shows_registry_order_and_show_output_shows_the_mirrored_line(self):
        p = run(["--test-threads", "1", "--show-output"])
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = text(p.stdout).split("\n")
        self.assertEqual(lines[2:7], [f"test {n} ... ok" for n in names()])
        self.assertIn(f"---- {scenario('mirror_to_console')} stdout ----\nconsole on\n\n",
                      text(p.stdout))

    def test_one_worker_without_capture_shows_the_name_before_what_the_scenario_prints(self):
        p = run(["--no-capture", "--test-threads", "1"])
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = text(p.stdout).split("\n")
        mirror = scenario("mirror_to_console")
        expected = [f"test {n} ... ok" for n in names()]
        at = names().index(mirror)
        expected[at:at + 1] = [f"test {mirror} ... console on", "ok"]
        self.assertEqual(lines[2:8], expected, text(p.stdout))

    def test_a_leftover_folder_that_cannot_be_removed_fails_only_its_scenario(self):
        if UNDER_WINE:
            self.skipTest("directory permissions are a POSIX matter here; Wine runs as the same user")
        # Root's capabilities override directory permissions, so root runs the program without
        # any: still root, owning the scratch root, but bound by the modes like its owner. (Another
        # user could not reach a program built in a folder only its owner may enter.)
        without_capabilities = []
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.fail("setpriv is not installed (package util-linux)")
            without_capabilities = [setpriv, "--inh-caps=-all", "--bounding-set=-all"]
        scratch = Scratch()
        locked = os.path.join(scratch.root(), "appends_lines", "locked")
        try:
            os.makedirs(locked)
            open(os.path.join(locked, "f"), "w").close()
            os.chmod(scratch.root(), 0o700)
            os.chmod(locked, 0o500)
            env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
            env.update(scratch.env())
            p = subprocess.run(without_capabilities + command([]), env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual(p.returncode, 101, p.stdout + p.stderr)
            out = text(p.stdout)
            self.assertIn(f"test {scenario('appends_multiple_lines')} ... FAILED", out)
            self.assertIn("4 passed; 1 failed", out)
            self.assertRegex(out, r"operation that must succeed returned an error: permission denied: "
                                  r".+ \(os error 13\)\n")
        finally:
            # A program that wrongly removed the folder must still fail the test, not leave
            # the scratch behind.
            if os.path.isdir(locked):
                os.chmod(locked, 0o700)
            scratch.remove()


def make_deep_tree(top, depth):
    """`depth` folders "d", each in the one before, below `top`, and a file "f" in the deepest;
    made through descriptors, since the whole path is far longer than any the system takes."""
    os.makedirs(top, exist_ok=True)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(os.open("f", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=fd))
    finally:
        os.close(fd)


def remove_deep_tree(top):
    """Removes what is left of a tree of make_deep_tree, one level at a time (shutil.rmtree
    recurses, and Python's recursion stops far above such a depth)."""
    if not os.path.isdir(top) or os.path.islink(top):
        return
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while "d" in os.listdir(fd):
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd, depth = below, depth + 1
    while True:
        for name in os.listdir(fd):
            os.unlink(name, dir_fd=fd)
        if depth == 0:
            break
        above = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd, depth = above, depth - 1
        os.rmdir("d", dir_fd=fd)
    os.close(fd)
    shutil.rmtree(top)


class Surroundings(unittest.TestCase):
    """What others leave in the scratch folders, and other runs beside this one."""

    def test_a_leftover_tree_fourteen_thousand_folders_deep_is_removed(self):
        # The Windows build reaches every folder of a tree by its whole path, which Wine takes
        # apart anew at each call, so that its time grows with the square of the depth (300
        # levels take 5 s, 1 000 take 100 s): there the tree is only deeper than the folders
        # a removal keeps open and than the 260 characters of a classic path.
        depth = 300 if UNDER_WINE else 14000
        scratch = Scratch()
        folder = os.path.join(scratch.root(), "appends_lines")
        try:
            make_deep_tree(folder, depth)
            p = run(["--test-threads", "1"], scratch=scratch)
            self.assertGreaterEqual(p.returncode, 0, f"ended by signal {-p.returncode}")
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("5 passed; 0 failed", text(p.stdout))
            self.assertEqual(os.listdir(folder), ["corvane.log"])
        finally:
            remove_deep_tree(folder)
            scratch.remove()

    def test_links_in_a_leftover_folder_lead_the_removal_nowhere_outside(self):
        # Under Wine a Unix symbolic link is listed as what it leads to, with no reparse
        # point: the Windows build refuses to delete through it and fails that scenario alone;
        # natively the link itself goes. Either way what it leads to is untouched.
        scratch = Scratch()
        victim = tempfile.mkdtemp(prefix="corvane_e2e_victim_")
        folder = os.path.join(scratch.root(), "appends_lines")
        try:
            os.makedirs(os.path.join(victim, "tree"))
            for name in ("tree/kept", "file"):
                with open(os.path.join(victim, name), "w") as f:
                    f.write("precious")
            os.makedirs(folder)
            os.symlink(os.path.join(victim, "tree"), os.path.join(folder, "to_tree"))
            os.symlink(os.path.join(victim, "file"), os.path.join(folder, "to_file"))
            p = run(["--test-threads", "1"], scratch=scratch)
            self.assertEqual(sorted(os.listdir(victim)), ["file", "tree"])
            self.assertEqual(os.listdir(os.path.join(victim, "tree")), ["kept"])
            for name in ("tree/kept", "file"):
                with open(os.path.join(victim, name)) as f:
                    self.assertEqual(f.read(), "precious")
            out = text(p.stdout)
            if UNDER_WINE:
                self.assertEqual(p.returncode, 101, out + text(p.stderr))
                self.assertIn("test write_log_line_appends_multiple_lines_to_same_file ... FAILED",
                              out)
                self.assertIn("4 passed; 1 failed", out)
            else:
                self.assertEqual(p.returncode, 0, out + text(p.stderr))
                self.assertIn("5 passed; 0 failed", out)
                self.assertEqual(os.listdir(folder), ["corvane.log"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(victim, ignore_errors=True)
            scratch.remove()

    def test_two_runs_at_once_in_one_temporary_directory_each_wait_for_the_other(self):
        # Each round starts two runs together; in every other round the second selects only
        # some scenarios, and must wait all the same. Under Wine the second names the temporary
        # directory in turn as Windows does, in the long form and through another drive letter.
        rounds = 20
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        scratch = Scratch()
        env.update(scratch.env())
        spellings = [None]
        if UNDER_WINE:
            spellings += ["\\\\?\\" + wine_temp_windows().rstrip("\\"),
                          windows_name(wine_temp())]
        failures = []
        try:
            for round_ in range(rounds):
                second = ["rotation"] if round_ % 2 else []
                spelled = spellings[round_ % len(spellings)]
                argvs = [command([]),
                         with_temp_dir(second, spelled) if spelled else command(second)]
                procs = [subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                         for argv in argvs]
                for args, argv, proc in zip(([], second), argvs, procs):
                    out, err = proc.communicate(timeout=120)
                    if wine_failed_to_start(proc.returncode, out, err):
                        again = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                               capture_output=True, timeout=120)
                        proc.returncode, out, err = again.returncode, again.stdout, again.stderr
                    ran = 2 if args else 5
                    if proc.returncode != 0 or f"test result: ok. {ran} passed" not in text(out):
                        failures.append(f"round {round_} {args} {spelled or ''}: "
                                        f"status {proc.returncode}\n"
                                        f"{text(out)}{text(err)}")
        finally:
            scratch.remove()
        if failures:
            self.fail(f"{len(failures)} of {2 * rounds} runs failed:\n" + "\n".join(failures[:3]))

    def test_a_run_that_waits_for_another_says_so_once_and_reports_as_ever(self):
        # The other run is the hold probe; it lets go when asked, or when it is killed, and the
        # waiting run then goes on.
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        args = ["--test-threads", "1"]
        for let_go in ("release", "kill"):
            with self.subTest(let_go=let_go):
                scratch = Scratch()
                try:
                    env.update(scratch.env())
                    os.makedirs(scratch.root(), mode=0o700)
                    root = (wine_temp_windows() + "corvane_logging_tests" if UNDER_WINE
                            else scratch.root())
                    alone = run(args, scratch=scratch)
                    holder = Holder(root)
                    status, out, err = run_while_held(command(args), env,
                                                      getattr(holder, let_go))
                finally:
                    scratch.remove()
                self.assertEqual(alone.returncode, 0, alone.stdout + alone.stderr)
                self.assertEqual(status, 0, out + err)
                expected = ("waiting for another run of this program, which holds the scratch "
                            f"folder {root}\n").encode()
                self.assertEqual([m.group(0) for m in WAIT_NOTICE.finditer(err)], [expected],
                                 err)
                self.assertEqual(err.replace(expected, b""), alone.stderr)
                self.assertEqual(without_times(out), without_times(alone.stdout))

    def test_every_spelling_of_one_temporary_directory_meets_in_one_hold(self):
        if not UNDER_WINE:
            self.skipTest("a POSIX hold is a lock on the directory itself, whatever its name")
        # The other run holds the root by one name, the program finds it by another: the long
        # form, another drive letter, a Linux link to it (which Wine shows as the folder). It
        # waits, and says so, naming the root as it found it.
        temp_linux = os.path.join(wine_temp(), "corvane_e2e_spelled_temp")
        link_linux = temp_linux + "_link"
        temp = wine_temp_windows() + "corvane_e2e_spelled_temp"
        spellings = [(temp, "\\\\?\\" + temp), ("\\\\?\\" + temp, temp),
                     (windows_name(temp_linux), temp), (temp, windows_name(temp_linux)),
                     (temp, windows_name(link_linux))]
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        failures = []
        try:
            os.symlink(temp_linux, link_linux)
            for held_as, found_as in spellings:
                shutil.rmtree(temp_linux, ignore_errors=True)
                os.makedirs(os.path.join(temp_linux, "corvane_logging_tests"))
                holder = Holder(held_as + "\\corvane_logging_tests")
                status, out, err = run_while_held(
                    with_temp_dir(["--test-threads", "1"], found_as), env, holder.release)
                notices = [m.group(1) for m in WAIT_NOTICE.finditer(err)]
                root = (found_as + "\\corvane_logging_tests").encode()
                if status != 0 or "5 passed" not in text(out) or notices != [root]:
                    failures.append(f"held as {held_as}, found as {found_as}: status {status}, "
                                    f"notices {notices}\n{text(out)}{text(err)}")
        finally:
            if os.path.islink(link_linux):
                os.unlink(link_linux)
            shutil.rmtree(temp_linux, ignore_errors=True)
        if failures:
            self.fail(f"{len(failures)} of {len(spellings)} spellings failed:\n"
                      + "\n".join(failures))


class SharedTemporaryDirectory(unittest.TestCase):
    """What the temporary directory may hold that the scratch folders must not trust: a mode
    that lets others in, a file system mounted inside a leftover folder."""

    def test_a_temporary_directory_others_may_write_to_without_the_sticky_bit_is_refused(self):
        if UNDER_WINE:
            self.skipTest("TMPDIR and its mode are a POSIX matter")
        # Anyone could rename the scratch root away and put a folder or link of theirs in its
        # place: every scenario fails before anything is made. A sticky folder such as /tmp,
        # and one that only its owner may write to, are fine.
        for mode, refused in ((0o777, True), (0o1777, False), (0o755, False)):
            with self.subTest(mode=oct(mode)):
                scratch = Scratch()
                try:
                    os.chmod(scratch.path, mode)
                    p = run(scratch=scratch)
                    made = os.listdir(scratch.path)
                finally:
                    os.chmod(scratch.path, 0o700)
                    scratch.remove()
                out = text(p.stdout)
                if not refused:
                    self.assertEqual(p.returncode, 0, out + text(p.stderr))
                    self.assertIn("5 passed; 0 failed", out)
                    continue
                self.assertEqual(p.returncode, 101, out + text(p.stderr))
                self.assertIn("0 passed; 5 failed", out)
                self.assertEqual(len(re.findall(r"operation that must succeed returned an error: "
                                                r"permission denied: .+ \(os error 13\)\n", out)),
                                 5, out)
                self.assertEqual(made, [])

    def test_a_mount_inside_a_leftover_folder_is_never_emptied(self):
        if UNDER_WINE:
            self.skipTest("a mount point is a POSIX matter here: Wine shows it to the Windows "
                          "build as a plain folder")
        if os.geteuid() != 0:
            self.skipTest("only root can mount a file system")
        # A folder from outside bound into one leftover scenario folder, and a file system of
        # its own mounted in another: both scenarios fail at the mount point, with everything
        # below it still there; the others pass.
        scratch = Scratch()
        outside = os.path.join(scratch.path, "outside")
        bound = os.path.join(scratch.root(), "appends_lines", "kept", "point")
        memory = os.path.join(scratch.root(), "creates_file", "point")
        mounted = []
        try:
            os.makedirs(os.path.join(outside, "sub"))
            for name in ("a", "b", "c", "sub/d"):
                with open(os.path.join(outside, name), "w") as f:
                    f.write(name)
            os.makedirs(bound)
            os.makedirs(memory)
            for how, at in ((["--bind", outside], bound), (["-t", "tmpfs", "none"], memory)):
                made = subprocess.run(["mount"] + how + [at], capture_output=True)
                if made.returncode != 0:
                    self.skipTest(f"cannot mount here: {text(made.stderr).strip()}")
                mounted.append(at)
            with open(os.path.join(memory, "m"), "w") as f:
                f.write("m")
            p = run(scratch=scratch)
            out = text(p.stdout)
            self.assertEqual(p.returncode, 101, out + text(p.stderr))
            self.assertIn("3 passed; 2 failed", out)
            for part in ("creates_file", "appends_multiple_lines"):
                self.assertIn(f"test {scenario(part)} ... FAILED", out)
            self.assertEqual(len(re.findall(r"operation that must succeed returned an error: "
                                            r"other: .+ \(os error 16\)\n", out)), 2, out)
            self.assertEqual(sorted(os.listdir(outside)), ["a", "b", "c", "sub"])
            self.assertEqual(os.listdir(os.path.join(outside, "sub")), ["d"])
            self.assertEqual(os.listdir(memory), ["m"])
        finally:
            for at in reversed(mounted):
                subprocess.run(["umount", "-l", at])
            scratch.remove()


class CommandLine(unittest.TestCase):
    def test_help_is_the_checked_in_text(self):
        with open(os.path.join(SOURCE_DIR, "tests/e2e/expected/help.txt"), "rb") as f:
            expected = f.read().split(b"\n", 1)[1]
        p = run(["--help"])
        self.assertEqual(p.returncode, 0)
        first, rest = p.stdout.split(b"\n", 1)
        self.assertTrue(first.startswith(b"Usage: ") and first.endswith(b" [OPTIONS] [FILTERS...]"), first)
        self.assertEqual(rest, expected)
        self.assertEqual(p.stderr, b"")

    def test_usage_errors(self):
        cases = [
            (["--help", "--bogus"], {}, "error: Unrecognized option: 'bogus'\n"),
            # Every character of an argument arrives, also where the system's narrow
            # command line would hold it in another code page (Windows).
            (["--\u00e9\u20ac\u2713"], {}, "error: Unrecognized option: '\u00e9\u20ac\u2713'\n"),
            (["-q", "--quiet"], {}, "error: Option 'quiet' given more than once\n"),
            (["--list=yes"], {}, "error: Option 'list' does not take an argument\n"),
            (["--test-threads"], {}, "error: Argument to option 'test-threads' missing\n"),
            (["--test-threads", "00"], {}, "error: argument for --test-threads must not be 0\n"),
            (["--color", "--list"], {}, "error: argument for --color must be auto, always, or never (was --list)\n"),
            (["-Z", "foo"], UNSTABLE, "error: Unrecognized option to `Z`\n"),
            (["-Z", "unstable-options", "--format", "json"], {},
             "error: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set\n"),
            (["--format", "json"], {},
             'error: The "json" format is only accepted with -Z unstable-options '
             "(which needs CORVANE_TEST_UNSTABLE set)\n"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args):
                p = run(args, env)
                self.assertEqual(p.returncode, 101)
                self.assertEqual(text(p.stderr), message)
                self.assertEqual(p.stdout, b"")

    def test_a_bad_setting_is_a_failure_of_the_main_thread(self):
        p = run(["--report-time", "-Z", "unstable-options"],
                {**UNSTABLE, "CORVANE_TEST_TIME_INTEGRATION": "500, 2000"})
        self.assertEqual(p.returncode, 101)
        self.assertEqual(p.stdout, b"")
        self.assertRegex(
            text(p.stderr),
            r"^\nthread 'main' \((\d+|unknown)\) failed at runner\\src\\[^:]+:\d+:\d+:\n"
            r"Duration value in variable CORVANE_TEST_TIME_INTEGRATION is expected to be a number, "
            r"but got  2000\nnote: set CORVANE_BACKTRACE=1 to show a backtrace\n$",
        )

    def test_filters_select_and_count_the_rest_as_filtered_out(self):
        cases = [
            (["rotation"], 2, 3),
            (["--exact", "rotation"], 0, 5),
            (["--exact", scenario("creates_file")], 1, 4),
            (["--skip", "rotation", "--skip", "mirror"], 2, 3),
            (["--ignored"], 0, 5),
            (["--", "--list"], 0, 5),
        ]
        for args, ran, filtered in cases:
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, 0, p.stderr)
                out = text(p.stdout)
                noun = "test" if ran == 1 else "tests"
                self.assertTrue(out.startswith(f"\nrunning {ran} {noun}\n"), out)
                m = SUMMARY.search(out)
                self.assertEqual((int(m.group(2)), int(m.group(6))), (ran, filtered), out)

    def test_bench_only_reports_everything_as_ignored(self):
        p = run(["--bench"])
        self.assertEqual(p.returncode, 0)
        self.assertIn("0 passed; 0 failed; 5 ignored; 0 measured; 0 filtered out", text(p.stdout))

    def test_the_same_shuffle_seed_gives_the_same_order(self):
        orders = []
        for _ in range(2):
            p = run(["-Z", "unstable-options", "--shuffle-seed", "1234", "--test-threads", "1"], UNSTABLE)
            self.assertEqual(p.returncode, 0, p.stderr)
            out = text(p.stdout)
            self.assertTrue(out.startswith("\nrunning 5 tests (shuffle seed: 1234)\n"), out)
            orders.append(re.findall(r"^test (\S+) \.\.\. ok$", out, re.M))
        self.assertEqual(orders[0], orders[1])
        self.assertEqual(sorted(orders[0]), sorted(names()))
        # The seed is used at all: this one happens not to give the registry order.
        self.assertNotEqual(orders[0], names())


class Listing(unittest.TestCase):
    def test_pretty_terse_and_junit_listings(self):
        entries = "".join(f"{n}: test\n" for n in names())
        for args, expected in [
            (["--list"], entries + "\n5 tests, 0 benchmarks\n"),
            (["--list", "--format", "terse"], entries),
            (["--list", "-Z", "unstable-options", "--format", "junit"], entries + "\n5 tests, 0 benchmarks\n"),
            (["--list", "nothing_matches"], "0 tests, 0 benchmarks\n"),
        ]:
            with self.subTest(args=args):
                p = run(args, UNSTABLE)
                self.assertEqual((p.returncode, text(p.stdout)), (0, expected))

    def test_json_listing_carries_the_true_source_positions(self):
        p, records = json_listing()
        self.assertEqual(p.returncode, 0)
        self.assertEqual(records[0], {"type": "suite", "event": "discovery"})
        self.assertEqual(records[-1], {"type": "suite", "event": "completed", "tests": 5,
                                       "benchmarks": 0, "total": 5, "ignored": 0})
        self.assertEqual(len(records), 7)
        listed = [r.get("name") for r in records[1:-1]]
        self.assertEqual(listed, sorted(set(listed)), "registry order is ascending by name")
        source_path = "crates\\app\\tests\\logging_tests.cpp"
        with open(os.path.join(SOURCE_DIR, *source_path.split("\\")), encoding="utf-8") as f:
            source = f.read().split("\n")
        for written, record in zip(text(p.stdout).splitlines()[1:-1], records[1:-1]):
            name, line = record.get("name"), record.get("start_line")
            with self.subTest(name=name):
                self.assertIsInstance(name, str)
                self.assertIsInstance(line, int)
                expected = {
                    "type": "test", "event": "discovered", "name": name, "ignore": False,
                    "ignore_message": "", "source_path": source_path,
                    "start_line": line, "start_col": 4, "end_line": line,
                    "end_col": 4 + len(name)}
                self.assertEqual(record, expected)
                self.assertEqual(written, json_line(expected))
                self.assertTrue(1 <= line <= len(source), line)
                # The name stands there from the start column, and nothing longer.
                there = source[line - 1]
                start, end = record["start_col"] - 1, record["end_col"] - 1
                self.assertEqual(there[start:end], name, there)
                self.assertIsNone(re.match(r"\w", there[end:]), there)


class MachineReports(unittest.TestCase):
    def test_json_run_is_twelve_records(self):
        p = run(["-Z", "unstable-options", "--format", "json"], UNSTABLE)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = text(p.stdout).split("\n")
        self.assertEqual(lines[-1], "")
        records = [json.loads(line) for line in lines[:-1]]
        self.assertEqual(len(records), 12)
        self.assertEqual(records[0], {"type": "suite", "event": "started", "test_count": 5})
        end = records[-1]
        self.assertIsInstance(end.pop("exec_time"), (int, float))
        self.assertEqual(end, {"type": "suite", "event": "ok", "passed": 5, "failed": 0,
                               "ignored": 0, "measured": 0, "filtered_out": 0})
        started = [r["name"] for r in records[1:-1] if r["event"] == "started"]
        done = [r for r in records[1:-1] if r["event"] == "ok"]
        self.assertEqual(sorted(started), sorted(names()))
        self.assertEqual(sorted(r["name"] for r in done), sorted(names()))
        for r in done:
            self.assertEqual(r, {"type": "test", "name": r["name"], "event": "ok"})
        self.assertTrue(lines[0].startswith('{ "type": "suite", "event": "started", "test_count": 5 }'))
        # Each scenario's two records as written, key order included; its start comes first.
        for name in names():
            with self.subTest(name=name):
                started = json_line({"type": "test", "event": "started", "name": name})
                result = json_line({"type": "test", "name": name, "event": "ok"})
                self.assertIn(started, lines)
                self.assertIn(result, lines)
                self.assertLess(lines.index(started), lines.index(result))

    def test_junit_run_is_valid_against_both_schemas(self):
        if shutil.which("xmllint") is None:
            self.fail("xmllint is not installed (package libxml2-utils)")
        published = os.path.join(SOURCE_DIR, "tests", "schema", "junit-10.xsd")
        self.assertTrue(os.path.isfile(published), f"the published schema is missing at {published}")
        strict = os.path.join(SOURCE_DIR, "tests", "schema", "junit-strict.xsd")
        p = run(["-Z", "unstable-options", "--format", "junit", "--show-output"], UNSTABLE)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count(b"\n"), 1)
        self.assertTrue(p.stdout.startswith(b'<?xml version="1.0" encoding="UTF-8"?><testsuites>'))
        with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
            f.write(p.stdout)
        try:
            for schema in (strict, published):
                check = subprocess.run(["xmllint", "--noout", "--schema", schema, f.name],
                                       capture_output=True)
                self.assertEqual(check.returncode, 0, check.stderr)
        finally:
            os.unlink(f.name)
        self.assertEqual(p.stdout.count(b'<testcase classname="integration" name="'), 5)
        self.assertIn(b"<system-out><![CDATA[console on]]>&#xA;<![CDATA[]]></system-out>", p.stdout)

    def test_logfile_warning_runs_into_the_first_record(self):
        scratch = Scratch()
        try:
            log = os.path.join(scratch.path, "run.log")
            arg = ("Z:" + log.replace("/", "\\")) if UNDER_WINE else log
            p = run(["-Z", "unstable-options", "--format", "json", "--logfile", arg], UNSTABLE, scratch)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(p.stdout.startswith(b'warning: `--logfile` is deprecated{ "type": "suite"'))
            with open(log, encoding="utf-8") as f:
                self.assertEqual(sorted(f.read().splitlines()), sorted(f"ok {n}" for n in names()))
            p = run(["--logfile", arg, "--list"], {}, scratch)
            self.assertTrue(p.stdout.startswith(f"warning: `--logfile` is deprecated{names()[0]}: test\n".encode()))
            with open(log, encoding="utf-8") as f:
                self.assertEqual(f.read(), "".join(f"test {n}\n" for n in names()))
        finally:
            scratch.remove()


def run_on_terminal(args, scratch=None):
    """Runs the program (under Wine too) with a pseudo-terminal as its standard streams; gives
    its exit status and everything the terminal received (line feeds as CR LF)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    own = scratch or Scratch()
    env.update(own.env())
    argv = command(args)
    for _ in range(2):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        out = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        status = os.waitstatus_to_exitcode(status)
        if not wine_failed_to_start(status, out):
            break
    if scratch is None:
        own.remove()
    return status, out


SGR = re.compile(rb"\x1b\[([0-9;]*)m")
OTHER_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|[\r\n]")


def coloured_runs(out):
    """The text shown in each colour, in order, from what a terminal received: (SGR parameters,
    text) for every run of text written while a colour other than the default was set."""
    runs = []
    colour = b""
    for piece in re.split(rb"(\x1b\[[0-9;]*m)", out):
        m = SGR.fullmatch(piece)
        if m:
            colour = b"" if m.group(1) in (b"", b"0") else m.group(1)
            continue
        shown = OTHER_CONTROL.sub(b"", piece)
        if colour and shown:
            runs.append((colour, shown))
    return runs


def run_measured(argv, env):
    """Runs `argv` with its output captured; gives the completed process and the peak of its
    resident memory in bytes (Linux counts it in KiB)."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    streams = {}

    def read(name, stream):
        with stream:
            streams[name] = stream.read()

    readers = [threading.Thread(target=read, args=(name, stream))
               for name, stream in (("out", proc.stdout), ("err", proc.stderr))]
    for reader in readers:
        reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    for reader in readers:
        reader.join(timeout=120)
    done = subprocess.CompletedProcess(argv, proc.returncode, streams.get("out", b""),
                                       streams.get("err", b""))
    return done, usage.ru_maxrss * 1024


class Backtraces(unittest.TestCase):
    """With CORVANE_BACKTRACE set, a failure notice is followed by the check's own frames;
    a program without symbols still shows the failure, with frames it cannot name."""

    def run_failing(self, program, extra_env=None, usage=None):
        """Runs `program` so that its first scenario fails, with backtraces on; gives the frames
        of its notice. With `usage` (a list), appends the peak memory of the run in bytes."""
        # A file where the scratch root belongs fails the first scenario at its fixture.
        scratch = Scratch()
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        env.update(scratch.env())
        env["CORVANE_BACKTRACE"] = "1"
        env.update(extra_env or {})
        try:
            os.makedirs(os.path.dirname(scratch.root()), exist_ok=True)
            open(scratch.root(), "w").close()
            p, peak = run_measured(EMULATOR + [program, "--exact", SCENARIO_FAILING_FIRST], env)
        finally:
            os.unlink(scratch.root())
            scratch.remove()
        if usage is not None:
            usage.append(peak)
        self.assertEqual(p.returncode, 101, p.stdout + p.stderr)
        out = text(p.stdout)
        notice = re.search(r"failed at crates\\app\\tests\\logging_tests\.cpp:\d+:\d+:\n"
                           r"operation that must succeed returned an error: [^\n]+\n"
                           r"((?:  \d+: [^\n]+\n)+)\n", out)
        self.assertTrue(notice, out)
        self.assertNotIn("note: set CORVANE_BACKTRACE", out)
        self.stderr = p.stderr
        return notice.group(1).splitlines()

    def test_frames_name_the_scenario_and_its_fixtures(self):
        frames = self.run_failing(PROGRAM)
        self.assertTrue(frames[0].startswith("  0: "), frames)
        # The runner's own frames are left out: the scenario's body is the last one.
        self.assertIn(SCENARIO_FAILING_FIRST, frames[-1])
        self.assertIn("fail_unexpected", "\n".join(frames))
        self.assertFalse([f for f in frames if "runner::" in f], frames)
        if not UNDER_WINE:
            # Linux reads the program's line tables; Wine's DbgHelp does too, less exactly.
            self.assertRegex(frames[-1], r" at crates\\app\\tests\\logging_tests\.cpp:\d+$")

    def test_a_program_without_symbols_still_shows_its_failure(self):
        strip = "x86_64-w64-mingw32-strip" if UNDER_WINE else "strip"
        if shutil.which(strip) is None:
            self.fail(f"{strip} is not installed (binutils)")
        scratch = tempfile.mkdtemp(prefix="corvane_e2e_strip_")
        try:
            stripped = os.path.join(scratch, os.path.basename(PROGRAM))
            subprocess.run([strip, "-o", stripped, PROGRAM], check=True, timeout=120)
            frames = self.run_failing(stripped)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        # Nothing names a function; each frame is a module and offset, or an address.
        for frame in frames:
            self.assertRegex(frame, r"^  \d+: (\S+\+0x[0-9a-f]+|0x[0-9a-f]+)$", frames)


    def test_without_dbghelp_the_symbol_table_names_the_frames(self):
        if not UNDER_WINE:
            self.skipTest("the COFF symbol table is the Windows program's")
        # As on Windows, whose DbgHelp reads none of GCC's line tables: each function with its
        # parameter types, from the program's own symbol table, and no file or line.
        frames = self.run_failing(PROGRAM, {"WINEDLLOVERRIDES": "dbghelp=d"})
        self.assertRegex(frames[-1], rf"^  \d+: \(anonymous namespace\)::{SCENARIO_FAILING_FIRST}\(\)$")
        self.assertIn("logging_tests::fail_unexpected(std::error_code const&, std::source_location)",
                      "\n".join(frames))
        self.assertFalse([f for f in frames if " at " in f], frames)

    def test_a_symbol_table_that_claims_50_million_symbols_costs_no_memory(self):
        if not UNDER_WINE:
            self.skipTest("the COFF symbol table is the Windows program's")
        folder = tempfile.mkdtemp(prefix="corvane_e2e_symbols_")
        try:
            damaged = os.path.join(folder, os.path.basename(PROGRAM))
            with open(PROGRAM, "rb") as f:
                image = bytearray(f.read())
            # NumberOfSymbols, in the file header after the "PE\0\0" that e_lfanew points to.
            nt = struct.unpack_from("<I", image, 0x3C)[0]
            self.assertEqual(image[nt:nt + 4], b"PE\0\0")
            struct.pack_into("<I", image, nt + 4 + 12, 50_000_000)
            with open(damaged, "wb") as f:
                f.write(image)
            usage = []
            frames = self.run_failing(damaged, {"WINEDLLOVERRIDES": "dbghelp=d"}, usage)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        # 18 bytes a record would be 900 MB; the header is not believed, and nothing is named.
        self.assertLess(usage[0], 300 * 2**20)
        for frame in frames:
            self.assertRegex(frame, r"^  \d+: (\S+\+0x[0-9a-f]+|0x[0-9a-f]+)$", frames)

    def test_a_dbghelp_beside_the_program_is_never_loaded(self):
        if not UNDER_WINE:
            self.skipTest("DbgHelp is the Windows program's")
        folder = tempfile.mkdtemp(prefix="corvane_e2e_planted_")
        try:
            program = os.path.join(folder, os.path.basename(PROGRAM))
            shutil.copy(PROGRAM, program)
            shutil.copy(PLANTED_DBGHELP, os.path.join(folder, "dbghelp.dll"))
            # Wine prefers its own DbgHelp to one beside the program; Windows takes a DLL from
            # the program's folder first, as Wine does with native DLLs preferred.
            frames = self.run_failing(program, {"WINEDLLOVERRIDES": "dbghelp=n,b"})
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertNotIn(b"planted dbghelp.dll loaded", self.stderr)
        # The system's DbgHelp described the frames: Wine's names their files.
        self.assertTrue([f for f in frames if " at crates\\app\\tests\\" in f], frames)


class WindowsImage(unittest.TestCase):
    """What the Windows program's file declares to the system that starts it."""

    def setUp(self):
        if not UNDER_WINE:
            self.skipTest("the Linux program is no PE image")

    def test_no_dbghelp_is_loaded_when_the_program_starts(self):
        p = subprocess.run([OBJDUMP, "-p", PROGRAM], capture_output=True, check=True, timeout=120)
        imports = [line.split(b":", 1)[1].strip().lower()
                   for line in p.stdout.splitlines() if line.strip().startswith(b"DLL Name:")]
        self.assertIn(b"kernel32.dll", imports)
        self.assertNotIn(b"dbghelp.dll", imports)
        # A console program has no windows: the window manager's library is none of its own.
        self.assertNotIn(b"user32.dll", imports)

    def test_the_manifest_declares_long_paths_and_the_supported_systems(self):
        manifest = ET.fromstring(pe_resource(PROGRAM, 24, 1))
        settings = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        aware = manifest.findall(f".//{settings}longPathAware")
        self.assertEqual([e.text for e in aware], ["true"])
        compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
        systems = {e.get("Id") for e in manifest.iter(f"{compatibility}supportedOS")}
        # Windows 10 and 11, 8.1 and 8.
        self.assertEqual(systems, {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"})


def pe_resource(path, type_id, name_id):
    """The bytes of resource `name_id` of type `type_id` (its first language) in a PE image."""
    with open(path, "rb") as f:
        data = f.read()
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, nt + 6)
    optional = nt + 24
    # The resource directory is the third data directory of a PE32+ optional header.
    resources = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    headers = [struct.unpack_from("<8xIIII", data, optional + optional_size + 40 * i)
               for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in headers:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"address {rva:#x} is in no section")

    base = offset(resources)

    def child(directory, ident=None):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if ident is None or key == ident:
                return target & 0x7FFFFFFF
        raise AssertionError(f"no resource entry {ident}")

    leaf = child(base + child(base + child(base, type_id), name_id))
    rva, size = struct.unpack_from("<II", data, base + leaf)
    return data[offset(rva):offset(rva) + size]


class Colour(unittest.TestCase):
    def assert_plain(self, status, out):
        """A whole report with its words, and not one escape byte."""
        self.assertEqual(status, 0, out)
        self.assertRegex(out, rb"\.\.\. ok\r?\n")
        self.assertIn(b"test result: ok. 5 passed", out)
        self.assertNotIn(b"\x1b", out)

    def test_auto_in_a_pipe_has_no_escape_bytes_and_always_has(self):
        for args, coloured in [([], False), (["--color", "always", "--test-threads", "1"], True),
                               (["--color", "never"], False)]:
            with self.subTest(args=args):
                p = run(args)
                if coloured:
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn(b"... \x1b[32mok\x1b[0m\n", p.stdout)
                    self.assertIn(b"test result: \x1b[32mok\x1b[0m. 5 passed", p.stdout)
                else:
                    self.assert_plain(p.returncode, p.stdout)

    def test_a_windows_console_shows_each_word_in_its_colour_and_nothing_else(self):
        if not UNDER_WINE:
            self.skipTest("a Windows console exists only under Wine here")
        # On a pseudo-terminal Wine makes a console, which colours by text attributes and
        # shows them as escape sequences of its own. The attributes set for a word must be
        # restored right after it: every coloured run is exactly one outcome word.
        green, red, yellow = b"32", b"31", b"33"
        status, out = run_on_terminal(["--test-threads", "1"])
        self.assertEqual(status, 0, out)
        runs = coloured_runs(out)
        self.assertGreaterEqual(runs.count((green, b"ok")), 6, out)
        self.assertEqual(set(runs), {(green, b"ok")}, out)
        # Terse marks stand side by side, with nothing uncoloured between them to show.
        status, out = run_on_terminal(["--format", "terse"])
        self.assertEqual(status, 0, out)
        runs = coloured_runs(out)
        self.assertEqual(b"".join(text for _, text in runs if text != b"ok"), b"." * 5, out)
        self.assertEqual({colour for colour, _ in runs}, {green}, out)
        # Every check ignored: the outcome words in yellow, the summary's in green.
        status, out = run_on_terminal(["--bench", "--test-threads", "1"])
        self.assertEqual(status, 0, out)
        runs = coloured_runs(out)
        self.assertEqual(runs.count((yellow, b"ignored")), 5, out)
        self.assertEqual(set(runs), {(yellow, b"ignored"), (green, b"ok")}, out)
        # A scratch root that is a file fails every scenario: red words alone.
        scratch = Scratch()
        try:
            open(scratch.root(), "w").close()
            status, out = run_on_terminal(["--test-threads", "1"], scratch)
        finally:
            os.unlink(scratch.root())
            scratch.remove()
        self.assertEqual(status, 101, out)
        runs = coloured_runs(out)
        self.assertGreaterEqual(runs.count((red, b"FAILED")), 6, out)
        self.assertEqual(set(runs), {(red, b"FAILED")}, out)

    def test_auto_on_a_terminal_colours(self):
        if UNDER_WINE:
            self.skipTest("under Wine a pseudo-terminal becomes a Wine console, which colours by "
                          "text attributes and writes cursor sequences of its own: these checks "
                          "of the report's own bytes do not apply")
        status, out = run_on_terminal(["--test-threads", "1"])
        self.assertEqual(status, 0, out)
        self.assertIn(b"\x1b[32mok\x1b[0m", out)
        # With capture off, auto never colours, though standard output is the same terminal;
        # the mirrored line shows that capture was off. Never does not colour it either.
        for args, mirrored in [(["--no-capture"], True), (["--color", "never"], False)]:
            with self.subTest(args=args):
                status, out = run_on_terminal(args + ["--test-threads", "1"])
                self.assert_plain(status, out)
                self.assertEqual(b"console on" in out, mirrored, out)


class LongPaths(unittest.TestCase):
    def test_a_temporary_directory_of_300_characters(self):
        # Windows takes a path beyond 260 characters only in its long form (\\?\), and its
        # own lookup of the temporary directory answers at most 261.
        # A folder of its own, so that what a run cut short left behind is in nobody's way.
        linux_base = tempfile.mkdtemp(prefix="corvane_e2e_long_",
                                      dir=wine_temp() if UNDER_WINE else None)
        windows_base = (wine_temp_windows().rstrip("\\") + "\\" + os.path.basename(linux_base)
                        if UNDER_WINE else "")
        separator = "\\" if UNDER_WINE else "/"
        deep = (windows_base or linux_base).rstrip(separator)
        segments = []
        while len(deep) + 1 + 20 < 300:
            segments.append("long_temp_directory")
            deep += separator + segments[-1]
        segments.append("t" * (300 - len(deep) - 1))
        deep += separator + segments[-1]
        self.assertEqual(len(deep), 300)
        linux_deep = os.path.join(linux_base, *segments)
        os.makedirs(linux_deep)
        try:
            if UNDER_WINE:
                # Wine takes TEMP from its own settings, not the Linux environment: cmd sets it.
                program = "Z:" + os.path.abspath(PROGRAM).replace("/", "\\")
                argv = EMULATOR + ["cmd", "/c", "set", f"TMP={deep}&&", "set", f"TEMP={deep}&&",
                                   program, "--test-threads", "1"]
                env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
            else:
                argv = command(["--test-threads", "1"])
                env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
                env["TMPDIR"] = deep
            p = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn(b"test result: ok. 5 passed; 0 failed", p.stdout)
            root = os.path.join(linux_deep, "corvane_logging_tests")
            self.assertEqual(len(os.listdir(root)), 6, os.listdir(root))
            self.assertTrue(os.path.isfile(os.path.join(root, "rotation_triggers", "corvane.log.1")))
        finally:
            shutil.rmtree(linux_base, ignore_errors=True)


# Every report format, by the options that pick it.
FORMATS = [
    ("pretty", [], {}),
    ("terse", ["--format", "terse"], {}),
    ("json", ["-Z", "unstable-options", "--format", "json"], UNSTABLE),
    ("junit", ["-Z", "unstable-options", "--format", "junit"], UNSTABLE),
]


class OutputErrors(unittest.TestCase):
    """Each fault of the output, for a run and a listing in every format: the io error
    message alone on standard error, status 101, and no death by a signal."""

    def cases(self):
        cases = [(name, args + (["--list"] if listing else []), env, listing)
                 for name, args, env in FORMATS for listing in (False, True)]
        print(f"\n  {self._testMethodName}: {len(cases)} cases, a run and a listing per format",
              end=" ", flush=True)
        return cases

    def assert_io_error(self, p, kind):
        # A negative status is the number of the signal that ended the process.
        self.assertGreaterEqual(p.returncode, 0, f"ended by signal {-p.returncode}")
        self.assertEqual(p.returncode, 101, p.stderr)
        self.assertRegex(text(p.stderr),
                         rf"^error: io error when listing tests: {kind}: .+ \(os error \d+\)\n$")

    def run_into(self, args, env, stdout, before=None):
        """Runs the program with standard output on `stdout`, and `before` called in the child
        just before it starts; says whether it started a scenario."""
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        scratch = Scratch()
        full_env.update(scratch.env())
        full_env.update(env)
        try:
            proc = subprocess.run(command(args), stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=subprocess.PIPE, env=full_env, preexec_fn=before,
                                  timeout=120)
            return proc, os.path.exists(scratch.root())
        finally:
            scratch.remove()

    def test_a_closed_pipe_is_an_io_error_not_a_signal(self):
        for name, args, env, listing in self.cases():
            with self.subTest(format=name, listing=listing):
                r, w = os.pipe()
                os.close(r)
                try:
                    proc, started = self.run_into(args, env, w)
                finally:
                    os.close(w)
                self.assert_io_error(proc, "broken pipe")
                # The first piece of the report fails, before any scenario starts.
                self.assertFalse(started)

    def test_a_full_device_is_an_io_error(self):
        # Under Wine too: the Windows build then sees its own "disk full" error.
        if not os.path.exists("/dev/full"):
            self.skipTest("/dev/full is a Linux device")
        for name, args, env, listing in self.cases():
            with self.subTest(format=name, listing=listing):
                with open("/dev/full", "wb") as full:
                    proc, started = self.run_into(args, env, full)
                self.assert_io_error(proc, "storage full")
                self.assertFalse(started)

    def test_a_standard_output_closed_at_start_is_an_io_error(self):
        # Windows (and Wine) keeps the missing handle, ERROR_INVALID_HANDLE; on POSIX the null
        # device stands in for it, read-only, so that no file takes its number, and takes no
        # write either (EBADF).
        code = 6 if UNDER_WINE else 9
        for name, args, env, listing in self.cases():
            with self.subTest(format=name, listing=listing):
                proc, started = self.run_into(args, env, None, before=lambda: os.close(1))
                self.assert_io_error(proc, "other")
                self.assertIn(f"(os error {code})", text(proc.stderr))
                self.assertFalse(started)

    def test_a_run_log_that_cannot_be_created_is_an_io_error(self):
        missing = "Z:\\nonexistent_corvane_dir\\run.log" if UNDER_WINE else "/nonexistent_corvane_dir/run.log"
        for name, args, env, listing in self.cases():
            with self.subTest(format=name, listing=listing):
                proc, started = self.run_into(args + ["--logfile", missing], env, subprocess.PIPE)
                self.assert_io_error(proc, "not found")
                # The warning comes first; nothing follows it, and nothing has run.
                self.assertEqual(proc.stdout, b"warning: `--logfile` is deprecated")
                self.assertFalse(started)


def configure():
    """Takes the options above from the command line; gives back the rest, for unittest."""
    global PROGRAM, EMULATOR, SOURCE_DIR, TEMP_DIR_PROBE, HOLD_PROBE, UNDER_WINE, PLANTED_DBGHELP
    global OBJDUMP
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--temp-dir-probe", required=True)
    parser.add_argument("--hold-probe", default="")
    parser.add_argument("--planted-dbghelp", default="")
    parser.add_argument("--objdump", default="")
    args, rest = parser.parse_known_args()
    PROGRAM = args.program
    EMULATOR = [args.emulator] if args.emulator else []
    SOURCE_DIR = args.source_dir
    TEMP_DIR_PROBE = args.temp_dir_probe
    HOLD_PROBE = args.hold_probe
    PLANTED_DBGHELP = args.planted_dbghelp
    OBJDUMP = args.objdump
    UNDER_WINE = bool(EMULATOR)
    return rest


def main():
    rest = configure()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
