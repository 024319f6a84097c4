#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 and libFuzzer in build/fuzz and runs each one for a
# bounded time over a copy of its seed corpus, all targets at once. Prints per target the
# number of executions and the result; exits non-zero when any target finds something (the
# input is kept in build/fuzz/findings/<target>/) or when the build fails.
#
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
#   SECONDS  run time of each target (default: $FUZZ_SECONDS, else 60)
#   TARGET   option_parser json_escape junit_cdata xml_attribute quoted_form (default: all)
# Environment: FUZZ_SECONDS as above; FUZZ_JOBS build jobs (default: nproc).
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
all_targets=(option_parser json_escape junit_cdata xml_attribute quoted_form)

seconds=${FUZZ_SECONDS:-60}
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz/run.sh: the run time must be a positive number of seconds, not '$seconds'" >&2
  exit 2
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " == *" $t "* ]]; then
    echo "fuzz/run.sh: unknown target '$t' (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

build=$root/build/fuzz
mkdir -p "$build"

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
if ! command -v clang++-19 >/dev/null 2>&1; then
  missing+=(clang-19 libclang-rt-19-dev)
else
  # Linking a trivial target is the one sure test that the fuzzer and sanitizer runtimes exist.
  probe=$build/runtime-probe
  source='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
  if ! echo "$source" | clang++-19 -x c++ -fsanitize=fuzzer,address,undefined -o "$probe" - \
    >"$probe.log" 2>&1; then
    missing+=(libclang-rt-19-dev)
  fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz/run.sh: clang++-19 with the libFuzzer runtime is needed; missing: ${missing[*]}" >&2
  echo "install the Debian packages: sudo apt-get install clang-19 libclang-rt-19-dev" >&2
  exit 1
fi

echo "== fuzz: configuring and building in build/fuzz"
cmake --preset fuzz >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

work=$build/work
findings=$build/findings

echo "== fuzz: running ${targets[*]} for ${seconds} s each"
pids=()
for t in "${targets[@]}"; do
  rm -rf "${work:?}/$t" "${findings:?}/$t"
  mkdir -p "$work/$t/corpus" "$findings/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/corpus/"
  dict=$root/fuzz/dict/$t.dict
  [ -f "$dict" ] || dict=$root/fuzz/dict/text.dict
  (
    cd "$work/$t"
    exec "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -dict="$dict" \
      -artifact_prefix="$findings/$t/" corpus >"$work/$t/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -n 1)
  kept=$(find "$findings/$t" -type f | wc -l)
  if [ "$status" -eq 0 ] && [ "$kept" -eq 0 ]; then
    printf '%-14s %12s executions  ok\n' "$t" "${runs:-?}"
  else
    failed=1
    printf '%-14s %12s executions  FINDING (exit %s), input in %s, log %s\n' \
      "$t" "${runs:-?}" "$status" "build/fuzz/findings/$t/" "build/fuzz/work/$t/log"
    grep -E '^property broken|^  (got|want):|^SUMMARY|ERROR:' "$work/$t/log" | head -n 8 || true
  fi
done
exit "$failed"
