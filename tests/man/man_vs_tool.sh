#!/usr/bin/env bash
# Holds the manual page to what the tool does: every option it lists is
# accepted, the version it quotes is the one printed, and the EXAMPLES run
# in order on a generated product file, the show report after the install
# being exactly the one the page prints.
# Usage: man_vs_tool.sh TOOL PAGE
set -euo pipefail
tool=$(realpath "$1") page=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-mantool.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "manual page vs tool: $*" >&2; exit 1; }
# Roff escapes used in the page, back to plain text.
plain() { sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\fI//g; s/\\fP//g; s/\\fB//g'; }

# Options: the words of the .B/.BI/.BR lines of the OPTIONS section.
mapfile -t options < <(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 }
  on && /^\.TP/ { getline; print }' "$page" | plain | grep -o -- '-[A-Za-z?]*' | sort -u)
[ ${#options[@]} -ge 10 ] || fail "found only ${#options[@]} options in the page"
cd "$scratch"
for opt in "${options[@]}"; do
  # A known option, given a value in case it takes one, ends in help or
  # version output, a refusal, or a failure to open the file "1" (there is
  # none), never in "unknown option".
  rc=0
  "$tool" "$opt" 1 >/dev/null 2>err || rc=$?
  if grep -q "unknown option" err; then fail "the tool does not know $opt"; fi
  case $rc in 0 | 3 | 255) ;; *) fail "$opt: exit status $rc" ;; esac
done

version=$("$tool" -V)
grep -qF "$version" <(plain <"$page") || fail "the page does not quote the version '$version'"

# A product file: some bytes, the placeholder block, a tail.
{
  printf 'leading bytes\0'
  for ((s = 0; s < 255; s++)); do printf 'VORLAXEN_INSTALLER_REPLACE_%04x_' "$s"; done
  printf 'VORLAXEN_INSTALLER_REPLACE_00ff\0tail'
} >prog

# The show report the page prints: the first .nf block after "Show prints".
awk '/^Show prints/ { seen = 1 } seen && /^\.nf/ { on = 1; next }
  on && /^\.fi/ { exit } on { print }' "$page" | plain >want_show
[ -s want_show ] || fail "no show report in the page"

mapfile -t examples < <(awk '/^\.SH EXAMPLES/ { on = 1; next } /^\.SH/ { on = 0 }
  on && /^vxpatchinst / { print }' "$page" | plain)
[ ${#examples[@]} -ge 3 ] || fail "found only ${#examples[@]} example commands"
after_install=0
for cmd in "${examples[@]}"; do
  read -r -a words <<<"$cmd"
  rc=0
  "$tool" "${words[@]:1}" >out 2>err || rc=$?
  [ "$rc" -eq 0 ] || { cat err >&2; fail "example '$cmd' exited with status $rc"; }
  if [ "$after_install" -eq 1 ] && [ "${words[1]}" = -show ]; then
    diff -u want_show out || fail "the page's show report differs from the tool's"
    after_install=2
  fi
  [ "${words[1]}" = -install ] && after_install=1
done
[ "$after_install" -eq 2 ] || fail "the examples never show the installed record"
[ -e prog.orig ] || fail "the examples made no .orig backup"
echo "${#options[@]} options, the version and ${#examples[@]} examples agree with the tool"
