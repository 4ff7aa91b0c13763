#!/usr/bin/env bash
# Checks the layers of tool/ from the #include lines of its sources:
#   - engine/ includes only engine/; a front end (vxpatchinst/, vxmodinstall/)
#     includes the engine and itself, never the other front end;
#   - every header of tool/ is included by its folder ("engine/change.h"),
#     never by a bare name that resolves beside the including file;
#   - the pieces include each other without a cycle;
#   - README.md's map of tool/ lists every piece, each row's "includes"
#     column names exactly the pieces that piece includes, and a piece
#     includes only pieces listed after it.
# A piece is a header and its .cpp; a .cpp without a header of its own
# (search_map.cpp, restore.cpp) belongs to the piece of its first project
# include, and main.cpp is a piece of its own.
#
# Usage: layering_check.sh SOURCE_DIR          check, print every violation
#        layering_check.sh SOURCE_DIR --map    print the map's rows as the
#                                              includes say (holds left empty)
set -euo pipefail
src=${1:?usage: layering_check.sh SOURCE_DIR [--map]}
mode=${2:-check}
cd "$src"
folders="vxpatchinst vxmodinstall engine"
fail=0
say() { printf '%s\n' "$*" >&2; }

# piece_of FILE: the piece a source file belongs to.
piece_of() {
  local f=$1 dir base first
  dir=${f%%/*}
  base=$(basename "$f"); base=${base%.*}
  if [ -f "tool/$dir/$base.h" ] || [ "$base" = main ]; then
    echo "$dir/$base"
    return
  fi
  first=$(sed -n 's/^#include "\(engine\|vxpatchinst\|vxmodinstall\)\/\([a-z0-9_]*\)\.h".*/\1\/\2/p' \
            "tool/$f" | head -n 1)
  echo "${first:-$dir/$base}"
}

headers=$(cd tool && for d in $folders; do ls "$d"/*.h 2>/dev/null; done | xargs -n1 basename | sort -u)
edges=$(mktemp)
pieces=$(mktemp)
trap 'rm -f "$edges" "$pieces"' EXIT
for d in $folders; do
  for f in tool/"$d"/*.h tool/"$d"/*.cpp; do
    [ -e "$f" ] || continue
    rel=${f#tool/}
    p=$(piece_of "$rel")
    echo "$p" >>"$pieces"
    while IFS= read -r inc; do
      case $inc in
        */*)
          to=${inc%.h}
          tdir=${to%%/*}
          case "$d:$tdir" in
            engine:engine | vxpatchinst:vxpatchinst | vxpatchinst:engine | \
              vxmodinstall:vxmodinstall | vxmodinstall:engine) ;;
            engine:vxpatchinst | engine:vxmodinstall | vxpatchinst:vxmodinstall | vxmodinstall:vxpatchinst)
              say "layering: $rel includes \"$inc\": $d/ may not include $tdir/"
              fail=1
              ;;
            *) continue ;;  # not a header of tool/
          esac
          [ -f "tool/$inc" ] || continue
          [ "$to" = "$p" ] || echo "$p $to" >>"$edges"
          ;;
        *)
          if grep -qx "$inc" <<<"$headers"; then
            say "layering: $rel includes \"$inc\" by its bare name; include it by its folder"
            fail=1
          fi
          ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done
done
sort -u -o "$edges" "$edges"
sort -u -o "$pieces" "$pieces"

# A cycle among the pieces: tsort names the pieces on it.
if ! loop=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  say "layering: the pieces include each other in a cycle:"
  sed 's/^/  /' <<<"$loop" >&2
  fail=1
fi

includes_of() { awk -v p="$1" '$1 == p { print $2 }' "$edges" | sort -u | paste -sd ' ' -; }

if [ "$mode" = --map ]; then
  # Rows in an order the check accepts: front ends first, then the
  # engine, each folder's pieces in an order of their includes.
  order=$( (cat "$edges"; awk '{ print $1, $1 }' "$pieces") | tsort)
  for d in $folders; do
    for p in $order; do
      [ "${p%%/*}" = "$d" ] || continue
      inc=$(includes_of "$p" | sed 's/\([^ ][^ ]*\)/`\1`/g; s/ /, /g')
      printf '| `%s` | | %s |\n' "$p" "${inc:-(none)}"
    done
  done
  exit "$fail"
fi

# README's map: the rows of the table under "### Source layout of `tool/`".
rows=$(awk '/^### Source layout of `tool\/`/ { on = 1; next }
            on && /^#/ { exit }
            on && /^\| `(engine|vxpatchinst|vxmodinstall)\// { print }' README.md)
if [ -z "$rows" ]; then
  say "layering: README.md has no map of tool/ (a table under \"### Source layout of \`tool/\`\")"
  exit 1
fi
listed=$(sed 's/^| `\([^`]*\)`.*/\1/' <<<"$rows")
while IFS= read -r p; do
  grep -qx "$p" <<<"$listed" || {
    say "layering: README.md's map has no row for the piece $p; add:"
    inc=$(includes_of "$p" | sed 's/\([^ ][^ ]*\)/`\1`/g; s/ /, /g')
    say "  | \`$p\` | (what it holds) | ${inc:-(none)} |"
    fail=1
  }
done <"$pieces"
seen=""
# Walk the rows from the last up: what a row includes must be listed below it.
while IFS= read -r row; do
  p=$(sed 's/^| `\([^`]*\)`.*/\1/' <<<"$row")
  if ! grep -qx "$p" "$pieces"; then
    say "layering: README.md's map lists $p, which is no piece of tool/"
    fail=1
    continue
  fi
  col=$(awk -F'|' '{ print $(NF - 1) }' <<<"$row" | grep -o '`[^`]*`' | tr -d '`' | sort -u |
          paste -sd ' ' -) || true
  real=$(includes_of "$p")
  if [ "$col" != "$real" ]; then
    say "layering: README.md says $p includes [${col}], its sources include [${real}]"
    fail=1
  fi
  for to in $real; do
    grep -qx "$to" <<<"$seen" || {
      say "layering: $p includes $to, which README.md's map lists before it (a piece includes only those after it)"
      fail=1
    }
  done
  seen=$(printf '%s\n%s' "$seen" "$p")
done < <(tac <<<"$rows")

if [ "$fail" -ne 0 ]; then
  say "layering: FAILED ('bash tests/layering/layering_check.sh . --map' prints the rows the includes give)"
  exit 1
fi
echo "layering: $(wc -l <"$pieces") pieces in 3 folders, $(wc -l <"$edges") includes between them, no cycle, README's map agrees"
