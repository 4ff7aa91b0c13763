#!/usr/bin/env bash
# Compares vxpatchinst with the programs a user would otherwise reach for, on
# the same files in one run (the first line names the CPU and the kernel):
#   1. show on a 1 GiB random file against cat, grep -F and ripgrep, with dd
#      bs=8192, a program that only reads (with the search's read size) and
#      the floor of any search of a cached file (mmap and memmem of the
#      whole tail) for reference
#   2. show on a GiB of real program files (copies of the largest ELF files
#      under /usr and /opt, a block appended) against the same
#   2b. show on a GiB of each content family (zeros; runs of V, _ and 0; the
#      tail's first slot repeated; its first 64 characters repeated; the
#      whole tail less its last byte repeated; the tail with one byte
#      changed, at every 97th position; near-matches) against cat, grep -F
#      and ripgrep
#   3. modify -force -nobackup against show and cat
#   4. modify -force with its backup (fresh copy each run) against cp && sync
#   5. show and modify -nobackup against the whole-file approach (a script
#      that reads the file at once, finds the block's tail, writes the
#      record into memory and the whole file back): time and peak memory
#   6. show on a 4 MiB file against cat (start-up cost)
#   7. peak resident memory of show on the 1 GiB and the 4 MiB file
#   8. as root, on a loop-mounted XFS image (blocks shared by the backup):
#      modify with its backup against modify -nobackup
#   9. as root, with a cold page cache (sync and drop_caches before each run
#      of each command), show on the real program files against cat, grep
#      and ripgrep
# Every figure is the median of RUNS alternating runs after one warm-up run
# of each command. The last line holds all figures as key=value.
#
#   bash bench/compare.sh [--runs N] [--size SIZE] [--strict]
#
# --size sets the size of the large files (default 1G; e.g. 64M for a quick
# check of the script itself); --strict ends with status 1 when a target is
# missed. Without ripgrep (rg) its rows are skipped. The fixtures live in a temporary folder under TMPDIR (or /tmp) and
# are removed at the end. Without VXC_PATCHINST, VXC_BENCH_FIXTURE,
# VXC_BENCH_RUN, VXC_BENCH_READ and VXC_BENCH_MMAP in the environment the
# script builds the bench preset first.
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
  [ -z "${VXC_BENCH_READ:-}" ] || [ -z "${VXC_BENCH_MMAP:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target vxpatchinst bench_fixture bench_run bench_read \
      bench_mmap >/dev/null)
  VXC_PATCHINST=$root/build/bench/tool/vxpatchinst/vxpatchinst
  VXC_BENCH_FIXTURE=$root/build/bench/bench/bench_fixture
  VXC_BENCH_RUN=$root/build/bench/bench/bench_run
  VXC_BENCH_READ=$root/build/bench/bench/bench_read
  VXC_BENCH_MMAP=$root/build/bench/bench/bench_mmap
fi
tool=$VXC_PATCHINST
fixture=$VXC_BENCH_FIXTURE
runner=$VXC_BENCH_RUN
reader=$VXC_BENCH_READ
mapper=$VXC_BENCH_MMAP
peer=$root/bench/wholefile.pl
# The bytes per read of the search (tool/engine/search.h), for the read-only row.
read_size=$(sed -n 's/^inline constexpr int kSearchReadSize = \([0-9* ]*\);.*/\1/p' \
  "$root/tool/engine/search.h")
read_size=$((${read_size:-8192}))
command -v perl >/dev/null || { echo "$0: the whole-file peer needs perl" >&2; exit 1; }
for f in "$tool" "$fixture" "$runner" "$reader" "$mapper"; do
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

# Two large files, a working copy and its backup, and the small file; as
# root also an XFS image that holds one more large file.
base=${TMPDIR:-/tmp}
xfs_wanted=0
if [ "$(id -u)" = 0 ] && command -v mkfs.xfs >/dev/null 2>&1; then xfs_wanted=1; fi
families=(zeros runs-V runs-_ runs-0 slot head64 tailcut tail97 nearmatch)
need_kib=$((((5 + ${#families[@]} + xfs_wanted) * big_bytes + (64 << 20) + xfs_wanted * (160 << 20)) / 1024))
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "$0: $base has $((free_kib / 1024)) MiB free, the fixtures need $((need_kib / 1024)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$base/vxbench.XXXXXX")
xfs_mnt=
cleanup() {
  if [ -n "$xfs_mnt" ]; then umount "$xfs_mnt" 2>/dev/null || umount -l "$xfs_mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

big=$work/random.bin
near=$work/fam-nearmatch.bin
progs=$work/programs.bin
small=$work/small.bin
copy=$work/copy.bin
port=5432
record=(bench "$port" vxadmin /opt/vx/bench /opt/vx/bench/daemon Y)
# The first 64 characters of the block's tail (slots 0051 and 0052).
needle=VORLAXEN_INSTALLER_REPLACE_0051_VORLAXEN_INSTALLER_REPLACE_0052_
# The whole tail (5599 characters), which the tool searches for.
tail_text=
for ((s = 81; s < 256; s++)); do
  printf -v slot 'VORLAXEN_INSTALLER_REPLACE_%04x_' "$s"
  tail_text+=$slot
done
tail_text=${tail_text%_}
rg=$(command -v rg || true)
# The largest ELF files of the machine, for a file of real program bytes.
program_files=()
while read -r _ path; do
  magic=$(head -c 4 "$path" 2>/dev/null | od -An -c | tr -d ' ')
  if [ "$magic" = 177ELF ]; then program_files+=("$path"); fi
  if [ ${#program_files[@]} -ge 32 ]; then break; fi
done < <(find /usr /opt -xdev -type f -size +256k -printf '%s %p\n' 2>/dev/null | sort -rn | head -500)

cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
echo "CPU: ${cpu:-unknown} ($(nproc) cores), kernel $(uname -r)"
echo "Building fixtures in $work ..."
"$fixture" random "$size" "$big"
"$fixture" random "$small_size" "$small"
for k in "${families[@]}"; do "$fixture" "$k" "$size" "$work/fam-$k.bin"; done
if [ ${#program_files[@]} -gt 0 ]; then
  "$fixture" programs "$size" "$progs" "${program_files[@]}"
else
  echo "no ELF files found under /usr and /opt: the program-file rows use random bytes"
  cp "$big" "$progs"
fi
family_files=()
for k in "${families[@]}"; do family_files+=("$work/fam-$k.bin"); done
for f in "$big" "$small" "$progs" "${family_files[@]}"; do
  "$tool" -nobackup -install "$f" "${record[@]}"
done
# The XFS image: twice the large file's size (sparse), reflink on.
xfs_why="not root, or mkfs.xfs (xfsprogs) missing"
if [ "$xfs_wanted" = 1 ]; then
  xfs_why="the XFS image cannot be made or loop-mounted here"
  truncate -s $((2 * big_bytes + (512 << 20))) "$work/xfs.img"
  mkdir "$work/xfs"
  if mkfs.xfs -q -m reflink=1 "$work/xfs.img" 2>/dev/null &&
    mount -t xfs -o loop "$work/xfs.img" "$work/xfs" 2>/dev/null; then
    xfs_mnt=$work/xfs
    cp "$big" "$xfs_mnt/random.bin"
    xfs_why=
  fi
fi
xfs_file=$xfs_mnt/random.bin
# Flushed now, so that no later fsync pays for writing the fixtures.
sync "$big" "$small" "$progs" "${family_files[@]}"
if [ -n "$xfs_mnt" ]; then sync -f "$xfs_file"; fi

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
    verdict=MET
    met_count=$((met_count + 1))
  else
    verdict=MISSED
  fi
  printf '     %-34s %8s   (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
}
# check_ge LABEL VALUE LIMIT: the same for a figure that must reach LIMIT.
check_ge() {
  local verdict
  target_count=$((target_count + 1))
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v >= l) }'; then
    verdict=MET
    met_count=$((met_count + 1))
  else
    verdict=MISSED
  fi
  printf '     %-34s %8s   (target >= %s) %s\n' "$1" "$2" "$3" "$verdict"
}
# aim LABEL VALUE LIMIT: a figure reported against an aim, not a target.
aim() {
  local verdict=reached
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || verdict="not reached"
  printf '     %-34s %8s   (aim <= %s) %s\n' "$1" "$2" "$3" "$verdict"
}
row() { printf '     %-34s %8.4f s\n' "$1" "$2"; }

show_big=(-o /dev/null -- "$tool" -show "$big")
dd_big=(-- dd "if=$big" of=/dev/null bs=8192 status=none)
cat_big=(-o /dev/null -- cat "$big")
read_big=(-- "$reader" "$big" "$read_size")
grep_big=(-o /dev/null -- env LC_ALL=C grep -caF "$needle" "$big")
mmap_big=(-o /dev/null -- "$mapper" "$big" "$needle")
floor_big=(-o /dev/null -- "$mapper" "$big" "$tail_text")
floor_progs=(-o /dev/null -- "$mapper" "$progs" "$tail_text")
rg_big=(-o /dev/null -- "${rg:-rg}" -c -F -a --mmap "$needle" "$big")
rg_nommap_big=(-o /dev/null -- "${rg:-rg}" -c -F -a --no-mmap "$needle" "$big")
peer_show=(-o /dev/null -- perl "$peer" show "$big")
# The peer writes the record the file holds already: the file stays as it is.
peer_modify=(-- perl "$peer" modify "$big" "${record[@]}")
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
# The peer leaves the whole file to be written out: done before the next
# command, as for the backups.
modify_by_peer() {
  measure "$1" "${peer_modify[@]}"
  sync "$big"
}
xfs_nobackup=(-- "$tool" -force -nobackup -port "$port" "$xfs_file")
xfs_backup=(-- "$tool" -force -port "$port" "$xfs_file")
xfs_settle() {
  rm -f "$xfs_file.orig" "$xfs_file.bak"
  sync -f "$xfs_mnt"
}
xfs_with_backup() {
  xfs_settle
  measure "$1" "${xfs_backup[@]}"
  [ -f "$xfs_file.orig" ] || { echo "$0: modify made no backup on XFS" >&2; exit 1; }
}
xfs_without_backup() {
  xfs_settle
  measure "$1" "${xfs_nobackup[@]}"
}

# scan NAME FILE [warm]: one run each of show, cat, grep and ripgrep on FILE
# (only warming up with "warm").
scan() {
  local run=measure
  if [ "${3:-}" = warm ]; then run=warm_named; fi
  cached "$2"
  $run "show_$1" -o /dev/null -- "$tool" -show "$2"
  $run "cat_$1" -o /dev/null -- cat "$2"
  $run "grep_$1" -o /dev/null -- env LC_ALL=C grep -caF "$needle" "$2"
  if [ -n "$rg" ]; then $run "rg_$1" -o /dev/null -- "$rg" -c -F -a --mmap "$needle" "$2"; fi
}
warm_named() {
  shift
  warm "$@"
}
scan_all() {
  scan progs "$progs" "${1:-}"
  for k in "${families[@]}"; do scan "fam_$k" "$work/fam-$k.bin" "${1:-}"; done
}
cold_wanted=0
cold_why="not root, or /proc/sys/vm/drop_caches cannot be written"
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then cold_wanted=1; fi
# cached FILE: reads FILE once, unmeasured, before the first command of a
# round on it: with the fixtures near the size of memory, pages evicted
# since the last round would otherwise be read from disk by that command.
cached() { cat "$1" >/dev/null; }
# cold NAME [runner options] -- COMMAND...: one sample with nothing cached.
cold() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  measure "$@"
}

echo "Warm-up ..."
for cmd in show_big dd_big cat_big read_big grep_big mmap_big floor_big floor_progs modify_big \
  peer_show show_small cat_small; do
  declare -n c=$cmd
  warm "${c[@]}"
  unset -n c
done
if [ -n "$rg" ]; then
  warm "${rg_big[@]}"
  warm "${rg_nommap_big[@]}"
fi
scan_all warm
modify_by_peer warm_peer_modify
fresh_copy
backup_by_tool warm_modify_copy
backup_by_cp warm_cp_copy
if [ -n "$xfs_mnt" ]; then
  xfs_without_backup warm_xfs_nobackup
  xfs_with_backup warm_xfs_backup
fi

echo "Measuring $runs alternating rounds ..."
for ((i = 1; i <= runs; i++)); do
  cached "$big"
  measure show_big "${show_big[@]}"
  measure dd_big "${dd_big[@]}"
  measure cat_big "${cat_big[@]}"
  measure read_big "${read_big[@]}"
  measure grep_big "${grep_big[@]}"
  measure mmap_big "${mmap_big[@]}"
  measure floor_big "${floor_big[@]}"
  if [ -n "$rg" ]; then
    measure rg_big "${rg_big[@]}"
    measure rg_nommap_big "${rg_nommap_big[@]}"
  fi
  scan_all
  cached "$progs"
  measure floor_progs "${floor_progs[@]}"
  cached "$big"
  measure modify_big "${modify_big[@]}"
  measure show_big3 "${show_big[@]}"
  measure peer_show "${peer_show[@]}"
  modify_by_peer peer_modify
  measure show_big5 "${show_big[@]}"
  measure modify_big5 "${modify_big[@]}"
  if [ -n "$xfs_mnt" ]; then
    if ((i % 2)); then
      xfs_with_backup xfs_backup
      xfs_without_backup xfs_nobackup
    else
      xfs_without_backup xfs_nobackup
      xfs_with_backup xfs_backup
    fi
  fi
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
# Last, since each sample empties the page cache of every fixture.
if [ "$cold_wanted" = 1 ]; then
  echo "Measuring $runs cold-cache rounds ..."
  for ((i = 1; i <= runs; i++)); do
    cold cold_show -o /dev/null -- "$tool" -show "$progs"
    cold cold_cat -o /dev/null -- cat "$progs"
    cold cold_grep -o /dev/null -- env LC_ALL=C grep -caF "$needle" "$progs"
    if [ -n "$rg" ]; then cold cold_rg -o /dev/null -- "$rg" -c -F -a --mmap "$needle" "$progs"; fi
  done
fi

declare -A t
names=(show_big dd_big cat_big read_big grep_big mmap_big floor_big floor_progs modify_big show_big3
  peer_show peer_modify show_big5 modify_big5 modify_copy cp_copy show_small cat_small)
scanned=(progs)
for k in "${families[@]}"; do scanned+=("fam_$k"); done
for n in "${scanned[@]}"; do names+=("show_$n" "cat_$n" "grep_$n"); done
if [ -n "$rg" ]; then
  names+=(rg_big rg_nommap_big)
  for n in "${scanned[@]}"; do names+=("rg_$n"); done
fi
if [ "$cold_wanted" = 1 ]; then
  names+=(cold_show cold_cat cold_grep)
  if [ -n "$rg" ]; then names+=(cold_rg); fi
fi
if [ -n "$xfs_mnt" ]; then names+=(xfs_backup xfs_nobackup); fi
for name in "${names[@]}"; do
  t[$name]=$(median "$name" 1)
done
rss() { median "$1" 2 | awk '{ printf "%d", $1 + 0.5 }'; }
rss_big=$(rss show_big)
rss_small=$(rss show_small)
rss_diff=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))
rss_modify=$(rss modify_big5)
rss_peer_show=$(rss peer_show)
rss_peer_modify=$(rss peer_modify)
fs_type=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")

kv=
# scan_report NAME LIMIT: show on one file against cat (at most LIMIT), grep
# and ripgrep (faster than both).
scan_report() {
  local n=$1 r_rg=
  row "vxpatchinst -show" "${t[show_$n]}"
  row "cat" "${t[cat_$n]}"
  row "grep -caF (64 characters)" "${t[grep_$n]}"
  if [ -n "$rg" ]; then row "rg -c -F -a --mmap" "${t[rg_$n]}"; fi
  check "show / cat" "$(ratio "${t[show_$n]}" "${t[cat_$n]}")" "$2"
  check "show / grep" "$(ratio "${t[show_$n]}" "${t[grep_$n]}")" 1.0
  if [ -n "$rg" ]; then
    r_rg=$(ratio "${t[show_$n]}" "${t[rg_$n]}")
    check "show / rg" "$r_rg" 1.0
  fi
  kv+=" ${n}_show_s=${t[show_$n]} ${n}_cat_s=${t[cat_$n]} ${n}_grep_s=${t[grep_$n]}"
  kv+=" ${n}_rg_s=${t[rg_$n]:-}"
}

echo
echo "CPU: ${cpu:-unknown} ($(nproc) cores), kernel $(uname -r)"
echo "Medians of $runs runs (large files: $size, small file: $small_size)"
echo "  1. show on the random file"
row "vxpatchinst -show" "${t[show_big]}"
row "cat" "${t[cat_big]}"
row "grep -caF (64 characters)" "${t[grep_big]}"
if [ -n "$rg" ]; then
  row "rg -c -F -a --mmap" "${t[rg_big]}"
  row "rg -c -F -a --no-mmap" "${t[rg_nommap_big]}"
fi
row "dd bs=8192" "${t[dd_big]}"
row "$read_size-byte reads, nothing else" "${t[read_big]}"
row "mmap + memmem (64 characters)" "${t[mmap_big]}"
row "mmap + memmem (the tail: the floor)" "${t[floor_big]}"
r_cat=$(ratio "${t[show_big]}" "${t[cat_big]}")
r_grep=$(ratio "${t[show_big]}" "${t[grep_big]}")
r_dd=$(ratio "${t[show_big]}" "${t[dd_big]}")
r_read=$(ratio "${t[show_big]}" "${t[read_big]}")
r_mmap=$(ratio "${t[show_big]}" "${t[floor_big]}")
r_rg=
check "show / cat" "$r_cat" 0.35
check "show / grep" "$r_grep" 0.8
if [ -n "$rg" ]; then
  r_rg=$(ratio "${t[show_big]}" "${t[rg_big]}")
  check "show / rg" "$r_rg" 1.0
fi
aim "show / (mmap + memmem)" "$r_mmap" 1.5
printf '     %-34s %8s\n' "show / dd bs=8192" "$r_dd" "show / reads only" "$r_read"
echo "  2. show on real program files (${#program_files[@]} ELF files, repeated)"
scan_report progs 0.35
row "mmap + memmem (the tail: the floor)" "${t[floor_progs]}"
r_progs_floor=$(ratio "${t[show_progs]}" "${t[floor_progs]}")
aim "show / (mmap + memmem)" "$r_progs_floor" 1.5
kv+=" progs_floor_s=${t[floor_progs]} progs_show_floor=$r_progs_floor"
echo "  2b. show on each content family"
for k in "${families[@]}"; do
  echo "    $k"
  scan_report "fam_$k" 1.0
done
r_near=$(ratio "${t[show_fam_nearmatch]}" "${t[grep_fam_nearmatch]}")
echo "  3. modify without backup on the random file"
row "vxpatchinst -force -nobackup -port" "${t[modify_big]}"
row "vxpatchinst -show" "${t[show_big3]}"
row "cat" "${t[cat_big]}"
r_modify=$(ratio "${t[modify_big]}" "${t[show_big3]}")
r_modify_cat=$(ratio "${t[modify_big]}" "${t[cat_big]}")
check "modify / show" "$r_modify" 1.1
check "modify / cat" "$r_modify_cat" 0.5
echo "  4. modify with backup on a fresh copy ($fs_type)"
row "vxpatchinst -force -port" "${t[modify_copy]}"
row "cp FILE FILE.bak && sync FILE.bak" "${t[cp_copy]}"
r_backup=$(ratio "${t[modify_copy]}" "${t[cp_copy]}")
check "modify / (cp && sync)" "$r_backup" 1.1
echo "  5. against the whole-file approach (bench/wholefile.pl)"
row "wholefile.pl show" "${t[peer_show]}"
row "vxpatchinst -show" "${t[show_big5]}"
row "wholefile.pl modify" "${t[peer_modify]}"
row "vxpatchinst -force -nobackup -port" "${t[modify_big5]}"
printf '     %-34s %8d KiB / %d KiB\n' "peak memory, show" "$rss_peer_show" "$rss_big" \
  "peak memory, modify" "$rss_peer_modify" "$rss_modify"
r_peer_show=$(ratio "${t[peer_show]}" "${t[show_big5]}")
r_peer_modify=$(ratio "${t[peer_modify]}" "${t[modify_big5]}")
m_peer_show=$(ratio "$rss_peer_show" "$rss_big")
m_peer_modify=$(ratio "$rss_peer_modify" "$rss_modify")
check_ge "peer / show (time)" "$r_peer_show" 5
check_ge "peer / modify (time)" "$r_peer_modify" 5
check_ge "peer / show (memory)" "$m_peer_show" 100
check_ge "peer / modify (memory)" "$m_peer_modify" 100
echo "  6. start-up on the $small_size file (mean of 20 runs per sample)"
row "vxpatchinst -show" "${t[show_small]}"
row "cat" "${t[cat_small]}"
r_small=$(ratio "${t[show_small]}" "${t[cat_small]}")
check "show / cat" "$r_small" 1.5
echo "  7. peak resident memory of show"
printf '     %-34s %8d KiB\n' "$size file" "$rss_big" "$small_size file" "$rss_small"
check "difference (KiB)" "$rss_diff" 1024
check "$size file (KiB)" "$rss_big" 16384
check "$small_size file (KiB)" "$rss_small" 16384
echo "  8. modify on XFS with reflink (the backup shares the blocks)"
r_xfs=
if [ -n "$xfs_mnt" ]; then
  row "vxpatchinst -force -port" "${t[xfs_backup]}"
  row "vxpatchinst -force -nobackup -port" "${t[xfs_nobackup]}"
  r_xfs=$(ratio "${t[xfs_backup]}" "${t[xfs_nobackup]}")
  check "with backup / without" "$r_xfs" 1.2
else
  echo "     skipped: $xfs_why"
fi
echo "  9. show on the real program files with a cold page cache"
if [ "$cold_wanted" = 1 ]; then
  row "vxpatchinst -show" "${t[cold_show]}"
  row "cat" "${t[cold_cat]}"
  row "grep -caF (64 characters)" "${t[cold_grep]}"
  check "show / cat" "$(ratio "${t[cold_show]}" "${t[cold_cat]}")" 1.0
  check "show / grep" "$(ratio "${t[cold_show]}" "${t[cold_grep]}")" 1.0
  if [ -n "$rg" ]; then
    row "rg -c -F -a --mmap" "${t[cold_rg]}"
    check "show / rg" "$(ratio "${t[cold_show]}" "${t[cold_rg]}")" 1.0
  fi
  kv+=" cold_show_s=${t[cold_show]} cold_cat_s=${t[cold_cat]} cold_grep_s=${t[cold_grep]}"
  kv+=" cold_rg_s=${t[cold_rg]:-}"
else
  echo "     skipped: $cold_why"
fi
if [ -z "$rg" ]; then echo "  ripgrep (rg) is not installed: its rows were skipped"; fi
echo
echo "Targets met: $met_count of $target_count"
echo "runs=$runs size=$size read_size=$read_size show_s=${t[show_big]} cat_s=${t[cat_big]}" \
  "grep_s=${t[grep_big]} dd_s=${t[dd_big]} read_s=${t[read_big]} mmap_s=${t[mmap_big]}" \
  "show_cat=$r_cat show_grep=$r_grep show_mmap=$r_mmap show_dd=$r_dd show_read=$r_read" \
  "floor_s=${t[floor_big]} rg_s=${t[rg_big]:-} rg_nommap_s=${t[rg_nommap_big]:-} show_rg=$r_rg" \
  "near_show_s=${t[show_fam_nearmatch]} near_grep_s=${t[grep_fam_nearmatch]} near_show_grep=$r_near" \
  "modify_s=${t[modify_big]} modify_show_s=${t[show_big3]} modify_show=$r_modify" \
  "modify_cat=$r_modify_cat$kv" \
  "backup_fs=$fs_type backup_s=${t[modify_copy]} cp_sync_s=${t[cp_copy]} backup_cp=$r_backup" \
  "peer_show_s=${t[peer_show]} peer_modify_s=${t[peer_modify]} show5_s=${t[show_big5]}" \
  "modify5_s=${t[modify_big5]} peer_show_x=$r_peer_show peer_modify_x=$r_peer_modify" \
  "rss_peer_show_kib=$rss_peer_show rss_peer_modify_kib=$rss_peer_modify" \
  "rss_modify_kib=$rss_modify peer_show_mem_x=$m_peer_show peer_modify_mem_x=$m_peer_modify" \
  "small_show_s=${t[show_small]} small_cat_s=${t[cat_small]} small_show_cat=$r_small" \
  "rss_big_kib=$rss_big rss_small_kib=$rss_small" \
  "xfs_backup_s=${t[xfs_backup]:-} xfs_nobackup_s=${t[xfs_nobackup]:-} xfs_backup_nobackup=$r_xfs" \
  "targets_met=$met_count/$target_count"
if [ "$strict" = 1 ] && [ "$met_count" != "$target_count" ]; then exit 1; fi
bash "$root/bench/product_scan.sh" --runs "$runs" $([ "$big_bytes" -lt $((1 << 30)) ] && echo --short)
