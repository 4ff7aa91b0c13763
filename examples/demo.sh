#!/usr/bin/env bash
# Builds the tool, the library and the sample programs (the minimal preset:
# CMake, Ninja and a C/C++ compiler are all it needs), then walks through
# vxpatchinst on a copy of the sample product program: install a record,
# show it, run the program, modify the port, show it again and run the
# program again.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset minimal >/dev/null
cmake --build --preset minimal

tool=build/minimal/tool/vxpatchinst/vxpatchinst
work=$(mktemp -d "${TMPDIR:-/tmp}/vxdemo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp build/minimal/examples/vxsample "$work/vxsample"
sample=$work/vxsample

# Ports on 127.0.0.1 where nothing listens, so that modify's probe finds no
# running daemon.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while listening "$p"; do p=$((p + 1)); done
  echo "$p"
}
old_port=$(free_port 17101)
new_port=$(free_port $((old_port + 1)))

step() {
  printf '\n$ %s\n' "$*"
  "$@"
}
# The sample honours the instance environment variables; show it the record.
unset VX_PORT VX_INSTHOME VORLAXEN_DIR VX_DAEMONHOME VORLAXEN_INFODIR

step "$tool" -install "$sample" inst1 "$old_port" vxadmin /opt/vx/inst1 /opt/vx/inst1/daemon Y
step "$tool" -show "$sample"
step "$sample"
step "$tool" -port "$new_port" "$sample"
step "$tool" -show "$sample"
step "$sample"
step ls -l "$work"

# A product of three files changed in one run: the sample program twice
# (as a program and as a library) and the second sample, whose part carries
# a block of its own.
product=$work/product
mkdir -p "$product/bin" "$product/lib"
cp build/minimal/examples/vxsample "$product/bin/vxsample"
cp build/minimal/examples/vxsample2 "$product/bin/vxsample2"
cp build/minimal/examples/vxsample "$product/lib/libvxsample.so.1"
modinstall=build/minimal/tool/vxmodinstall/vxmodinstall
step "$modinstall" -install -instance inst2 -port "$old_port" -admin vxadmin \
  -insthome /opt/vx/inst2 -daemonhome /opt/vx/inst2/daemon -accctl "$product"
step "$modinstall" -show "$product"
step "$modinstall" -port "$new_port" -dryrun "$product"
step "$modinstall" -port "$new_port" "$product"
step "$modinstall" -show -json "$product"
step "$product/bin/vxsample"
step find "$product/.vxmodinstall" -type f
