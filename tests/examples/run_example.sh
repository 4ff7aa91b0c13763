#!/usr/bin/env bash
# Runs one example program and compares its standard output with the
# expected text. Usage: run_example.sh EXPECTED PROGRAM [ARGS...]
set -euo pipefail
expected=$1
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-example.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The examples read these; start from a known environment.
unset VX_PORT VX_INSTHOME VORLAXEN_DIR VX_DAEMONHOME VORLAXEN_INFODIR VX_INSTANCE_INFO \
  SYSODBCINI SYSVXCONNECTINI VX_SNMP_INI UNIXSOCKPATH VX_CONNSTR
export TMPDIR=$scratch
rc=0
"$@" >"$scratch/stdout" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "$(basename "$1") exited with status $rc" >&2
  exit 1
fi
diff -u "$expected" "$scratch/stdout"
