#!/usr/bin/env python3
"""Plants faults in the product one at a time and runs the tests against each: the
hand-written mutants of scripts/mutants.toml, or (--generate) mutants made from the syntax
tree of the product's sources.

usage: scripts/mutate.py [--list | --check] [--layer LAYER]... [--build linux|windows]
                         [--jobs N] [--trees N] [--test-jobs N] [--run-equivalent]
                         [--no-baseline] [--no-coverage] [--fresh] [ID...]
       scripts/mutate.py --generate [--list] [--build linux|windows] [--layer LAYER]...
                         [--operator OP]... [--since REF] [--sample N [--seed S]]
                         [--jobs N] [--trees N] [--test-jobs N] [--no-baseline]
                         [--no-coverage] [--fresh] [ID...]

Both kinds run the same way. Each mutant is planted in a copy of the repository under
build/mutation/ (never in the repository's own files), that copy's build tree is rebuilt
incrementally and its tests run, every test under its own time limit, until the first
failure: the whole CTest suite for a generated mutant, the entry's own tests (a CTest regex)
for a hand-written one. Several copies run at once. Mutants on lines that no test runs (from
a coverage build) are reported as not run by any test, and counted among the survivors. Each
finished result goes into a journal (build/mutation/BUILD-journal.jsonl), so that a run cut
off resumes where it stopped; a change to the mutant or to any file but this tool's runs it
again.
--check only checks the hand-written list against the files, and reads the record of the
generated mutants that must survive.

Generated mutants: the operators of scripts/mutation/operators.py run over libclang's syntax
tree of every product source, as the build's compile_commands.json compiles it.

One line per mutant says what became of it; a table counts them per build and layer, and the
last lines count the killed and the survivors. The exit status is 0 when no mutant survived
or went unreached, no recorded one was killed, and (hand-written) every one built. IDs are
glob patterns. Standard library only, and libclang's Python bindings (python3-clang-19) for
--generate.
"""

import argparse
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# No compiled modules beside the sources: the copies of the repository would hold them too.
sys.dont_write_bytecode = True

from mutation import hand, hand_list, layout  # noqa: E402


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ids", nargs="*", metavar="ID", help="mutants to run (glob patterns)")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--check", action="store_true",
                        help="check that the hand-written list is well formed and that every "
                             "mutant's text occurs once in its file, and that the record of "
                             "equivalents reads, and stop")
    parser.add_argument("--layer", action="append",
                        choices=sorted(set(hand_list.LAYERS) | set(layout.LAYERS)),
                        help="only this layer")
    parser.add_argument("--build", choices=sorted(layout.BUILDS), help="only this build")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                        help="build jobs in all (8, or fewer processors)")
    parser.add_argument("--run-equivalent", action="store_true",
                        help="hand-written: run the equivalent mutants too, which must survive")
    parser.add_argument("--no-baseline", action="store_true",
                        help="skip the check that the unmutated build passes its tests")
    parser.add_argument("--trees", type=int, metavar="N",
                        help="copies of the repository run at once (jobs / 2, at least 1)")
    parser.add_argument("--test-jobs", type=int, default=16, metavar="N",
                        help="tests run at once in each copy (16)")
    parser.add_argument("--no-coverage", action="store_true",
                        help="run mutants on lines no test runs too, instead of naming them")
    parser.add_argument("--fresh", action="store_true",
                        help="run every mutant again, whatever the journal holds")
    generate = parser.add_argument_group("generated mutants")
    generate.add_argument("--generate", action="store_true",
                          help="mutants made from the syntax tree instead of the list")
    generate.add_argument("--operator", action="append", help="only this operator")
    generate.add_argument("--since", metavar="REF",
                          help="only mutants on lines changed since commit REF")
    generate.add_argument("--sample", type=int, metavar="N",
                          help="a random sample of N mutants of each build")
    generate.add_argument("--seed", type=int, default=0, help="the sample's seed (0)")
    args = parser.parse_args()
    generated_only = [o for o, v in (("--operator", args.operator), ("--since", args.since),
                                     ("--sample", args.sample)) if v]
    if not args.generate and generated_only:
        parser.error(f"{', '.join(generated_only)}: only with --generate")
    if args.generate and (args.check or args.run_equivalent):
        parser.error("--check and --run-equivalent are for the hand-written list")
    if args.operator:
        from mutation import model
        if unknown := [o for o in args.operator if o not in model.OPERATORS]:
            parser.error(f"unknown operator {', '.join(unknown)}; the operators are "
                         + ", ".join(model.OPERATORS))
    if any(n is not None and n < 1 for n in (args.sample, args.jobs, args.trees,
                                              args.test_jobs)):
        parser.error("--sample, --jobs, --trees and --test-jobs take a positive number")
    return args


def main():
    args = arguments()
    from mutation import engine
    settings = engine.Settings(jobs=args.jobs, trees=args.trees or max(1, args.jobs // 2),
                               test_jobs=args.test_jobs, baseline=not args.no_baseline,
                               coverage=not args.no_coverage, fresh=args.fresh)
    if not args.generate:
        return hand.main(args, settings)
    try:
        from mutation import generated
    except ImportError as e:
        print(f"mutate.py: {e}", file=sys.stderr)
        return 2
    if args.list:
        # A reader such as head may stop early; that ends the listing, not with a traceback.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    return generated.main(generated.Options(
        build=[args.build] if args.build else sorted(layout.BUILDS), ids=args.ids,
        layers=args.layer or [], operators=args.operator or [], since=args.since,
        sample=args.sample, seed=args.seed, list_only=args.list, settings=settings))


if __name__ == "__main__":
    sys.exit(main())
