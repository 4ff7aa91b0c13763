#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the layout, then
# builds and runs a C program against the installed library twice: through
# pkg-config (static form) and through find_package(vxcommon).
# Usage: install_check.sh BUILD_DIR SOURCE_DIR C_COMPILER SHARED(0|1) TOOL(0|1) MAN(0|1)
#        [SANITIZE_FLAGS]
set -euo pipefail
build=$1 src=$2 cc=$3 shared=$4 tool=$5 man=$6 san=${7:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

if [ "$shared" = 1 ]; then lib=lib/libvxcommon.so; else lib=lib/libvxcommon.a; fi
want=(include/vxc.h include/vxc_placeholder.h "$lib" lib/pkgconfig/vxcommon.pc lib/cmake/vxcommon/vxcommonConfig.cmake
      lib/cmake/vxcommon/vxcommonConfigVersion.cmake lib/cmake/vxcommon/vxcommonTargets.cmake)
[ "$tool" = 1 ] && want+=(bin/vxpatchinst)
[ "$man" = 1 ] && want+=(share/man/man1/vxpatchinst.1)
for f in "${want[@]}"; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
if [ "$tool" = 1 ]; then
  # Run from the prefix as it lies, without help from LD_LIBRARY_PATH: a
  # shared build must find its library by itself.
  version=$(env -u LD_LIBRARY_PATH "$prefix/bin/vxpatchinst" -V) \
    || fail "installed bin/vxpatchinst does not run"
  [ "$version" = "Vorlaxen Release 7.0.5.2.0" ] || fail "installed tool printed '$version'"
fi
for d in lib64 lib/x86_64-linux-gnu; do
  [ ! -e "$prefix/$d" ] || fail "library folder must be lib, found $d"
done

# pkg-config: the installed .pc must find its own prefix wherever it lies.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
pc_flags=$(pkg-config --cflags --libs --static vxcommon) || fail "pkg-config failed"
case $pc_flags in
  *"-I$prefix/include"*) ;;
  *) fail "pkg-config cflags do not point into the prefix: $pc_flags" ;;
esac
# shellcheck disable=SC2086  # the flags are meant to split
"$cc" -std=c11 $san "$src/tests/install/consumer/main.c" -o "$scratch/via_pkgconfig" $pc_flags \
  || fail "C program did not build through pkg-config: $pc_flags"
LD_LIBRARY_PATH=$prefix/lib "$scratch/via_pkgconfig" | grep -qx "linked ok" \
  || fail "program built through pkg-config did not run"

cmake -S "$src/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >"$scratch/consumer.log" 2>&1 \
  || { cat "$scratch/consumer.log" >&2; fail "find_package(vxcommon) project did not configure"; }
cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 \
  || { cat "$scratch/consumer.log" >&2; fail "find_package(vxcommon) project did not build"; }
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/consumer" | grep -qx "linked ok" \
  || fail "program built through find_package did not run"
echo "install check: layout, pkg-config and find_package all fine under $prefix"
