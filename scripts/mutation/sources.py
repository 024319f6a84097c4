"""The product's translation units as its build compiles them, parsed by libclang, and the
mutants the operators find in them."""

import json
import shlex
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from functools import lru_cache
from pathlib import Path

from . import layout, model
from .libclang import cindex, index, resource_dir
from .operators import Source, Walker
from .unit_cache import UnitCache

# Arguments that only tell the compiler where to put its output.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}


class GenerateError(Exception):
    pass


@lru_cache(maxsize=None)
def libstdcxx_dirs(compiler):
    """The C++ library headers the build's own compiler uses, so that libclang reads those and
    no other installation's (for mingw-w64, the posix-threads one)."""
    shown = subprocess.run([compiler, "-xc++", "-E", "-v", "-"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
    lines = shown.stderr.splitlines()
    try:
        first = lines.index("#include <...> search starts here:") + 1
        last = lines.index("End of search list.")
    except ValueError as e:
        raise GenerateError(f"{compiler} names no include folders") from e
    return tuple(d.strip() for d in lines[first:last] if "/c++" in d)


def clang_arguments(arguments):
    compiler, out, skip = arguments[0], [], False
    for a in arguments[1:]:
        if skip:
            skip = False
        elif a in DROP_WITH_VALUE:
            skip = True
        elif a not in DROP and not a.startswith("-Werror"):
            out.append(a)
    if "mingw32" in compiler:
        out.insert(0, "--target=x86_64-w64-mingw32")
    out += [f"-resource-dir={resource_dir()}", "-nostdinc++"]
    out += [f"-isystem{d}" for d in libstdcxx_dirs(compiler)]
    # Only errors matter here; the build's own compiler judges the warnings.
    return out + ["-w", "-ferror-limit=0"]


def product_units(db_path, src_root):
    """{file: arguments} for each product source the build compiles. A file built twice (the
    test-only builds with a fault hook or a renamed entry) is taken from the build with the
    fewest definitions: the program's own."""
    chosen = {}
    for entry in json.loads(db_path.read_text(encoding="utf-8")):
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        rel = relative(Path(entry["directory"]) / entry["file"], src_root)
        if rel is None or not layout.is_product(rel):
            continue
        defines = sum(1 for a in arguments if a.startswith("-D"))
        if rel not in chosen or defines < chosen[rel][0]:
            chosen[rel] = (defines, [a for a in arguments if a != entry["file"]])
    return {rel: args for rel, (_, args) in chosen.items()}


def relative(path, root):
    try:
        return Path(path).resolve().relative_to(root.resolve()).as_posix()
    except ValueError:
        return None


def parse_unit(task):
    """Runs in a pool's process: the mutants of one translation unit, with the function each
    lies in (its USR and its name with parameters, to tell overloads apart)."""
    rel, arguments, src_root, product_files = task
    tu = index().parse(str(src_root / rel), args=clang_arguments(arguments),
                       options=cindex.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    errors = [d for d in tu.diagnostics if d.severity >= cindex.Diagnostic.Error]
    if errors:
        shown = "\n  ".join(str(d) for d in errors[:5])
        raise GenerateError(f"libclang cannot parse {rel}:\n  {shown}")
    sources = {str(src_root / f): Source(f, (src_root / f).read_bytes()) for f in product_files}
    deps = [str(src_root / rel)] + [i.include.name for i in tu.get_includes()]
    return rel, deps, Walker(sources).walk(tu)


def generate(build, db_path, src_root, product_files, jobs):
    """Every mutant of `build` in the sources under `src_root` (a copy of the repository)."""
    units = product_units(db_path, src_root)
    if build.name == "windows":
        units = {rel: a for rel, a in units.items() if layout.build_of(rel) == "windows"}
    if not units:
        raise GenerateError(f"{db_path} names no product source of the {build.name} build")
    cache = UnitCache(layout.WORK / f"{build.name}-units.json", src_root)
    results = {rel: known for rel, a in units.items() if (known := cache.get(rel, a))}
    tasks = [(rel, a, src_root, product_files) for rel, a in sorted(units.items())
             if rel not in results]
    if tasks:
        with ProcessPoolExecutor(max_workers=max(1, min(jobs, len(tasks)))) as pool:
            for rel, deps, unit in pool.map(parse_unit, tasks):
                cache.put(rel, units[rel], deps, unit)
                results[rel] = unit
        cache.save()
    if build.name == "linux":
        warn_of_unparsed(cache, units, src_root, product_files)
    found, seen = [], set()
    for rel in sorted(results):
        for m, usr, display in results[rel]:
            where = (m.file, m.start, m.end, m.replacement)
            if m.build == build.name and where not in seen:
                seen.add(where)
                found.append((m, usr, display))
    return model.number_occurrences(tell_overloads_apart(found))


def warn_of_unparsed(cache, units, src_root, product_files):
    """Names the shared sources that no unit of the Linux build includes: no build would mutate
    them, unless they are rules of the Windows code alone (layout.WINDOWS_RULES)."""
    included = {relative(dep, src_root) for rel in units for dep in cache.units[rel]["deps"]}
    for rel in sorted(product_files):
        source = rel.endswith((".cpp", ".hpp", ".h"))
        if source and layout.build_of(rel) == "linux" and rel not in included:
            print(f"linux: no unit includes {rel}, so no build mutates it; if only the Windows "
                  "code uses it, name it in layout.WINDOWS_RULES", file=sys.stderr)


def tell_overloads_apart(found):
    """Gives the functions of one name in one file their parameters too."""
    usrs = {}
    for m, usr, _ in found:
        usrs.setdefault((m.file, m.scope), set()).add(usr)
    for m, usr, display in found:
        if len(usrs[(m.file, m.scope)]) > 1 and "(" in display:
            m.scope += display[display.index("("):]
    return [m for m, _, _ in found]
