#!/usr/bin/env bash
# Checks that the C++ sources are formatted and that every mutant still names its text, then
# builds and runs every test of the repository: the Linux build, the AddressSanitizer,
# ThreadSanitizer and clang builds, the Windows builds (GCC and clang) under Wine, and every
# fuzz target for a bounded time (FUZZ_SECONDS each, 60 by default). Installs what it lacks when it runs as root on Debian;
# otherwise it names what to install and stops. It never leaves a build out.
set -euo pipefail

cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# command-or-file to look for, and the Debian package that brings it
requirements=(
  "cmd:cmake cmake"
  "cmd:g++ g++"
  "cmd:python3 python3"
  "cmd:xmllint libxml2-utils"
  "cmd:strace strace"
  "file:/usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake libgtest-dev"
  "file:/usr/lib/x86_64-linux-gnu/libgmock.a libgmock-dev"
  "file:/usr/src/googletest/CMakeLists.txt googletest"
  "file:/usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake libbenchmark-dev"
  "cmd:x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64"
  "cmd:wine wine"
  "cmd:script bsdutils"
  "cmd:setpriv util-linux"
  "file:/usr/lib/wine/wine64 wine64"
  "cmd:clang++-19 clang-19"
  "cmd:clang-format-14 clang-format-14"
  "file:/usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-19-dev"
)

missing=()
for req in "${requirements[@]}"; do
  what=${req%% *}
  package=${req##* }
  case $what in
    cmd:*) command -v "${what#cmd:}" >/dev/null 2>&1 || missing+=("$package") ;;
    file:*) [ -e "${what#file:}" ] || missing+=("$package") ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing: ${missing[*]}" >&2
    echo "install them first, for example: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# Wine keeps its state in a prefix of the build tree, made on its first start.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}"
export WINEDEBUG=-all
export LANG="${LANG:-C.UTF-8}"
case "$LANG" in *UTF-8* | *utf8*) ;; *) export LANG=C.UTF-8 ;; esac

# The sources first: a file clang-format would change, or a mutant whose text has moved, fails
# the command in seconds, not after the builds.
echo "== formatting"
./scripts/check_format.sh
echo "== mutants.toml: every hand-written mutant still names text that occurs once; equivalents.toml reads"
python3 scripts/mutate.py --check

for preset in linux-debug linux-asan linux-tsan linux-clang windows windows-clang; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  # clang's objects and GCC's runtime hold the same type names in sections of different
  # sizes; the Windows linker warns of each, harmlessly, for every program it links.
  cmake --build --preset "$preset" -j "$jobs" 2>&1 |
    { grep -v "duplicate section .* has different size" || true; }
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== fuzz targets"
./fuzz/run.sh "${FUZZ_SECONDS:-60}"
echo "== all builds passed their tests"
