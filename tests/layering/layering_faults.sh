#!/usr/bin/env bash
# The layering check fails, naming the fault, on a copy of tool/ and
# README.md with one fault put in: each row below is a fault and the words
# the check must print for it.
set -euo pipefail
src=${1:?usage: layering_faults.sh SOURCE_DIR}
check="$(cd "$(dirname "$0")" && pwd)/layering_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# fault NAME EXPECTED EDIT: EDIT runs in a fresh copy; the check must fail
# and print EXPECTED.
fault() {
  local name=$1 expected=$2 edit=$3 out
  rm -rf "$work/t"
  mkdir -p "$work/t"
  cp -r "$src/tool" "$src/README.md" "$work/t/"
  (cd "$work/t" && eval "$edit")
  if out=$(bash "$check" "$work/t" 2>&1); then
    echo "FAIL $name: the check passed"
    failed=1
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL $name: expected \"$expected\" in:"
    sed 's/^/  /' <<<"$out"
    failed=1
  else
    echo "ok   $name"
  fi
}

# The unchanged copy passes.
cp -r "$src/tool" "$src/README.md" "$work/"
bash "$check" "$work" >/dev/null || { echo "FAIL: the unchanged tree does not pass"; exit 1; }

fault engine_includes_front_end 'engine/ may not include vxpatchinst/' \
  'sed -i "1a #include \"vxpatchinst/cli.h\"" tool/engine/status.cpp'
fault front_end_includes_other 'vxmodinstall/ may not include vxpatchinst/' \
  'sed -i "1a #include \"vxpatchinst/show.h\"" tool/vxmodinstall/plan.cpp'
fault bare_name 'by its bare name' \
  'sed -i "1a #include \"status.h\"" tool/engine/change.cpp'
fault cycle 'in a cycle' \
  'sed -i "1a #include \"engine/change.h\"" tool/engine/search.cpp'
fault map_misses_an_include 'README.md says engine/search includes' \
  'sed -i "1a #include \"engine/status.h\"" tool/engine/search.cpp'
fault map_out_of_order 'which README.md'"'"'s map lists before it' \
  'awk '"'"'/^\| `engine\/status`/ { held = $0; next } /^\| `engine\/change`/ { print; print held; next } { print }'"'"' README.md >r && mv r README.md'
fault piece_without_row 'has no row for the piece engine/extra' \
  'printf "#pragma once\n" >tool/engine/extra.h'
exit "$failed"
