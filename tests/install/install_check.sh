#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the layout, then
# builds and runs C and C++ programs against the installed shared library
# and archive, through pkg-config and through find_package(vxcommon).
# Usage: install_check.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER TOOL(0|1) MAN(0|1)
#        [SANITIZE_FLAGS]
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4 tool=$5 man=$6 san=${7:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

want=(include/vxc.h include/vxc_placeholder.h lib/libvxcommon.a lib/libvxcommon.so
      lib/libvxcommon.so.7 lib/libvxcommon.so.7.0.5.2 lib/pkgconfig/vxcommon.pc
      lib/cmake/vxcommon/vxcommonConfig.cmake lib/cmake/vxcommon/vxcommonConfigVersion.cmake
      lib/cmake/vxcommon/vxcommonTargets.cmake)
[ "$tool" = 1 ] && want+=(bin/vxpatchinst)
[ "$man" = 1 ] && want+=(share/man/man1/vxpatchinst.1)
for f in "${want[@]}"; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
if [ "$tool" = 1 ]; then
  # Run from the prefix as it lies, without help from LD_LIBRARY_PATH: a
  # tool linked with the shared library must find it by itself.
  version=$(env -u LD_LIBRARY_PATH "$prefix/bin/vxpatchinst" -V) \
    || fail "installed bin/vxpatchinst does not run"
  [ "$version" = "Vorlaxen Release 7.0.5.2.0" ] || fail "installed tool printed '$version'"
fi
bash "$src/tests/c/archive_symbols_check.sh" "$prefix/lib/libvxcommon.a" "${NM:-nm}" \
  || fail "the installed libvxcommon.a defines names outside vxc_ and vxc::"
for d in lib64 lib/x86_64-linux-gnu; do
  [ ! -e "$prefix/$d" ] || fail "library folder must be lib, found $d"
done

bash "$src/tests/install/consumers.sh" "$src" "$scratch/consumers" "$prefix" "$cc" "$cxx" "$san" \
  || fail "a consumer program failed against the installed tree"
echo "install check: layout, pkg-config and find_package all fine under $prefix"
