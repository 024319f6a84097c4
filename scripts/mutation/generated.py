"""scripts/mutate.py --generate: the mutants made from the syntax tree of each build's
sources, run by the engine (engine.py)."""

import collections
import signal
import sys
import time
from dataclasses import dataclass

from . import engine, layout, model, select, sources, trees
from .engine import RunError, Stop


@dataclass
class Options:
    build: list
    ids: list
    layers: list
    operators: list
    since: str
    sample: int
    seed: int
    list_only: bool
    settings: engine.Settings


# ---- Making the mutants ---------------------------------------------------------------------


def generated(build, files, options, log):
    """The first copy of `build`, configured, and every mutant of the build's sources."""
    tree = trees.Tree(build, "1")
    tree.sync(files)
    tree.logs.mkdir(parents=True, exist_ok=True)
    if not tree.configure(log, again=True):
        raise RunError(f"the {build.name} tree does not configure; see {log.name}")
    product = [f for f in files if layout.is_product(f)]
    try:
        return sources.generate(build, tree.compile_commands(), tree.src, product,
                                options.settings.jobs)
    except sources.GenerateError as e:
        raise RunError(str(e)) from e


def print_counts(build, mutants):
    by_layer = collections.Counter(m.layer for m in mutants)
    by_op = collections.Counter(m.op for m in mutants)
    print(f"{build.name}: {len(mutants)} mutants; by layer: "
          + ", ".join(f"{k} {by_layer[k]}" for k in layout.LAYERS if by_layer[k]))
    print(f"{build.name}: by operator: "
          + ", ".join(f"{k} {by_op[k]}" for k in model.OPERATORS if by_op[k]))


def stale_records(equivalents, all_ids, names):
    """Recorded equivalents of these builds that no generated mutant has the id of."""
    return sorted(key for key in equivalents
                  if len(key.split()) > 1 and layout.build_of(key.split()[1]) in names
                  and key not in all_ids)


# ---- The command ----------------------------------------------------------------------------


def run_build(build, files, options, records, tally):
    layout.WORK.mkdir(parents=True, exist_ok=True)
    with open(layout.WORK / f"{build.name}-generate.log", "w", encoding="utf-8") as log:
        mutants = generated(build, files, options, log)
    print_counts(build, mutants)
    for key in stale_records(records, {m.id for m in mutants}, {build.name}):
        print(f"recorded in {layout.EQUIVALENTS.name}, but no mutant has this id now: {key}")
    try:
        chosen = select.choose(mutants, options.ids, options.layers, options.operators,
                               options.since, options.sample, options.seed)
    except select.SelectError as e:
        raise RunError(str(e)) from e
    if options.list_only:
        for m in chosen:
            print(f"{m.where}  {m.id}")
        print(f"{build.name}: {len(chosen)} mutants chosen")
        return
    print(f"{build.name}: {len(chosen)} of {len(mutants)} mutants chosen", flush=True)
    engine.run_build(build, chosen, files, options.settings, records, tally)


def main(options):
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, engine.on_signal)
    started = time.monotonic()
    tally = engine.Tally()
    try:
        records = select.load_equivalents()
        files = trees.repository_files()
        for name in options.build:
            run_build(layout.BUILDS[name], files, options, records, tally)
    except (KeyboardInterrupt, Stop) as e:
        print(f"\nstopped ({str(e) or 'interrupted'}); the repository's files were never "
              "changed, every copy is restored, and the journal keeps every finished result",
              file=sys.stderr)
        return 130
    except (RunError, select.SelectError) as e:
        print(e, file=sys.stderr)
        return 2
    if options.list_only:
        return 0
    engine.finish(tally, options.settings, started, layout.LAYERS)
    return 0 if tally.survivors == tally.total["error"] == 0 else 1
