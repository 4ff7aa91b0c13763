#!/usr/bin/env bash
# The header marks the option functions' spec lists as ending with a null
# pointer: a C program whose list lacks it, or ends with a plain 0, gets a
# warning from -Wall, while the same calls with (const char*)NULL compile
# cleanly.
# Usage: sentinel_check.sh C_COMPILER INCLUDE_DIR SOURCE
set -euo pipefail
cc=$1 include=$2 source=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-sentinel.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
compile() {
  "$cc" -std=c11 -Wall -Werror -I"$include" "-DEND_LIST=$1" -c "$source" -o "$scratch/o.o" \
    >"$scratch/log" 2>&1
}

compile ', (const char*)NULL' || { cat "$scratch/log" >&2; echo "a terminated list does not compile cleanly" >&2; exit 1; }
status=0
for end in '' ', 0'; do
  if compile "$end"; then
    echo "a list ending '${end:-with the last target}' compiles without a warning" >&2
    status=1
  elif ! grep -q 'sentinel' "$scratch/log"; then
    cat "$scratch/log" >&2
    echo "a list ending '${end:-with the last target}' fails, but not for the missing sentinel" >&2
    status=1
  elif [ "$(grep -c 'missing sentinel' "$scratch/log")" -ne 3 ]; then
    cat "$scratch/log" >&2
    echo "not every one of the three calls was warned about" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "unterminated spec lists are warned about, terminated ones are not"
exit "$status"
