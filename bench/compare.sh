#!/usr/bin/env bash
# Compares vxpatchinst with the programs a user would otherwise reach for, on
# the same files in one run:
#   1. show on a 1 GiB random file against dd bs=8192, cat and grep -F (and
#      a program that only reads with 8192-byte reads, the floor for show)
#   2. show on a 1 GiB file of near-matches against grep -F
#   3. modify -force -nobackup against show
#   4. modify -force with its backup (fresh copy each run) against cp && sync
#   5. show on a 4 MiB file against cat (start-up cost)
#   6. peak resident memory of show on the 1 GiB and the 4 MiB file
# Every figure is the median of RUNS alternating runs after one warm-up run
# of each command. The last line holds all figures as key=value.
#
#   bash bench/compare.sh [--runs N] [--size SIZE] [--strict]
#
# --size sets the size of the large files (default 1G; e.g. 64M for a quick
# check of the script itself); --strict ends with status 1 when a target is
# missed. The fixtures live in a temporary folder under TMPDIR (or /tmp) and
# are removed at the end. Without VXC_PATCHINST, VXC_BENCH_FIXTURE and
# VXC_BENCH_RUN in the environment the script builds the bench preset first.
set -euo pipefail

runs=${BENCH_RUNS:-7}
size=1G
strict=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --strict) strict=1; shift ;;
    *) echo "usage: $0 [--runs N] [--size SIZE] [--strict]" >&2; exit 2 ;;
  esac
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "$0: --runs needs a positive number" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VXC_PATCHINST:-}" ] || [ -z "${VXC_BENCH_FIXTURE:-}" ] || [ -z "${VXC_BENCH_RUN:-}" ] ||
  [ -z "${VXC_BENCH_READ:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target vxpatchinst bench_fixture bench_run bench_read >/dev/null)
  VXC_PATCHINST=$root/build/bench/tool/vxpatchinst
  VXC_BENCH_FIXTURE=$root/build/bench/bench/bench_fixture
  VXC_BENCH_RUN=$root/build/bench/bench/bench_run
  VXC_BENCH_READ=$root/build/bench/bench/bench_read
fi
tool=$VXC_PATCHINST
fixture=$VXC_BENCH_FIXTURE
runner=$VXC_BENCH_RUN
reader=$VXC_BENCH_READ
for f in "$tool" "$fixture" "$runner" "$reader"; do
  [ -x "$f" ] || { echo "$0: $f is missing; build the bench preset" >&2; exit 1; }
done

to_bytes() {
  local n=${1%[KMG]}
  case $1 in
    *K) echo $((n << 10)) ;; *M) echo $((n << 20)) ;; *G) echo $((n << 30)) ;; *) echo "$n" ;;
  esac
}
big_bytes=$(to_bytes "$size")
small_size=4M

# Two large files, a working copy and its backup, and the small file.
base=${TMPDIR:-/tmp}
need_kib=$(((4 * big_bytes + (64 << 20)) / 1024))
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "$0: $base has $((free_kib / 1024)) MiB free, the fixtures need $((need_kib / 1024)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$base/vxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

big=$work/random.bin
near=$work/nearmatch.bin
small=$work/small.bin
copy=$work/copy.bin
port=5432
record=(bench "$port" vxadmin /opt/vx/bench /opt/vx/bench/daemon Y)
# The first 64 characters of the block's tail (slots 0051 and 0052).
needle=VORLAXEN_INSTALLER_REPLACE_0051_VORLAXEN_INSTALLER_REPLACE_0052_

echo "Building fixtures in $work ..."
"$fixture" random "$size" "$big"
"$fixture" nearmatch "$size" "$near"
"$fixture" random "$small_size" "$small"
for f in "$big" "$near" "$small"; do
  "$tool" -nobackup -install "$f" "${record[@]}"
done
# Flushed now, so that no later fsync pays for writing the fixtures.
sync "$big" "$near" "$small"

