#!/bin/sh
# One command for the benchmarks of the check runner and of the whole program: builds what
# they need (Release, benchmarks on) and prints every figure and ratio. See bench/README.md.
#
# usage: bench/run_all.sh [--build-dir DIR] [--quick] [compare.py options...]
#
# Without --build-dir the linux-release preset is used (build/linux-release). --quick runs
# 1 000 and 10 000 entries with fewer rounds (about a minute instead of about ten).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=
quick=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir)
      build_dir=${2:?--build-dir needs a directory}
      shift 2
      ;;
    --quick)
      quick=1
      shift
      ;;
    *) break ;;
  esac
done

for tool in cmake g++ python3 strace cat; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_all: $tool is needed (strace: apt-get install strace)" >&2
    exit 1
  fi
done

targets="logging_tests runner_bench thread_floor gtest_peer empty_static empty_linked empty_bare process_timer"
jobs=$(nproc 2>/dev/null || echo 4)
if [ -z "$build_dir" ]; then
  build_dir=$root/build/linux-release
  (cd "$root" && cmake --preset linux-release >/dev/null &&
    cmake --build --preset linux-release --target $targets -j "$jobs" >/dev/null)
else
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCHMARKS=ON \
    -DCORVANE_WERROR=ON >/dev/null
  cmake --build "$build_dir" --target $targets -j "$jobs" >/dev/null
fi

# Options given after --quick come later, so they win.
if [ -n "$quick" ]; then
  set -- --counts 1000,10000 --rounds 2 --file-rounds 3 --start-rounds 100 "$@"
fi
exec python3 "$root/bench/runner/compare.py" --bin-dir "$build_dir/bench/runner" \
  --program "$build_dir/crates/app/tests/logging_tests" "$@"
