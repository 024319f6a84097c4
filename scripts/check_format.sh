#!/usr/bin/env bash
# Checks that every C++ file of the repository (the product, its tests, benchmarks and fuzz
# targets) reads as clang-format 14 writes it with the repository's .clang-format, and fails
# naming the files that do not. Other versions of clang-format lay code out differently, so it
# asks for 14 by name.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check_format: FAILED: $format is not installed (Debian package clang-format-14)" >&2
  exit 1
fi
if ! files=$(git ls-files -- '*.cpp' '*.hpp' '*.inc'); then
  echo "check_format: FAILED: not a git checkout; the sources are the files git knows" >&2
  exit 1
fi

# One run over all of them; each file it would change is named in its diagnostics.
mapfile -t sources <<<"$files"
if report=$("$format" --dry-run --Werror "${sources[@]}" 2>&1); then
  echo "check_format: all ${#sources[@]} C++ files are formatted"
  exit 0
fi
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if [ -z "$unformatted" ]; then
  printf 'check_format: FAILED: %s did not run through:\n%s\n' "$format" \
    "$(head -n 20 <<<"$report")" >&2
  exit 1
fi
{
  echo "check_format: FAILED: clang-format 14 would change these files:"
  sed 's/^/  /' <<<"$unformatted"
  echo "format them with: $format -i" $unformatted
} >&2
exit 1
