#!/bin/sh
# Counts the system calls of single logger calls under strace and checks them exactly:
# a write_log_line that needs no rotation makes one metadata query of the directory, two of
# the active file, one open, two writes and one close; a rotate_logs makes one existence
# query per number it looks at plus one per source it finds, and only the renames and
# deletions the file set calls for. Counts do not vary with load, unlike times.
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
failures=0
trap 'rm -rf "$scratch" "$trace"' EXIT

# Runs the probe under strace and prints the calls between the markers as
# "class name first-path-argument", one per line.
traced_calls() {
  # A sanitized probe: LeakSanitizer cannot run under ptrace (the unit tests check leaks).
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$trace" "$probe" "$@"; then
    echo "count_syscalls: FAILED: the probe or strace failed for: $*" >&2
    exit 1
  fi
  awk '
    /probe-begin/ { inside = 1; next }
    /probe-end/   { inside = 0; next }
    !inside { next }
    {
      line = $0
      sub(/^[0-9]+ +/, "", line)
      name = line; sub(/\(.*/, "", name)
      path = ""
      if (match(line, /"[^"]*"/)) path = substr(line, RSTART + 1, RLENGTH - 2)
      if (name ~ /^(stat|lstat|stat64|lstat64|newfstatat|fstatat64|statx)$/) class = "meta"
      else if (name ~ /^(open|openat|openat2|creat)$/) class = "open"
      else if (name ~ /^(write|writev|pwrite64)$/) class = "write"
      else if (name == "close") class = "close"
      else if (name ~ /^(rename|renameat|renameat2)$/) class = "rename"
      else if (name ~ /^(unlink|unlinkat)$/) class = "unlink"
      # Memory for paths: a sanitizer runtime may map pages here; that is not file work.
      else if (name ~ /^(mmap|munmap|mremap|madvise|mprotect|brk)$/) next
      else class = "other"
      print class, name, path
    }' "$trace"
}

count() { printf '%s\n' "$calls" | awk -v c="$1" '$1 == c { n++ } END { print n + 0 }'; }

# check LABEL EXPECTED... with EXPECTED as class=count for meta open write close rename unlink.
check() {
  label=$1
  shift
  got="meta=$(count meta) open=$(count open) write=$(count write) close=$(count close)"
  got="$got rename=$(count rename) unlink=$(count unlink) other=$(count other)"
  want="$*"
  total=$(printf '%s\n' "$calls" | grep -c . || true)
  if [ "$got" = "$want" ]; then
    echo "count_syscalls: ok: $label: $total calls ($got)"
  else
    echo "count_syscalls: FAILED: $label" >&2
    echo "  expected: $want" >&2
    echo "  measured: $got" >&2
    printf '%s\n' "$calls" | sed 's/^/    /' >&2
    failures=$((failures + 1))
  fi
}

calls=$(traced_calls write "$scratch")
check "write_log_line without rotation" \
  meta=3 open=1 write=2 close=1 rename=0 unlink=0 other=0
paths=$(printf '%s\n' "$calls" | awk '$1 == "meta" { print $3 }' | tr '\n' ' ')
want_paths="$scratch $scratch/corvane.log $scratch/corvane.log "
if [ "$paths" != "$want_paths" ]; then
  echo "count_syscalls: FAILED: metadata queries of write_log_line: $paths" >&2
  failures=$((failures + 1))
fi

# rotate MAX_FILES RENAMES UNLINKS PRESENT...: existence queries are one per number looked at
# (sources max_files-1 down to 1, the active file, the overflow) plus one per present source.
rotate() {
  max_files=$1 renames=$2 unlinks=$3
  shift 3
  sources=0
  [ "$max_files" -ge 1 ] && sources=$((max_files - 1))
  present_sources=0
  for n in "$@"; do
    if [ "$n" -ge 1 ] && [ "$n" -le "$sources" ]; then present_sources=$((present_sources + 1)); fi
  done
  calls=$(traced_calls rotate "$scratch" "$max_files" "$@")
  check "rotate_logs max_files $max_files with $(echo "$*" | wc -w) files present" \
    meta=$((sources + 2 + present_sources)) open=0 write=0 close=0 \
    rename="$renames" unlink="$unlinks" other=0
}

rotate 3 3 1 0 1 2 3
rotate 3 2 0 0 1 3
rotate 3 2 1 0 2 3
rotate 3 1 0 1
rotate 0 1 1 0 1 2
rotate 1 1 1 0 1 2
rotate 10 10 2 0 1 2 3 4 5 6 7 8 9 10 11
rotate 100 1 0 0
rotate 100 0 0

if [ "$failures" -ne 0 ]; then
  echo "count_syscalls: $failures check(s) FAILED" >&2
  exit 1
fi
