#!/usr/bin/env bash
# The shared library exports exactly what the public header declares: every
# function as a function and every table as read-only data, all under the
# library's symbol version, and nothing else.
# Usage: symbols_check.sh HEADER LIBRARY C_COMPILER NM
set -euo pipefail
header=$1 lib=$2 cc=$3 nm=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-symbols.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Declarations, from the preprocessed header (no comments, no macros): a
# name followed by "(" is a function, by "[" a table; "(*name)" is a
# function pointer type, not a symbol.
"$cc" -E -P -x c "$header" >"$scratch/header.i"
grep -oE '(^|[^*_[:alnum:]])vxc_[A-Za-z0-9_]+[[:space:]]*[[(]' "$scratch/header.i" |
  sed -E 's/^[^v]*//; s/[[:space:]]*\($/ function/; s/[[:space:]]*\[$/ table/' |
  sort -u >"$scratch/declared"
[ -s "$scratch/declared" ] || { echo "no declarations found in $header" >&2; exit 1; }

# Exports: defined dynamic symbols. T is code; R (or D for data a relocation
# made writable) is a table. The version node itself shows as an A symbol.
"$nm" -D --defined-only "$lib" >"$scratch/nm"
awk '$2 != "A" {
       split($3, part, "@");
       kind = ($2 == "T" || $2 == "W" || $2 == "i") ? "function" : \
              ($2 == "R" || $2 == "D" || $2 == "B" || $2 == "V") ? "table" : "other-" $2;
       print part[1], kind
     }' "$scratch/nm" | sort -u >"$scratch/exported"

status=0
if ! diff "$scratch/declared" "$scratch/exported" >"$scratch/diff"; then
  echo "exports of $(basename "$lib") differ from $(basename "$header")" \
       "('<' declared only, '>' exported only):" >&2
  grep '^[<>]' "$scratch/diff" >&2
  status=1
fi
# Each export carries the version node; none stays unversioned.
unversioned=$(awk '$2 != "A" && $3 !~ /@@VXCOMMON_[0-9]+$/ {print $3}' "$scratch/nm")
if [ -n "$unversioned" ]; then
  echo "exports without the library's symbol version: $unversioned" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "$(wc -l <"$scratch/exported") exports match the header's declarations"
exit "$status"
