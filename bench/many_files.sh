#!/usr/bin/env bash
# vxmodinstall on a product of more files than it may hold open at once:
# FILES files of 16 KiB (default 100,000), each with an installed block, in
# 20 x 10 directories, page-cached, modified under a hard and soft limit of
# LIMIT open files (default 4096) with and without backups, ports taking
# turns so that every run changes every file. Each row is the median of
# RUNS runs (default 3) of the wall time, the processor time (user and
# system) and the peak memory, with the CPU and the load average when it
# was measured; -show on the same product, without the limit, for scale.
#
#   bash bench/many_files.sh [--runs N] [--files N] [--limit N]
#
# Without VXC_MODINSTALL in the environment the script uses the release
# build (build/release), building it first.
set -euo pipefail

runs=${BENCH_RUNS:-3}
files=100000
limit=4096
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--files N] [--limit N]" >&2; exit 2 ;;
  esac
done
for n in "$runs" "$files" "$limit"; do
  [ "$n" -ge 1 ] 2>/dev/null || { echo "$0: a count must be a positive number" >&2; exit 2; }
done

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VXC_MODINSTALL:-}" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target vxmodinstall -j 4 >/dev/null)
  VXC_MODINSTALL=$root/build/release/tool/vxmodinstall/vxmodinstall
fi
tool=$VXC_MODINSTALL
[ -x "$tool" ] || { echo "$0: $tool is missing" >&2; exit 1; }
command -v prlimit >/dev/null || { echo "$0: prlimit (util-linux) is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "$0: the fixture needs python3" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is needed" >&2; exit 1; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
cores=$(nproc)
echo "CPU: $cpu ($cores cores); kernel $(uname -r); $files files of 16 KiB, limit $limit"
where() { echo "[load $(cut -d' ' -f1-3 /proc/loadavg)]"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vxc-many-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
product=$work/product

python3 - "$product" "$files" <<'PY'
import os, sys
product, files = sys.argv[1], int(sys.argv[2])
block = "".join("VORLAXEN_INSTALLER_REPLACE_%04x%s" % (s, "_" if s < 255 else "")
                for s in range(256)).encode()
record = b"\0".join([b"bench", b"5432", b"vxadmin", b"/opt/vx/bench", b"/opt/vx/bench/daemon",
                     b"Y"]) + b"\0"
installed = record + block[len(record):]
size = 16 * 1024
run = os.urandom(size + 8192)
for i in range(files):
    leaf = os.path.join(product, "d%02d" % (i % 20), "s%d" % ((i // 20) % 10))
    os.makedirs(leaf, exist_ok=True)
    at = (i * 7919) % 8192
    data = bytearray(run[at:at + size])
    mid = (size - len(installed)) // 2
    data[mid:mid + len(installed)] = installed
    with open(os.path.join(leaf, "f%06d.bin" % i), "wb") as out:
        out.write(data)
PY
find "$product" -type f -exec cat {} + >/dev/null

samples=$work/samples
port=7000
# one LABEL ARGS...: one timed run, "wall cpu rss" appended to samples/LABEL.
one() {
  local label=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    echo "$0: $label failed:" >&2
    tail -5 "$work/err" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$samples/$label"
}
median() { # median of column $2 of samples/$1
  sort -g -k"$2","$2" "$samples/$1" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
row() {
  printf '  %-28s %8s s wall %8s s cpu %8s KiB peak  %s\n' "$1" "$(median "$2" 1)" \
    "$(median "$2" 2)" "$(median "$2" 3)" "$3"
}

mkdir "$samples"
for _ in $(seq "$runs"); do
  one show "$tool" -show "$product"
done
row "-show (no limit)" show "$(where)"
for kind in nobackup backup; do
  for _ in $(seq "$runs"); do
    port=$((port + 1))
    args=(-port "$port" -force)
    [ "$kind" = nobackup ] && args+=(-nobackup)
    one "$kind" prlimit --nofile="$limit":"$limit" -- "$tool" "${args[@]}" "$product"
    grep -q "^$files files changed" "$work/out" || {
      echo "$0: the $kind run did not change every file:" >&2
      tail -2 "$work/out" >&2
      exit 1
    }
  done
  label="modify"
  [ "$kind" = nobackup ] && label="modify -nobackup"
  row "$label (limit $limit)" "$kind" "$(where)"
done
