#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, address and undefined
# sanitizers) and runs each for a bounded time, all at once. Any crash,
# sanitizer report, leak, timeout or failed invariant fails the stage; the
# input that caused it is kept under build/fuzz/run/<target>/.
#   VXC_FUZZ_SECONDS  time per target (default 30)
#   VXC_FUZZ_JOBS     targets run at the same time (default: all)
# --check prints what is missing (clang, its libFuzzer runtime), one a line.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --check ]; then
  . tests/prereqs.sh
  need_command clang clang
  need_program "libFuzzer and the sanitizer runtimes" libclang-rt-dev clang++ \
    -fsanitize=fuzzer,address,undefined <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
  print_missing
  exit 0
fi

seconds=${VXC_FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${VXC_JOBS:-$(nproc 2>/dev/null || echo 2)}"

build=build/fuzz
run=$build/run
rm -rf "$run"
mkdir -p "$run"
mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
jobs=${VXC_FUZZ_JOBS:-${#targets[@]}}

fuzz_one() {
  local t=$1
  local seeds=fuzz/corpus/$t
  mkdir -p "$run/$t/corpus"
  [ -d "$seeds" ] || seeds=
  # New inputs go to the scratch corpus (first directory), never to the seeds.
  # Standard output is closed: the help and version words print there.
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$run/$t/" \
    "$run/$t/corpus" $seeds >"$run/$t.log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  fuzz_one "$t" &
  pids+=("$!")
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$t.log" | tail -1)
  findings=$(find "$run/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-28s executions %-10s status %s\n' "$t" "${execs:-?}" "$rc"
  if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "---- $t: finding (log $run/$t.log) ----" >&2
    grep -v '^ *#[0-9]' "$run/$t.log" | tail -40 >&2
  fi
done
exit "$failed"
