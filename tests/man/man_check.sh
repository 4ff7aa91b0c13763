#!/usr/bin/env bash
# Renders a manual page with `man --warnings` and, where groff is there,
# checks it with all of groff's warnings; any warning, or a rendering
# without a NAME section, fails.
# Usage: man_check.sh MAN PAGE
set -euo pipefail
man=$1 page=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-man.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
MANWIDTH=80 LC_ALL=C.UTF-8 "$man" --warnings -E UTF-8 -l "$page" >"$scratch/out" 2>"$scratch/err"
if command -v groff >/dev/null; then
  groff -man -ww -z "$page" 2>>"$scratch/err"
fi
if [ -s "$scratch/err" ]; then
  echo "warnings rendering $page:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
grep -q '^NAME' "$scratch/out" || { echo "$page rendered without a NAME section" >&2; exit 1; }
echo "$page renders without warnings ($(wc -l <"$scratch/out") lines)"
