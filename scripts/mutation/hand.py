"""The hand-written mutants of scripts/mutants.toml, run by the engine (engine.py) as the
generated ones are: each planted in a copy of the repository, never in its own files, and
judged by its entry's own tests."""

import signal
import sys
import time

from . import engine, layout, trees
from .engine import RunError, Stop
from .hand_list import LAYERS, ListError, check_list, load_mutants, print_list, select


def main(args, settings):
    """Runs the hand-written list as `args` (mutate.py's options) select."""
    if args.check:
        return check_list()
    try:
        mutants = select(load_mutants(), args)
    except ListError as e:
        print(f"mutants.toml: {e}", file=sys.stderr)
        return 2
    if args.list:
        # A reader such as head may stop early; that ends the listing, not with a traceback.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        print_list(mutants)
        return 0

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, engine.on_signal)
    started = time.monotonic()
    tally = engine.Tally()
    records = {m.id: m.record() for m in mutants if m.equivalent}
    # An entry that must survive is run only on request; then it must survive.
    not_run = set() if args.run_equivalent else set(records)
    try:
        files = trees.repository_files()
        for name, build in layout.BUILDS.items():
            own = [m for m in mutants if m.build == name]
            if own:
                engine.run_build(build, own, files, settings, records, tally, not_run)
    except (KeyboardInterrupt, Stop) as e:
        print(f"\nstopped ({str(e) or 'interrupted'}); the repository's files were never "
              "changed, every copy is restored, and the journal keeps every finished result",
              file=sys.stderr)
        return 130
    except RunError as e:
        print(e, file=sys.stderr)
        return 2
    engine.finish(tally, settings, started, LAYERS)
    # A slip that does not compile is no slip a developer could ship: its entry is wrong.
    clean = tally.survivors == tally.total["error"] == tally.total["did not build"] == 0
    return 0 if clean else 1
