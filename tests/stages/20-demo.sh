#!/usr/bin/env bash
# Runs the README's first command, examples/demo.sh, and checks what it
# shows: the sample program reads the installed port, then the modified one.
# It needs nothing but CMake, Ninja and the compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(bash examples/demo.sh 2>&1) || {
  printf '%s\n' "$out"
  echo "demo.sh failed" >&2
  exit 1
}
mapfile -t ports < <(printf '%s\n' "$out" | sed -n 's/^  daemon port     \([0-9]*\)$/\1/p')
# Parsed port lines: show, sample, show, sample.
if [ "${#ports[@]}" -ne 4 ] || [ "${ports[0]}" != "${ports[1]}" ] ||
  [ "${ports[2]}" != "${ports[3]}" ] || [ "${ports[0]}" = "${ports[2]}" ]; then
  printf '%s\n' "$out"
  echo "demo.sh did not show the installed and then the modified port" >&2
  exit 1
fi
grep -q "^vxsample belongs to instance 'inst1'$" <<<"$out"
echo "demo: installed port ${ports[0]}, modified to ${ports[2]}"
