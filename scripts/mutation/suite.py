"""The whole CTest suite of a build tree, each test under its own time limit, ended at the
first failing test: the mutant is killed, and what the others would say changes nothing."""

import os
import queue
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from . import process

# The suite of a build never takes this long: each test stops at its own limit well before.
SUITE_LIMIT = 3600
# After the first failure, how long the failing test's output may take to reach the log.
OUTPUT_GRACE = 1.0

# "  3/15 Test  #3: platform_tests .......***Failed    0.05 sec"
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(\S.*?)\s+[\d.]+ sec\s*$")
# A GoogleTest case that failed, in the output CTest shows of a failed test:
# "[  FAILED  ] Suite.Case (3 ms)" (the summary repeats it without the time).
FAILED_CASE = re.compile(r"^\[  FAILED  \] ([\w/.]+)(?: \(\d+ ms\))?\s*$")
# A Python test that failed: "FAIL: test_x (__main__.Class.test_x)", or "ERROR: ...".
FAILED_PYTHON_TEST = re.compile(r"^(?:FAIL|ERROR): \w+ \(__main__\.(\w+\.\w+)\)")
# What makes a Python test program stop at its first failure, and run only named tests.
PYTHON_TESTS = Path(__file__).resolve().parent / "python_tests"


@dataclass
class Verdict:
    failed: str = ""   # the first test that failed, or empty
    timeout: bool = False  # it failed by running into its time limit
    error: str = ""    # the suite could not tell: a test not run, ctest itself failing
    cases: tuple = ()  # the GoogleTest cases that failed in it, where it names any
    python_cases: tuple = ()  # or the Python tests


def outcome(status):
    """'pass', 'fail' or 'not run' for the status word CTest gives a finished test."""
    status = status.removeprefix("***")
    if status == "Passed" or status.startswith(("Skipped", "Not Run (Disabled)")):
        return "pass"
    return "not run" if status.startswith("Not Run") else "fail"


def run(tree, test_jobs, log, stop_at_failure=True, only=None, regex=None, cases=(),
        python_cases=()):
    """Runs every test of the tree (or only the one named, or those whose names match
    `regex`, with the fixtures they need; of a GoogleTest program, only `cases`, of a Python
    one, only `python_cases`, where given); gives its Verdict. Stopped at the first failure,
    a Python test program also stops at its own first failing test."""
    command = ["ctest", "--test-dir", tree.bin, "-j", str(test_jobs), "--no-tests=error",
               "--output-on-failure"]
    if only is not None:
        command += ["-R", f"^{re.escape(only)}$"]
    elif regex is not None:
        command += ["-R", regex]
    if stop_at_failure:
        command.append("--stop-on-failure")
    env = dict(tree.env)
    if cases:
        # A filter given on the test's own command line still wins over this one.
        env["GTEST_FILTER"] = ":".join(cases)
    if python_cases:
        env["MUTATION_UNITTEST_CASES"] = " ".join(python_cases)
    if stop_at_failure:
        env["PYTHONPATH"] = os.pathsep.join(p for p in (str(PYTHON_TESTS),
                                                         env.get("PYTHONPATH")) if p)
    proc = process.start(command, log, env, ledger=tree.ledger, stdout=subprocess.PIPE,
                         text=True, errors="replace")
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(s) for s in proc.stdout] + [lines.put(None)],
                     daemon=True).start()
    verdict, deadline, ended = Verdict(), time.monotonic() + SUITE_LIMIT, False
    collecting = False
    try:
        while True:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                if not verdict.failed:
                    verdict.error = "the suite itself ran past its limit"
                break
            if line is None:
                ended = True
                break
            log.write(line)
            found = RESULT.match(line)
            # The failed test's output follows its result line, up to the next result.
            collecting = collecting and not found
            if collecting and (case := FAILED_CASE.match(line)):
                if case.group(1) not in verdict.cases:
                    verdict.cases += (case.group(1),)
            if collecting and (case := FAILED_PYTHON_TEST.match(line)):
                if case.group(1) not in verdict.python_cases:
                    verdict.python_cases += (case.group(1),)
            if not found or verdict.failed:
                continue
            name, status = found.groups()
            kind = outcome(status)
            if kind == "not run":
                verdict.error = f"{name} was not run ({status.removeprefix('***')})"
                break
            if kind == "fail":
                verdict.failed, verdict.timeout = name, "Timeout" in status
                collecting = True
                if stop_at_failure:
                    deadline = min(deadline, time.monotonic() + OUTPUT_GRACE)
        if ended:
            proc.wait()
    finally:
        process.finish(proc)
    if ended and not verdict.failed and not verdict.error and proc.returncode != 0:
        verdict.error = f"ctest ended with status {proc.returncode} and named no failed test"
    log.flush()
    return verdict


def fails_again(tree, verdict, log):
    """Whether the test that failed fails again when run alone (only its failed GoogleTest
    cases, where it named them): a test that passes then failed by chance (a slow start under
    load, say), not by the mutant."""
    named = " ".join(verdict.cases + verdict.python_cases)
    log.write(f"# again, alone: {verdict.failed} {named}\n")
    again = run(tree, 1, log, only=verdict.failed, cases=verdict.cases,
                python_cases=verdict.python_cases)
    return bool(again.failed) or bool(again.error)
