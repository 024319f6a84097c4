#!/usr/bin/env bash
# Builds the check program (release, nothing but g++ and cmake needed) and runs it with the
# arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target logging_tests >/dev/null
exec build/release/crates/app/tests/logging_tests "$@"
