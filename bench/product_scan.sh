#!/usr/bin/env bash
# The scan of a whole product: vxmodinstall -show against ripgrep (rg -l -F
# -a --no-ignore, which walks and searches the same tree) and against the
# floor of any such scan (scan_floor: threads taking the files of a list
# from a shared counter, 1 MiB reads and memmem; no walk), on generated
# products of FILES files of SIZE bytes in 20 x 10 nested directories, an
# installed placeholder block in one file in ten, page-cached:
#   show / rg          at 200 x 100 KiB, 2,000 x 100 KiB, 20,000 x 100 KiB,
#                      2,000 x 1 MiB, 200 x 10 MiB and 100,000 x 16 KiB
#   show CPU / floor   the processor time (all threads, user and system) of
#                      show against that of the floor, on the same products
#   modify -nobackup   vxmodinstall -port P -force -nobackup (every file with
#                      a block) against show, on 2,000 x 1 MiB
#   modify             the same with its backups, against show and the
#                      backups' own cost (cp of the files with a block, sync)
#   peak memory        of show on 20,000 files of 16 KiB, each holding a block
# Every row is a ratio of commands timed in turn in one run (each command
# once untimed first, then RUNS rounds of one run of each); each figure is
# the median of its RUNS runs. Every row names the CPU and the load average
# when it was measured. The last line holds every figure as key=value.
#
#   bash bench/product_scan.sh [--runs N] [--short] [--strict]
#
# --short: 200 x 100 KiB and a memory row on 2,000 files, for a quick check
# of the script itself (the figures of so small a run judge nothing).
# --strict ends with status 1 when a target is missed. Without
# VXC_MODINSTALL, VXC_BENCH_RUN and VXC_SCAN_FLOOR in the environment the
# script builds the bench preset first.
set -euo pipefail

runs=${BENCH_RUNS:-5}
short=0
strict=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --short) short=1; shift ;;
    --strict) strict=1; shift ;;
    *) echo "usage: $0 [--runs N] [--short] [--strict]" >&2; exit 2 ;;
  esac
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "$0: --runs needs a positive number" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VXC_MODINSTALL:-}" ] || [ -z "${VXC_BENCH_RUN:-}" ] || [ -z "${VXC_SCAN_FLOOR:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target vxmodinstall bench_run scan_floor >/dev/null)
  VXC_MODINSTALL=$root/build/bench/tool/vxmodinstall/vxmodinstall
  VXC_BENCH_RUN=$root/build/bench/bench/bench_run
  VXC_SCAN_FLOOR=$root/build/bench/bench/scan_floor
fi
tool=$VXC_MODINSTALL
runner=$VXC_BENCH_RUN
floor=$VXC_SCAN_FLOOR
for f in "$tool" "$runner" "$floor"; do
  [ -x "$f" ] || { echo "$0: $f is missing; build the bench preset" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "$0: the fixture needs python3" >&2; exit 1; }
