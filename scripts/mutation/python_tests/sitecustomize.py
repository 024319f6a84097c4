"""Put on PYTHONPATH by the mutation tool for the suites it judges mutants by: a Python test
program stops at its first failing test (a mutant is killed at the first, and the others would
only take time), and runs only the tests named in MUTATION_UNITTEST_CASES when that is set
(the second run of a failed program, to see the same tests fail again)."""

import os
import unittest

_main = unittest.main


def _judging_main(*args, **kwargs):
    kwargs.setdefault("failfast", True)
    cases = os.environ.get("MUTATION_UNITTEST_CASES", "").split()
    if cases and "argv" in kwargs:
        kwargs["argv"] = list(kwargs["argv"]) + cases
    return _main(*args, **kwargs)


unittest.main = _judging_main
