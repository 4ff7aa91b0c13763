#!/usr/bin/env bash
# Holds the manual page to what the tool does: every option it lists is
# accepted, the version it quotes is the one printed, the fixed text of
# every message that DIAGNOSTICS lists is in the tool, the count line that
# the page quotes for a file of several blocks is the one show prints, and
# the EXAMPLES run in order on a generated product file, the show report
# after the install being exactly the one the page prints and the dry run
# printing exactly the report the page gives while changing no file.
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

# The messages of DIAGNOSTICS: the literal (bold or roman) parts of each
# tag are texts of the tool's format strings, found in the program or the
# library it loads. A number may stand for a %d, and a leading ": " may be
# the separator after the program name that the format adds.
mapfile -t haystack < <(echo "$tool"
  { ldd "$tool" 2>/dev/null || true; } | awk '/vxcommon/ && $3 ~ /^\// { print $3 }')
mapfile -t fragments < <(awk '
  function split_args(line, a,   n, m) {
    n = 0
    while (line != "") {
      sub(/^ +/, "", line)
      if (line == "") break
      if (substr(line, 1, 1) == "\"") {
        m = index(substr(line, 2), "\"")
        a[++n] = substr(line, 2, m - 1); line = substr(line, m + 2)
      } else {
        m = index(line, " ")
        if (m == 0) { a[++n] = line; line = "" }
        else { a[++n] = substr(line, 1, m - 1); line = substr(line, m + 1) }
      }
    }
    return n
  }
  /^\.SH DIAGNOSTICS/ { on = 1; next } /^\.SH/ { on = 0 }
  on && /^\.TP/ {
    getline
    macro = $1; rest = substr($0, length(macro) + 2)
    n = split_args(rest, a); joined = ""
    for (i = 1; i <= n; i++) {
      if (macro == ".B") joined = joined (i > 1 ? " " : "") a[i]
      else if (macro == ".BR" || macro == ".RB") joined = joined a[i]
      else if ((macro == ".IB" || macro == ".IR") && i % 2 == 0) print a[i]
      else if ((macro == ".BI" || macro == ".RI") && i % 2 == 1) print a[i]
    }
    if (joined != "") print joined
  }' "$page" | plain | grep -v '^[[:space:][:punct:]]*$')
[ ${#fragments[@]} -ge 20 ] || fail "found only ${#fragments[@]} message texts in DIAGNOSTICS"
for text in "${fragments[@]}"; do
  found=0
  for variant in "$text" "$(sed 's/[0-9][0-9]*/%d/g' <<<"$text")" "${text#: }"; do
    if grep -qaF -- "$variant" "${haystack[@]}"; then found=1; break; fi
  done
  [ "$found" -eq 1 ] || fail "DIAGNOSTICS quotes '$text', which no message of the tool holds"
done

# A product file: some bytes, the placeholder block, a tail.
block() {
  printf 'leading bytes\0'
  for ((s = 0; s < 255; s++)); do printf 'VORLAXEN_INSTALLER_REPLACE_%04x_' "$s"; done
  printf 'VORLAXEN_INSTALLER_REPLACE_00ff\0tail'
}
block >prog

# Several blocks: the count line the page quotes (one with the record shown,
# one with another record, one still complete) ends show's report.
want_count=$(grep '^placeholder blocks: ' "$page") || fail "the page quotes no count of blocks"
block >shown && block >other && block >complete
"$tool" -install -nobackup shown inst1 7100 dba /opt/inst1 /opt/inst1/info Y || fail "install failed"
"$tool" -install -nobackup other inst2 7200 dba /opt/inst2 /opt/inst2/info N || fail "install failed"
cat shown other complete >blocks
got_count=$("$tool" -show blocks | tail -n 1)
[ "$got_count" = "$want_count" ] || fail "show prints '$got_count', the page '$want_count'"
rm -f shown other complete blocks

# The show report the page prints: the first .nf block after "Show prints".
awk '/^Show prints/ { seen = 1 } seen && /^\.nf/ { on = 1; next }
  on && /^\.fi/ { exit } on { print }' "$page" | plain >want_show
[ -s want_show ] || fail "no show report in the page"

mapfile -t examples < <(awk '/^\.SH EXAMPLES/ { on = 1; next } /^\.SH/ { on = 0 }
  on && /^vxpatchinst / { print }' "$page" | plain)
[ ${#examples[@]} -ge 4 ] || fail "found only ${#examples[@]} example commands"
# The dry run's report: the first .nf block after the block that holds the
# dry-run example.
awk '/^\.SH EXAMPLES/ { ex = 1 } ex && /^vxpatchinst .*-dryrun/ { seen = 1; next }
  seen && /^\.fi/ && !past { past = 1; next }
  past && /^\.nf/ { on = 1; next } on && /^\.fi/ { exit } on { print }' "$page" | plain >want_dry
[ -s want_dry ] || fail "no dry-run report in the page"
# The files of the folder with their contents, to see that a dry run leaves
# them all as they were.
snapshot() {
  for f in .* *; do
    [ -f "$f" ] && [ "$f" != out ] && [ "$f" != err ] && printf '%s %s\n' "$f" "$(cksum <"$f")"
  done
  true
}
after_install=0 dry_runs=0
for cmd in "${examples[@]}"; do
  read -r -a words <<<"$cmd"
  before=$(snapshot)
  rc=0
  "$tool" "${words[@]:1}" >out 2>err || rc=$?
  [ "$rc" -eq 0 ] || { cat err >&2; fail "example '$cmd' exited with status $rc"; }
  if [[ " $cmd " == *" -dryrun "* ]]; then
    diff -u want_dry out || fail "the page's dry-run report differs from the tool's"
    diff -u <(echo "$before") <(snapshot) || fail "the dry run '$cmd' changed the files"
    dry_runs=$((dry_runs + 1))
  fi
  if [ "$after_install" -eq 1 ] && [ "${words[1]}" = -show ]; then
    diff -u want_show out || fail "the page's show report differs from the tool's"
    after_install=2
  fi
  [ "${words[1]}" = -install ] && after_install=1
done
[ "$after_install" -eq 2 ] || fail "the examples never show the installed record"
[ "$dry_runs" -ge 1 ] || fail "the examples hold no dry run"
[ -e prog.orig ] || fail "the examples made no .orig backup"
# An option that a refusal of install or modify names ("use -force ...")
# is one that the page's synopsis of that mode lists.
synopsis() {
  awk -v mode="$1" '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH/ { on = 0 }
    on && /^\.PP/ { if (seen) exit; block = ""; next }
    on { block = block "\n" $0 }
    on && mode != "" && index($0, mode) { seen = 1 }
    on && mode == "" && /^\.B vxpatchinst$/ { seen = 1 }
    END { if (seen) print block }' "$page" | plain
}
block >linked && ln linked linked2
for mode in -install ""; do
  if [ "$mode" = -install ]; then
    args=(-install -nobackup linked inst1 7100 dba /opt/inst1 /opt/inst1/info Y)
  else
    args=(-port 7300 -nobackup linked)
  fi
  rc=0
  "$tool" "${args[@]}" >out 2>err || rc=$?
  [ "$rc" -eq 3 ] || fail "${args[*]} on a file of two links exited with $rc"
  named=$(grep -o 'use -[a-z]*' err | head -n 1 | cut -c5-)
  [ -n "$named" ] || fail "${args[*]} on a file of two links names no option: $(cat err)"
  synopsis "$mode" | tr -d ' ' | grep -qF -- "[$named]" ||
    fail "the refusal of ${args[*]} names $named, which the synopsis of ${mode:-modify} lacks"
  # Installed past the refusal, for modify's turn.
  "$tool" -install -force -nobackup linked inst1 7100 dba /opt/inst1 /opt/inst1/info Y \
    >/dev/null 2>&1 || true
done
rm -f linked linked2

echo "${#options[@]} options, the version, ${#fragments[@]} message texts, the count of blocks" \
  "and ${#examples[@]} examples agree with the tool"
