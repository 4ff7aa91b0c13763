#!/usr/bin/env bash
# Runs the README's first command, examples/demo.sh, and checks what it
# shows: the sample program reads the installed port, then the modified one,
# and a product of three files is changed in one run.
# It needs nothing but CMake, Ninja and the compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(bash examples/demo.sh 2>&1) || {
  printf '%s\n' "$out"
  echo "demo.sh failed" >&2
  exit 1
}
mapfile -t ports < <(printf '%s\n' "$out" | sed -n 's/^  daemon port     \([0-9]*\)$/\1/p')
# Parsed port lines: show, sample, show, sample (vxpatchinst on one file),
# then the sample of the product that vxmodinstall changed to the new port.
if [ "${#ports[@]}" -ne 5 ] || [ "${ports[0]}" != "${ports[1]}" ] ||
  [ "${ports[2]}" != "${ports[3]}" ] || [ "${ports[0]}" = "${ports[2]}" ] ||
  [ "${ports[4]}" != "${ports[2]}" ]; then
  printf '%s\n' "$out"
  echo "demo.sh did not show the installed and then the modified port" >&2
  exit 1
fi
grep -q "^vxsample belongs to instance 'inst1'$" <<<"$out"
grep -q "^vxsample belongs to instance 'inst2'$" <<<"$out"
grep -q '^3 files changed: ' <<<"$out"
echo "demo: installed port ${ports[0]}, modified to ${ports[2]}; a product of three files changed to ${ports[4]}"