# measure NAME [runner options] -- COMMAND...: appends "seconds rss" of one
# sample to $work/NAME.txt.
measure() {
  local name=$1
  shift
  "$runner" "$@" >>"$work/$name.txt" || { echo "$0: $name failed" >&2; exit 1; }
}
warm() { "$runner" "$@" >/dev/null || { echo "$0: warm-up run failed: $*" >&2; exit 1; }; }
median() { # median of column $2 of file $1
  sort -g -k"$2","$2" "$work/$1.txt" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (b > 0 ? a / b : 0) }'; }
met_count=0
target_count=0
# check LABEL VALUE LIMIT: prints one comparison line against its target.
check() {
  local verdict
  target_count=$((target_count + 1))
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
    verdict=met
    met_count=$((met_count + 1))
  else
    verdict=MISSED
  fi
  printf '     %-34s %8s   (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
}
row() { printf '     %-34s %8.4f s\n' "$1" "$2"; }

show_big=(-o /dev/null -- "$tool" -show "$big")
dd_big=(-- dd "if=$big" of=/dev/null bs=8192 status=none)
cat_big=(-o /dev/null -- cat "$big")
read_big=(-- "$reader" "$big" 8192)
grep_big=(-o /dev/null -- env LC_ALL=C grep -caF "$needle" "$big")
show_near=(-o /dev/null -- "$tool" -show "$near")
grep_near=(-o /dev/null -- env LC_ALL=C grep -caF "$needle" "$near")
modify_big=(-- "$tool" -force -nobackup -port "$port" "$big")
modify_copy=(-- "$tool" -force -port "$port" "$copy")
cp_copy=(-- sh -c 'cp "$1" "$1.bak" && sync "$1.bak"' sh "$copy")
# The small file's runs are short: each sample is the mean of 20 runs.
show_small=(-n 20 -o /dev/null -- "$tool" -show "$small")
cat_small=(-n 20 -o /dev/null -- cat "$small")

fresh_copy() {
  rm -f "$copy" "$copy.orig" "$copy.bak"
  cp "$big" "$copy"
  sync "$copy"
}
# Both durable copies start alike: no backup beside the copy, and the file
# system's journal (with the discards of removed backups) written out.
settle() {
  rm -f "$copy.orig" "$copy.bak"
  sync -f "$work"
}
backup_by_tool() {
  settle
  measure "$1" "${modify_copy[@]}"
  [ -f "$copy.orig" ] || { echo "$0: modify made no backup" >&2; exit 1; }
}
backup_by_cp() {
  settle
  measure "$1" "${cp_copy[@]}"
}

echo "Warm-up ..."
for cmd in show_big dd_big cat_big read_big grep_big show_near grep_near modify_big show_small cat_small; do
  declare -n c=$cmd
  warm "${c[@]}"
  unset -n c
done
fresh_copy
backup_by_tool warm_modify_copy
backup_by_cp warm_cp_copy

echo "Measuring $runs alternating rounds ..."
for ((i = 1; i <= runs; i++)); do
  measure show_big "${show_big[@]}"
  measure dd_big "${dd_big[@]}"
  measure cat_big "${cat_big[@]}"
  measure read_big "${read_big[@]}"
  measure grep_big "${grep_big[@]}"
  measure show_near "${show_near[@]}"
  measure grep_near "${grep_near[@]}"
  measure modify_big "${modify_big[@]}"
  measure show_big3 "${show_big[@]}"
  fresh_copy
  if ((i % 2)); then
    backup_by_tool modify_copy
    backup_by_cp cp_copy
  else
    backup_by_cp cp_copy
    backup_by_tool modify_copy
  fi
  measure show_small "${show_small[@]}"
  measure cat_small "${cat_small[@]}"
  printf '  round %d of %d\n' "$i" "$runs"
done

declare -A t
for name in show_big dd_big cat_big read_big grep_big show_near grep_near modify_big show_big3 \
  modify_copy cp_copy show_small cat_small; do
  t[$name]=$(median "$name" 1)
