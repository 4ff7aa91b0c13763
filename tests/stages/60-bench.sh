#!/usr/bin/env bash
# Builds the bench preset and runs every microbenchmark briefly, then the
# comparison script on small files, so that neither can rot. It checks that
# each benchmark ran without an error and that every figure is a positive,
# finite number; the figures of so short a run say nothing about the
# targets, so none is judged here: bash bench/compare.sh does that.
# --check prints what is missing (Google Benchmark, perl), one a line.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --check ]; then
  . tests/prereqs.sh
  need_command perl perl
  need_program "Google Benchmark" libbenchmark-dev c++ -std=c++17 -lbenchmark_main -lbenchmark \
    -pthread <<'EOF'
#include <benchmark/benchmark.h>
static void BM_Nothing(benchmark::State& state) { for (auto _ : state) {} }
BENCHMARK(BM_Nothing);
EOF
  print_missing
  exit 0
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j "${VXC_JOBS:-$(nproc 2>/dev/null || echo 2)}"
log=$(mktemp -d "${TMPDIR:-/tmp}/vxc-bench.XXXXXX")
trap 'rm -rf "$log"' EXIT
fail() { echo "bench stage: $*" >&2; exit 1; }

# Each row of the CSV report: a name, at least one iteration, a positive
# time, and no error. The columns are found by their header names.
check_report() {
  awk -F, -v bench="$1" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    {
      n++
      name = $col["name"]; gsub(/"/, "", name)
      t = $col["real_time"] + 0
      if ($col["error_occurred"] == "true") { print bench ": " name ": " $col["error_message"]; bad++ }
      else if ($col["iterations"] + 0 < 1 || !(t > 0) || t == t + 1) {
        print bench ": " name ": iterations " $col["iterations"] ", time " $col["real_time"]; bad++
      } else {
        if (n == 1 || t < lo) lo = t
        if (n == 1 || t > hi) hi = t
        unit = $col["time_unit"]
      }
    }
    END {
      if (n == 0) { print bench ": no benchmark ran"; exit 1 }
      if (bad) exit 1
      printf "%-20s %3d benchmarks ran, real time %g to %g %s\n", bench, n, lo, hi, unit
    }' "$2"
}

found=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  name=$(basename "$b")
  "$b" --benchmark_min_time=0.01 --benchmark_format=csv >"$log/$name.csv" 2>"$log/$name.err" \
    || { cat "$log/$name.err" >&2; fail "$name exited with status $?"; }
  check_report "$name" "$log/$name.csv" || fail "$name reported a failed or empty benchmark"
done
[ "$found" = 1 ] || fail "no microbenchmarks were built"

# The comparison's last line holds every figure as key=value. A value that
# looks like a number must be a positive, finite one (an empty value is a
# row the script skipped, such as the XFS one without root); texts such as
# the file system's name, and the count of targets met, are not looked at.
[ -x build/bench/tool/vxpatchinst/vxpatchinst ] || fail "the bench preset built no vxpatchinst"
bash bench/compare.sh --size 16M --runs 1 >"$log/compare.out" 2>"$log/compare.err" \
  || { cat "$log/compare.out" "$log/compare.err" >&2; fail "bench/compare.sh failed"; }
tail -n 1 "$log/compare.out" | tr ' ' '\n' | awk -F= '
  NF < 2 { next }
  $1 == "targets_met" { next }
  $2 == "" { skipped = skipped " " $1; next }
  $2 ~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/ {
    figures++
    if (!($2 + 0 > 0)) { print "compare.sh: " $1 "=" $2 " is not a positive number"; bad++ }
    next
  }
  $2 ~ /^(-?inf|nan)/ { print "compare.sh: " $1 "=" $2; bad++ }
  END {
    if (figures == 0) { print "compare.sh: no figures on its last line"; exit 1 }
    if (bad) exit 1
    printf "compare.sh (16M files, 1 run): %d figures, all positive and finite", figures
    if (skipped != "") printf "; not measured:%s", skipped
    printf "\n"
  }' || { cat "$log/compare.out" >&2; fail "bench/compare.sh gave figures that make no sense"; }
# The product scan in short mode: every figure on its last line a positive,
# finite number (its targets judge nothing at this size).
bash bench/product_scan.sh --short --runs 1 >"$log/scan.out" 2>"$log/scan.err" \
  || { cat "$log/scan.out" "$log/scan.err" >&2; fail "bench/product_scan.sh failed"; }
tail -n 1 "$log/scan.out" | tr ' ' '\n' | awk -F= '
  NF < 2 || $1 == "targets_met" { next }
  { figures++ }
  !($2 ~ /^[0-9.]+([eE][-+]?[0-9]+)?$/ && $2 + 0 > 0) { print "product_scan.sh: " $1 "=" $2; bad++ }
  END {
    if (figures == 0) { print "product_scan.sh: no figures on its last line"; exit 1 }
    if (bad) exit 1
    printf "product_scan.sh (short, 1 run): %d figures, all positive and finite\n", figures
  }' || { cat "$log/scan.out" >&2; fail "bench/product_scan.sh gave figures that make no sense"; }
# The fleet stage's figures (hosts, forks, seconds, seconds per host; the
# module's and the tool's own time per host), when it ran.
fleet=build/fleet/figures.txt
if [ -f "$fleet" ]; then
  awk -F= '
    { v[$1] = substr($0, length($1) + 2) }
    END {
      printf "fleet (stage 55-fleet, %s): %s hosts, forks %s, hosts up in %s s, all steps %s s; CPU %s, %s cores, load %s\n",
        v["measured"], v["hosts"], v["forks"], v["hosts_up_seconds"], v["all_steps_seconds"],
        v["cpu"], v["cores"], v["loadavg"]
      n = split("present unchanged", plays, " ")
      for (i = 1; i <= n; i++) {
        p = plays[i]
        if (!((p "_play_seconds") in v)) continue
        printf "  play %-9s %6s s, %s s per host; each host'"'"'s task %s s, in it the module %s s, the tool %s s\n",
          p, v[p "_play_seconds"], v[p "_seconds_per_host"], v[p "_task_seconds_mean"],
          v[p "_module_seconds_mean"], v[p "_tool_seconds_mean"]
      }
    }' "$fleet"
else
  echo "fleet: no figures (stage 55-fleet did not run)"
fi
echo "bench stage: the benchmarks run (bash bench/compare.sh judges the targets)"
