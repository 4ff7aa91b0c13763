#!/usr/bin/env bash
# The scan of a whole product: vxmodinstall -show and a modify of every
# file against grep -rlF and ripgrep (rg -l -F -a --no-ignore), which walk
# and search the same tree, on a generated product: FILES files of SIZE
# random bytes in 20 x 10 nested directories, an installed placeholder block
# in one file in ten, page-cached. Rows:
#   show              vxmodinstall -show
#   modify -nobackup  vxmodinstall -port P -force -nobackup (every file)
#   modify            the same with its backups, and the backups' own cost
#                     (cp of the files with a block, then sync)
#   grep, rg          the first 64 bytes of the block's tail
#   peak memory       of show on the product and on half of it
# Targets: show <= 1.0 x rg; modify -nobackup <= 1.2 x show; modify <=
# 1.2 x show + the backups' cost; show's peak memory on the whole product
# <= 1.25 x that on half of it (independent of the number of files).
# Every figure is the median of RUNS runs, each after an untimed run of the
# same command.
#
#   bash bench/product_scan.sh [--runs N] [--short] [--strict]
#
# --short: 200 files of 256 KiB, for a quick check of the script itself.
# Without VXC_MODINSTALL and VXC_BENCH_RUN in the environment the script
# builds the bench preset first.
set -euo pipefail

runs=${BENCH_RUNS:-5}
files=2000
file_kib=1024
strict=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --short) files=200; file_kib=256; shift ;;
    --strict) strict=1; shift ;;
    *) echo "usage: $0 [--runs N] [--short] [--strict]" >&2; exit 2 ;;
  esac
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "$0: --runs needs a positive number" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VXC_MODINSTALL:-}" ] || [ -z "${VXC_BENCH_RUN:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target vxmodinstall bench_run >/dev/null)
  VXC_MODINSTALL=$root/build/bench/tool/vxmodinstall/vxmodinstall
  VXC_BENCH_RUN=$root/build/bench/bench/bench_run
fi
tool=$VXC_MODINSTALL
runner=$VXC_BENCH_RUN
for f in "$tool" "$runner"; do
  [ -x "$f" ] || { echo "$0: $f is missing; build the bench preset" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "$0: the fixture needs python3" >&2; exit 1; }
have_rg=1
command -v rg >/dev/null || have_rg=0

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1) ($(nproc) cores)"
work=$(mktemp -d "${TMPDIR:-/tmp}/vxc-product-scan.XXXXXX")
trap 'rm -rf "$work"' EXIT
product=$work/product
half=$work/half

# The product: 20 directories of 10 subdirectories each, the files spread
# over the 200 leaves; the half product is the first half of them.
python3 - "$product" "$half" "$files" "$file_kib" <<'PY'
import os, sys
product, half, files, kib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
block = "".join("VORLAXEN_INSTALLER_REPLACE_%04x%s" % (s, "_" if s < 255 else "")
                for s in range(256)).encode()
record = b"\0".join([b"bench", b"5432", b"vxadmin", b"/opt/vx/bench", b"/opt/vx/bench/daemon",
                     b"Y"]) + b"\0"