have_rg=1
command -v rg >/dev/null || have_rg=0

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
cores=$(nproc)
echo "CPU: $cpu ($cores cores); kernel $(uname -r)"
where() { echo "[$cpu, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)]"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vxc-product-scan.XXXXXX")
trap 'rm -rf "$work"' EXIT
product=$work/product
needle=VORLAXEN_INSTALLER_REPLACE_0051_VORLAXEN_INSTALLER_REPLACE_0052_

# make_product FILES KIB EVERY: FILES files of KIB KiB over 20 x 10
# directories, a block in the middle of one file in EVERY. The bytes are
# random, each file a different window of one random run.
make_product() {
  rm -rf "$product"
  python3 - "$product" "$1" "$2" "$3" <<'PY'
import os, sys
product, files, kib, every = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
block = "".join("VORLAXEN_INSTALLER_REPLACE_%04x%s" % (s, "_" if s < 255 else "")
                for s in range(256)).encode()
record = b"\0".join([b"bench", b"5432", b"vxadmin", b"/opt/vx/bench", b"/opt/vx/bench/daemon",
                     b"Y"]) + b"\0"
installed = record + block[len(record):]
size = kib * 1024
run = os.urandom(size + 8192)
for i in range(files):
    leaf = os.path.join(product, "d%02d" % (i % 20), "s%d" % ((i // 20) % 10))
    os.makedirs(leaf, exist_ok=True)
    at = (i * 7919) % 8192
    data = bytearray(run[at:at + size])
    if i % every == 0:
        mid = max(0, (size - len(installed)) // 2)
        data[mid:mid + len(installed)] = installed
    with open(os.path.join(leaf, "f%06d.bin" % i), "wb") as out:
        out.write(data)
PY
  find "$product" -type f >"$work/list"
}

samples=$work/samples
fresh_samples() { rm -rf "$samples" && mkdir "$samples"; }
measure() { # NAME -- COMMAND...: one sample "seconds rss cpu" into NAME
  local name=$1
  shift
  "$runner" "$@" >>"$samples/$name" || { echo "$0: $name failed" >&2; exit 1; }
}
median() { # median of column $2 of sample file $1
  sort -g -k"$2","$2" "$samples/$1" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
calc() { awk "BEGIN { printf \"%.4f\\n\", $1 }"; }
met=0
targets=0
figures=()
check() { # LABEL VALUE LIMIT KEY
  local verdict=MISSED
  targets=$((targets + 1))
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then verdict=MET; met=$((met + 1)); fi
  printf '  %-46s %9s (target <= %s) %-6s %s\n' "$1" "$2" "$3" "$verdict" "$(where)"
  figures+=("$4=$2")
}

show=(-o /dev/null -- "$tool" -show "$product")
rg_cmd=(-o /dev/null -- rg -l -F -a --no-ignore "$needle" "$product")
floor_cmd=(-o /dev/null -- "$floor" "$needle" "$work/list")

# scan LABEL KEY: show, rg and the floor in turn on the product as it is.
scan() {
  local label=$1 key=$2 names=(show floor_cmd)
  [ "$have_rg" = 1 ] && names+=(rg_cmd)
  fresh_samples
  for name in "${names[@]}"; do
    declare -n cmd=$name
    "$runner" "${cmd[@]}" >/dev/null
  done
  for _ in $(seq "$runs"); do
    for name in "${names[@]}"; do
      declare -n cmd=$name
      measure "$name" "${cmd[@]}"
    done
  done
  local t_show t_floor c_show c_floor
  t_show=$(median show 1)
  t_floor=$(median floor_cmd 1)
  c_show=$(median show 3)
  c_floor=$(median floor_cmd 3)
  local rg_part=""
  [ "$have_rg" = 1 ] && rg_part=", rg $(median rg_cmd 1) s"
  echo "$label: show $t_show s (CPU $c_show s), floor $t_floor s (CPU $c_floor s)$rg_part"
  if [ "$have_rg" = 1 ]; then
    check "show / rg, $label" "$(calc "$t_show / $(median rg_cmd 1)")" 0.9 "show_rg_$key"
  else
    echo "  show / rg: skipped, rg (ripgrep) is not installed"
  fi
  check "show CPU / floor CPU, $label" "$(calc "$c_show / $c_floor")" 1.3 "show_floor_cpu_$key"
  figures+=("show_s_$key=$t_show" "floor_s_$key=$t_floor")
}

# The ports alternate, so that every modify changes every file.
port=6000
next_port() { port=$((port == 6000 ? 6001 : 6000)); }
# The backups' cost: a copy of every file with a block, flushed.
backup_copy() {
  rm -rf "$work/copies"
  mkdir "$work/copies"
  grep -rlF "$needle" "$product" | while read -r f; do cp "$f" "$work/copies/"; done
  sync -f "$work/copies"
}
export -f backup_copy
export work product needle

# modify LABEL: the modifies against show, in turn.
modify() {
  local label=$1
  fresh_samples
  next_port
  "$runner" -o /dev/null -- "$tool" -port "$port" -force -nobackup "$product" >/dev/null
  for _ in $(seq "$runs"); do
    # show after the writes of the previous round has the tree cached again.
    "$runner" "${show[@]}" >/dev/null
    measure show "${show[@]}"
    next_port
    measure modify_nobackup -o /dev/null -- "$tool" -port "$port" -force -nobackup "$product"
    next_port
    measure modify -o /dev/null -- "$tool" -port "$port" -force "$product"
    measure backup_copy -- bash -c backup_copy
    rm -rf "$product/.vxmodinstall"
  done
  local t_show t_nb t_mod t_copy
  t_show=$(median show 1)
  t_nb=$(median modify_nobackup 1)
  t_mod=$(median modify 1)
  t_copy=$(median backup_copy 1)
  echo "$label: show $t_show s, modify -nobackup $t_nb s, modify $t_mod s, backups' cost $t_copy s"
  check "modify -nobackup / show, $label" "$(calc "$t_nb / $t_show")" 1.2 modify_nobackup_show
  check "modify / (1.2 x show + backups' cost), $label" \
    "$(calc "$t_mod / (1.2 * $t_show + $t_copy)")" 1.0 modify_backups
}

echo "Page-cached products, a block in one file in ten; median of $runs runs:"
if [ "$short" = 1 ]; then
  sizes=("200 100 200x100K")
  modify_on=200x100K
  memory_files=2000
else
  sizes=("200 100 200x100K" "2000 100 2000x100K" "20000 100 20000x100K" "2000 1024 2000x1M"
    "200 10240 200x10M" "100000 16 100000x16K")
  modify_on=2000x1M
  memory_files=20000
fi
for size in "${sizes[@]}"; do
  read -r files kib key <<<"$size"
  make_product "$files" "$kib" 10
  scan "$files x $kib KiB" "$key"
  if [ "$key" = "$modify_on" ]; then modify "$files x $kib KiB"; fi
  rm -rf "$product"
done

make_product "$memory_files" 16 1
fresh_samples
"$runner" "${show[@]}" >/dev/null
for _ in $(seq "$runs"); do measure show "${show[@]}"; done
rss=$(median show 2)
echo "$memory_files files of 16 KiB, each holding a block: show's peak memory $rss KiB"
check "peak memory of show (MiB), $memory_files files with a block" "$(calc "$rss / 1024")" 32 \
  show_peak_mib
rm -rf "$product"

echo "Targets met: $met of $targets"
echo "runs=$runs cores=$cores ${figures[*]} targets_met=$met/$targets"
if [ "$strict" = 1 ] && [ "$met" != "$targets" ]; then exit 1; fi
