"""The mutants found in each translation unit, kept between runs: a unit is parsed again only
when its arguments, a file it includes, or the generator itself changed. Product files are
compared by content (the copies are rewritten by every sync), others by size and time."""

import dataclasses
import hashlib
import json
from pathlib import Path

from .model import Mutant

# The generator's own code: a change to an operator makes every unit new.
GENERATOR = ("operators.py", "model.py", "sources.py", "unit_cache.py")
VERSION = hashlib.sha256(b"".join((Path(__file__).parent / name).read_bytes()
                                  for name in GENERATOR)).hexdigest()


def fingerprint(path, src_root):
    p = Path(path)
    try:
        if src_root in p.parents:
            return hashlib.sha256(p.read_bytes()).hexdigest()
        st = p.stat()
    except OSError:
        return None
    return f"{st.st_mtime_ns}:{st.st_size}"


def unit_key(rel, arguments):
    return hashlib.sha256(json.dumps([VERSION, rel, arguments]).encode("utf-8")).hexdigest()


class UnitCache:
    def __init__(self, path, src_root):
        self.path, self.src_root = path, src_root
        try:
            self.units = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            self.units = {}

    def get(self, rel, arguments):
        """The unit's (mutant, USR, function) triples, or None when it must be parsed."""
        entry = self.units.get(rel)
        if not entry or entry["key"] != unit_key(rel, arguments):
            return None
        if any(fingerprint(dep, self.src_root) != mark for dep, mark in entry["deps"].items()):
            return None
        return [(Mutant(**fields), usr, display) for fields, usr, display in entry["found"]]

    def put(self, rel, arguments, deps, found):
        kept = [f.name for f in dataclasses.fields(Mutant) if f.init]
        self.units[rel] = {
            "key": unit_key(rel, arguments),
            "deps": {dep: fingerprint(dep, self.src_root) for dep in deps},
            "found": [[{k: getattr(m, k) for k in kept}, usr, display]
                      for m, usr, display in found],
        }

    def save(self):
        self.path.write_text(json.dumps(self.units), encoding="utf-8")
