#!/bin/sh
# Counts the instructions per call of each logger workload of logging_bench and of its two
# floors (the bare system calls; the same and the path value write_log_line returns), in user
# space, under callgrind. Counts, unlike times, do not vary with the load of the machine; the
# build to count is the optimised one (the linux-release preset).
#
# usage: count_instructions.sh PATH_TO_logging_bench [WORKLOAD...]
set -eu

bench=${1:?usage: count_instructions.sh PATH_TO_logging_bench [WORKLOAD...]}
shift
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "count_instructions: valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi
[ $# -gt 0 ] || set -- $("$bench" --count=list)

out=${TMPDIR:-/tmp}/corvane_instructions.$$
trap 'rm -f "$out" "$out.log"' EXIT

printf '%-26s %10s %10s %12s\n' workload logger floor floor+path
for workload in "$@"; do
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='*count_logger_calls*' --toggle-collect='*count_floor_calls*' \
    --toggle-collect='*count_floor_with_result_calls*' \
    "$bench" --count="$workload" >"$out.log" 2>&1; then
    echo "count_instructions: $workload failed:" >&2
    cat "$out.log" >&2
    exit 1
  fi
  calls=$(sed -n "s|^$workload: \([0-9]*\) calls a side$|\1|p" "$out.log")
  # The inclusive count of each counting function, over its calls.
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk -v calls="$calls" -v name="$workload" '
    function take(side) { v = $1; gsub(",", "", v); if (v + 0 > n[side]) n[side] = v + 0 }
    /count_logger_calls\(/ { take("logger") }
    /count_floor_calls\(/ { take("floor") }
    /count_floor_with_result_calls\(/ { take("path") }
    END {
      printf "%-26s %10.0f %10.0f %12.0f\n", name, n["logger"] / calls, n["floor"] / calls, n["path"] / calls
    }'
done
