#!/usr/bin/env bash
# Every fenced block in the guide that follows a line
#   <!-- quote: PATH -->
# must equal the file PATH (relative to the source tree) exactly, so the
# guide shows the programs CI builds and runs, and their real output.
# Usage: check_quotes.sh SOURCE_DIR GUIDE
set -euo pipefail
src=$1 guide=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-quotes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Split the guide: each quoted block goes to its own numbered file, its path
# to the list.
awk -v dir="$scratch" '
  /^<!-- quote: .* -->$/ { path = $3; want = 1; next }
  want && /^```/ { want = 0; inside = 1; n++; file = dir "/" n; print path >> (dir "/list"); printf "" > file; next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print >> file }
' "$guide"

[ -s "$scratch/list" ] || { echo "no quoted files in $guide" >&2; exit 1; }
failed=0 n=0
while read -r path; do
  n=$((n + 1))
  if ! diff -u "$src/$path" "$scratch/$n" >"$scratch/diff"; then
    echo "$guide: the quote of $path differs from the file:" >&2
    cat "$scratch/diff" >&2
    failed=1
  fi
done <"$scratch/list"
[ "$failed" -eq 0 ] && echo "$n quotes in $(basename "$guide") match their files"
exit "$failed"
