#!/usr/bin/env bash
# Builds the project and runs every test: the release build (warnings are
# errors), then the AddressSanitizer + UndefinedBehaviorSanitizer build.
# Run from anywhere; build trees go under build/.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n==== %s ====\n' "$*"; }

for preset in release asan; do
  stage "build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  stage "tests: $preset"
  ctest --preset "$preset" -j "$jobs"
done

# Further stages (fuzzing, benchmarks in short mode, documentation checks)
# live in tests/stages/ and run in name order.
if [ -d tests/stages ]; then
  for s in tests/stages/*.sh; do
    [ -e "$s" ] || continue
    stage "$(basename "$s" .sh)"
    bash "$s"
  done
fi
stage "all tests passed"
