#!/usr/bin/env bash
# Builds the bench preset and runs every microbenchmark briefly, then the
# comparison script on small files, so that neither can rot. The figures of
# this short run mean nothing; the real comparison is bench/compare.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc 2>/dev/null || echo 2)"
found=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "--- $(basename "$b")"
  "$b" --benchmark_min_time=0.01
done
[ "$found" = 1 ] || { echo "no microbenchmarks were built" >&2; exit 1; }
if [ -x build/bench/tool/vxpatchinst ]; then
  bash bench/compare.sh --size 16M --runs 1
fi
