#!/usr/bin/env bash
# Builds the project and runs every test: the release build (warnings are
# errors), then the AddressSanitizer + UndefinedBehaviorSanitizer build,
# then the stages of tests/stages/ in name order. Run from anywhere; build
# trees go under build/.
#
# Before building anything it checks what each part needs from the machine
# and prints the plan. A part whose prerequisites are missing is skipped and
# named, at the start and again in the last lines; the result counts only
# what ran. Under CI (CI=true) a missing prerequisite fails the run at once.
#   VXC_JOBS  parallel build and test jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VXC_JOBS:-$(nproc 2>/dev/null || echo 2)}
export VXC_JOBS=$jobs
stage() { printf '\n==== %s ====\n' "$*"; }

# ---- prerequisites -----------------------------------------------------
. tests/prereqs.sh
need_command cmake cmake
need_command ninja ninja-build
need_command cc gcc
need_command c++ g++
if [ ${#missing[@]} -gt 0 ]; then
  echo "nothing can be built without:" >&2
  print_missing | sed 's/^/  /' >&2
  exit 1
fi

skipped=()  # "part: reason"
skip() { skipped+=("$1: missing $2"); }
# Parts inside the two builds, switched off at configure time.
missing=()
need_gtest
if [ ${#missing[@]} -gt 0 ]; then
  skip "unit, end-to-end and fault tests (GoogleTest programs)" "$(print_missing | paste -sd ';' | sed 's/;/; /g')"
  export VXC_UNIT_TESTS=OFF
else
  export VXC_UNIT_TESTS=ON
fi
missing=()
need_command pkg-config pkg-config
[ ${#missing[@]} -eq 0 ] || skip "install check (ctest InstallTree.*)" "${missing[*]}"
missing=()
need_command man man-db
[ ${#missing[@]} -eq 0 ] || skip "manual page rendering check (ctest Man.RendersWithoutWarnings)" \
  "${missing[*]}"
missing=()
need_command valgrind valgrind
[ ${#missing[@]} -eq 0 ] || skip "the guide's examples under valgrind (ctest Examples.*.UnderValgrind)" \
  "${missing[*]}"

# A stage that needs more than the compiler answers --check with its
# missing prerequisites, one a line (nothing when all is there).
stages=()
for s in tests/stages/*.sh; do
  [ -e "$s" ] || continue
  name=$(basename "$s" .sh)
  lack=
  if grep -q -- '--check' "$s"; then
    lack=$(bash "$s" --check) || { echo "$s --check failed" >&2; exit 1; }
  fi
  if [ -n "$lack" ]; then
    skip "stage $name" "$(paste -sd ';' <<<"$lack" | sed 's/;/; /g')"
  else
    stages+=("$s")
  fi
done

print_skipped() {
  local line
  for line in "${skipped[@]}"; do printf '  skipped: %s\n' "$line"; done
}
stage "plan"
echo "  run: builds and tests (release, asan)${stages[*]:+, }$(for s in "${stages[@]}"; do
  basename "$s" .sh; done | paste -sd ',' | sed 's/,/, /g')"
print_skipped
if [ ${#skipped[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
  echo "CI=true: every part must run; install what is missing (bash .ci/run does)" >&2
  exit 1
fi

current=
ran=()
finish() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    stage "FAILED: ${current:-before the first build} (status $rc)"
  elif [ ${#skipped[@]} -eq 0 ]; then
    stage "all tests passed"
  else
    stage "everything that ran passed; ${#skipped[@]} part(s) skipped"
  fi
  [ ${#ran[@]} -eq 0 ] || echo "  passed: ${ran[*]}"
  print_skipped
  exit "$rc"
}
trap finish EXIT

for preset in release asan; do
  current="build: $preset"
  stage "$current"
  cmake --preset "$preset" -DVXC_UNIT_TESTS="$VXC_UNIT_TESTS" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  current="tests: $preset"
  stage "$current"
  ctest --preset "$preset" -j "$jobs"
  ran+=("$preset")
done

for s in "${stages[@]}"; do
  current=$(basename "$s" .sh)
  stage "$current"
  bash "$s"
  ran+=("$current")
done
current=