installed = record + block[len(record):]
for i in range(files):
    leaf = "d%02d/s%d" % (i % 20, (i // 20) % 10)
    for top in [product] + ([half] if i < files // 2 else []):
        os.makedirs(os.path.join(top, leaf), exist_ok=True)
    data = bytearray(os.urandom(kib * 1024))
    if i % 10 == 0:
        at = len(data) // 2
        data[at:at + len(installed)] = installed
    for top in [product] + ([half] if i < files // 2 else []):
        with open(os.path.join(top, leaf, "f%04d.bin" % i), "wb") as out:
            out.write(data)
PY
sync
needle=VORLAXEN_INSTALLER_REPLACE_0051_VORLAXEN_INSTALLER_REPLACE_0052_

samples=$work/samples
mkdir "$samples"
measure() { # NAME -- COMMAND...: one sample "seconds rss" into NAME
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
check() { # LABEL VALUE LIMIT
  local verdict=MISSED
  targets=$((targets + 1))
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then verdict=MET; met=$((met + 1)); fi
  printf '  %-44s %10s   (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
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

show=(-o /dev/null -- "$tool" -show "$product")
show_half=(-o /dev/null -- "$tool" -show "$half")
grep_cmd=(-o /dev/null -- env LC_ALL=C grep -rlF "$needle" "$product")
rg_cmd=(-o /dev/null -- rg -l -F -a --no-ignore "$needle" "$product")
for i in $(seq 0 "$runs"); do
  sample=$([ "$i" -gt 0 ] && echo 1 || echo 0)
  for name in show show_half grep_cmd $([ "$have_rg" = 1 ] && echo rg_cmd); do
    declare -n cmd=$name
    # Each sample follows an untimed run of the same command, so that
    # every row reads a tree that is in the page cache (the modifies and
    # the copies in between write several hundred MiB).
    "$runner" "${cmd[@]}" >/dev/null
    if [ "$sample" = 1 ]; then measure "$name" "${cmd[@]}"; fi
  done
  next_port
  if [ "$sample" = 1 ]; then
    measure modify_nobackup -o /dev/null -- "$tool" -port "$port" -force -nobackup "$product"
    next_port
    measure modify -o /dev/null -- "$tool" -port "$port" -force "$product"
    measure backup_copy -- bash -c backup_copy
  else
    "$runner" -o /dev/null -- "$tool" -port "$port" -force -nobackup "$product" >/dev/null
  fi
done

t_show=$(median show 1)
t_grep=$(median grep_cmd 1)
t_modify_nb=$(median modify_nobackup 1)
t_modify=$(median modify 1)
t_copy=$(median backup_copy 1)
rss_all=$(median show 2)
rss_half=$(median show_half 2)
echo "Product: $files files of $file_kib KiB, 20 x 10 directories, a block in one file in ten;" \
  "median of $runs runs"
printf '  %-44s %10.4f s\n' "vxmodinstall -show" "$t_show"
printf '  %-44s %10.4f s\n' "grep -rlF (one thread)" "$t_grep"
if [ "$have_rg" = 1 ]; then
  t_rg=$(median rg_cmd 1)
  printf '  %-44s %10.4f s\n' "rg -l -F -a --no-ignore" "$t_rg"
fi
printf '  %-44s %10.4f s\n' "vxmodinstall modify, -nobackup" "$t_modify_nb"
printf '  %-44s %10.4f s\n' "vxmodinstall modify, with backups" "$t_modify"
printf '  %-44s %10.4f s\n' "the backups' cost (cp of the files, sync)" "$t_copy"
printf '  %-44s %10s KiB (half of the files: %s KiB)\n' "peak memory of -show" "$rss_all" \
  "$rss_half"
echo "Targets:"
if [ "$have_rg" = 1 ]; then
  check "show / rg" "$(calc "$t_show / $t_rg")" 1.0
else
  echo "  show / rg: skipped, rg (ripgrep) is not installed"
fi
check "modify -nobackup / show" "$(calc "$t_modify_nb / $t_show")" 1.2
check "modify / (1.2 x show + backups' cost)" "$(calc "$t_modify / (1.2 * $t_show + $t_copy)")" 1.0
check "peak memory: whole / half the product" "$(calc "$rss_all / $rss_half")" 1.25
echo "Targets met: $met of $targets"
echo "files=$files file_kib=$file_kib runs=$runs show_s=$t_show grep_s=$t_grep rg_s=${t_rg:-}" \
  "show_grep=$(calc "$t_show / $t_grep") modify_nobackup_s=$t_modify_nb modify_s=$t_modify" \
  "backup_copy_s=$t_copy rss_kib=$rss_all rss_half_kib=$rss_half targets_met=$met/$targets"
if [ "$strict" = 1 ] && [ "$met" != "$targets" ]; then exit 1; fi