done
rss_big=$(median show_big 2 | awk '{ printf "%d", $1 + 0.5 }')
rss_small=$(median show_small 2 | awk '{ printf "%d", $1 + 0.5 }')
rss_diff=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))

echo
echo "Medians of $runs runs (large files: $size, small file: $small_size)"
echo "  1. show on the random file"
row "vxpatchinst -show" "${t[show_big]}"
row "dd bs=8192" "${t[dd_big]}"
row "cat" "${t[cat_big]}"
row "grep -caF (64 characters)" "${t[grep_big]}"
row "8192-byte reads, nothing else" "${t[read_big]}"
r_dd=$(ratio "${t[show_big]}" "${t[dd_big]}")
r_grep=$(ratio "${t[show_big]}" "${t[grep_big]}")
r_cat=$(ratio "${t[show_big]}" "${t[cat_big]}")
check "show / dd" "$r_dd" 1.05
check "show / grep" "$r_grep" 1.1
check "show / cat" "$r_cat" 1.6
printf '     %-34s %8s   (the floor for 8192-byte reads: %s x cat, %s x grep)\n' "show / reads only" \
  "$(ratio "${t[show_big]}" "${t[read_big]}")" "$(ratio "${t[read_big]}" "${t[cat_big]}")" \
  "$(ratio "${t[read_big]}" "${t[grep_big]}")"
echo "  2. show on the near-match file"
row "vxpatchinst -show" "${t[show_near]}"
row "grep -caF (64 characters)" "${t[grep_near]}"
r_near=$(ratio "${t[show_near]}" "${t[grep_near]}")
check "show / grep" "$r_near" 20
echo "  3. modify without backup on the random file"
row "vxpatchinst -force -nobackup -port" "${t[modify_big]}"
row "vxpatchinst -show" "${t[show_big3]}"
r_modify=$(ratio "${t[modify_big]}" "${t[show_big3]}")
check "modify / show" "$r_modify" 1.1
echo "  4. modify with backup on a fresh copy"
row "vxpatchinst -force -port" "${t[modify_copy]}"
row "cp FILE FILE.bak && sync FILE.bak" "${t[cp_copy]}"
r_backup=$(ratio "${t[modify_copy]}" "${t[cp_copy]}")
check "modify / (cp && sync)" "$r_backup" 1.1
echo "  5. start-up on the $small_size file (mean of 20 runs per sample)"
row "vxpatchinst -show" "${t[show_small]}"
row "cat" "${t[cat_small]}"
r_small=$(ratio "${t[show_small]}" "${t[cat_small]}")
check "show / cat" "$r_small" 2
echo "  6. peak resident memory of show"
printf '     %-34s %8d KiB\n' "$size file" "$rss_big" "$small_size file" "$rss_small"
check "difference (KiB)" "$rss_diff" 1024
check "$size file (KiB)" "$rss_big" 4096
echo
echo "Targets met: $met_count of $target_count"
echo "runs=$runs size=$size show_s=${t[show_big]} dd_s=${t[dd_big]} cat_s=${t[cat_big]}" \
  "grep_s=${t[grep_big]} read8k_s=${t[read_big]} show_dd=$r_dd show_grep=$r_grep show_cat=$r_cat" \
  "near_show_s=${t[show_near]} near_grep_s=${t[grep_near]} near_show_grep=$r_near" \
  "modify_s=${t[modify_big]} modify_show_s=${t[show_big3]} modify_show=$r_modify" \
  "backup_s=${t[modify_copy]} cp_sync_s=${t[cp_copy]} backup_cp=$r_backup" \
  "small_show_s=${t[show_small]} small_cat_s=${t[cat_small]} small_show_cat=$r_small" \
  "rss_big_kib=$rss_big rss_small_kib=$rss_small targets_met=$met_count/$target_count"
if [ "$strict" = 1 ] && [ "$met_count" != "$target_count" ]; then exit 1; fi
