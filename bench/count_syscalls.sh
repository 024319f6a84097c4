#!/bin/sh
# Counts the system calls of the logger's worked examples under strace and checks them
# exactly, in order and with their paths, against the file operations that the examples'
# table expects (tests/support/log_examples.hpp, printed by the probe). Each operation costs
# one system call: an existence or size query, and the creation of a directory that exists,
# one metadata query; an open, a rename, a deletion and a close one each; an append one
# write, or none for no bytes. Counts do not vary with load, unlike times.
#
# usage: count_syscalls.sh PATH_TO_syscall_probe [SCRATCH_DIR]
set -eu

probe=${1:?usage: count_syscalls.sh PATH_TO_syscall_probe [SCRATCH_DIR]}
scratch=${2:-${TMPDIR:-/tmp}/corvane_syscall_count.$$}

if ! command -v strace >/dev/null 2>&1; then
  echo "count_syscalls: FAILED: strace is not installed; the system-call count cannot be checked" >&2
  exit 1
fi

trace=$scratch.trace
listing=$scratch.listing
expected=$scratch.expected
measured=$scratch.measured
trap 'rm -rf "$scratch" "$trace" "$listing" "$expected" "$measured"' EXIT

if ! "$probe" list "$scratch" >"$listing"; then
  echo "count_syscalls: FAILED: the probe could not list its examples" >&2
  exit 1
fi

# The operations as system calls: "N class argument...", one per line.
awk '
  $1 == "case" { next }
  {
    n = $1; op = $2
    args = $0; sub(/^[^ ]+ [^ ]+ ?/, "", args)
    if (op == "exists" || op == "file_size" || op == "create_directories") class = "meta"
    else if (op == "open_append") class = "open"
    else if (op == "write_all") { if (args == "") next; class = "write" }
    else if (op == "close") class = "close"
    else if (op == "rename_replacing") class = "rename"
    else if (op == "remove_file") class = "unlink"
    else class = "unknown-operation-" op
    print n, class, args
  }' "$listing" >"$expected"

# A sanitized probe: LeakSanitizer cannot run under ptrace (the unit tests check leaks).
if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -qq -o "$trace" "$probe" run "$scratch"; then
  echo "count_syscalls: FAILED: the probe or strace failed" >&2
  exit 1
fi

# The calls between the markers of each example, as "N class quoted-argument...".
awk '
  function marker(line, what) {
    if (match(line, "probe-" what "-[0-9]+\"")) return substr(line, RSTART + 7 + length(what), RLENGTH - 8 - length(what))
    return ""
  }
  { line = $0; sub(/^[0-9]+ +/, "", line) }
  marker(line, "begin") != "" { n = marker(line, "begin"); next }
  marker(line, "end") != "" { n = ""; next }
  n == "" { next }
  {
    name = line; sub(/\(.*/, "", name)
    if (name ~ /^(stat|lstat|stat64|lstat64|newfstatat|fstatat64|statx)$/) class = "meta"
    else if (name ~ /^(open|openat|openat2|creat)$/) class = "open"
    else if (name ~ /^(write|writev|pwrite64)$/) class = "write"
    else if (name == "close") class = "close"
    else if (name ~ /^(rename|renameat|renameat2)$/) class = "rename"
    else if (name ~ /^(unlink|unlinkat)$/) class = "unlink"
    # Memory for paths: a sanitizer runtime may map pages here; that is not file work.
    else if (name ~ /^(mmap|munmap|mremap|madvise|mprotect|brk)$/) next
    else class = "other:" name
    args = ""
    rest = line
    while (match(rest, /"[^"]*"/)) {
      args = args (args == "" ? "" : " ") substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
    }
    print n, class, args
  }' "$trace" >"$measured"

# "meta=3 open=1 ..." for the lines of one example.
counts() {
  awk '{ n[$1]++ } END {
    printf "meta=%d open=%d write=%d close=%d rename=%d unlink=%d", n["meta"], n["open"], n["write"], n["close"], n["rename"], n["unlink"]
  }'
}

failures=0
cases=0
while read -r word n label; do
  [ "$word" = case ] || continue
  cases=$((cases + 1))
  want=$(awk -v n="$n" '$1 == n { $1 = ""; print }' "$expected")
  got=$(awk -v n="$n" '$1 == n { $1 = ""; print }' "$measured")
  if [ "$got" = "$want" ]; then
    echo "count_syscalls: ok: $label: $(printf '%s\n' "$want" | grep -c . || true) calls ($(printf '%s\n' "$want" | counts))"
  else
    echo "count_syscalls: FAILED: $label" >&2
    echo "  expected: $(printf '%s\n' "$want" | counts)" >&2
    printf '%s\n' "$want" | sed 's/^/    /' >&2
    echo "  measured: $(printf '%s\n' "$got" | counts)" >&2
    printf '%s\n' "$got" | sed 's/^/    /' >&2
    failures=$((failures + 1))
  fi
done <"$listing"

if [ "$cases" -eq 0 ]; then
  echo "count_syscalls: FAILED: the probe listed no example" >&2
  exit 1
fi
if [ "$failures" -ne 0 ]; then
  echo "count_syscalls: $failures of $cases example(s) FAILED" >&2
  exit 1
fi
