"""libclang's Python bindings (Debian's python3-clang-19), also for a python3 that is not the
system's own, whose packages then lie outside its search path."""

import re
import sys
from functools import lru_cache
from pathlib import Path

SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"

try:
    from clang import cindex
except ImportError:
    sys.path.append(SYSTEM_PACKAGES)
    try:
        from clang import cindex
    except ImportError as e:
        raise ImportError("the generator needs libclang's Python bindings: install "
                          "python3-clang-19") from e


def index():
    """A libclang index; fails with what to install when the library itself is missing."""
    try:
        return cindex.Index.create()
    except cindex.LibclangError as e:
        raise ImportError(f"libclang does not load ({e}): install libclang1-19") from e


@lru_cache(maxsize=None)
def resource_dir():
    """The folder of clang's own headers (stddef.h, x86intrin.h), which libclang cannot find
    by itself when it is loaded from the system's library folder: with no folder, the
    mingw-w64 target finds none of them."""
    library = Path(cindex.conf.get_filename()).name  # libclang-19.so
    major = re.search(r"-(\d+)", library)
    candidates = sorted(Path(f"/usr/lib/llvm-{major.group(1)}/lib/clang")
                        .glob("*/include/stddef.h")) if major else []
    if not candidates:
        raise ImportError(f"no folder of clang's own headers for {library}: install "
                          "libclang-common-19-dev")
    return str(candidates[-1].parent.parent)
