#!/usr/bin/env bash
# Builds and runs the consumer programs of tests/install/consumer against an
# installed vxcommon: C11 and C++17, with -Wall -Wextra -Werror, each
# against the shared library and the archive, through pkg-config and through
# find_package(vxcommon). Checks that each program links the library it
# asked for.
# Usage: [SYSROOT=DIR] consumers.sh SOURCE_DIR SCRATCH PREFIX CC CXX [SANITIZE_FLAGS]
#   PREFIX is where include/ and lib/ lie. With SYSROOT, PREFIX is a tree
#   unpacked under SYSROOT from packages built for the prefix PREFIX minus
#   SYSROOT (such as /usr): the .pc file is looked for anywhere below
#   PREFIX/lib and its paths are taken under SYSROOT. Only that tree is
#   used, never a copy installed on the machine.
set -euo pipefail
src=$1 scratch=$2 prefix=$3 cc=$4 cxx=$5 san=${6:-}
consumer=$src/tests/install/consumer
fail() { echo "consumers: $*" >&2; exit 1; }
mkdir -p "$scratch"

pc=(pkg-config)
pc_file=$(find "$prefix/lib" -name vxcommon.pc | head -1)
[ -n "$pc_file" ] || fail "no vxcommon.pc under $prefix/lib"
lib_file=$(find "$prefix/lib" -name libvxcommon.so.7 | head -1)
[ -n "$lib_file" ] || fail "no libvxcommon.so.7 under $prefix/lib"
export PKG_CONFIG_PATH=${pc_file%/*} PKG_CONFIG_LIBDIR=${pc_file%/*}
# Keep -I and -L even when they name /usr (under SYSROOT they do not): the
# compiler must not fall back on a copy of the machine's own.
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
if [ -n "${SYSROOT:-}" ]; then
  export PKG_CONFIG_SYSROOT_DIR=$SYSROOT
else
  # The paths follow the .pc file, wherever the tree was unpacked.
  pc+=(--define-prefix)
fi
# CMake's package search looks under the prefix only; the programs load
# the library found there.
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF)
run_env=(LD_LIBRARY_PATH="${lib_file%/*}")

needs_lib() { readelf -d "$1" | grep -q 'NEEDED.*\[libvxcommon\.so\.7\]'; }
run() {
  local out
  out=$(env "${run_env[@]}" "$1") || fail "$1 exited with status $?"
  [ "$out" = "linked ok" ] || fail "$1 printed '$out'"
}
# The copy of libvxcommon.so.7 the loader picks for a program: the one
# under the prefix, never one installed on the machine.
loads_ours() {
  local found
  found=$(env "${run_env[@]}" ldd "$1" | awk '$1 == "libvxcommon.so.7" { print $3 }')
  [ "$(realpath "$found")" = "$(realpath "$lib_file")" ]
}
# check PROGRAM shared|static
check() {
  if [ "$2" = shared ]; then
    needs_lib "$1" || fail "$(basename "$1") does not load libvxcommon.so.7"
    loads_ours "$1" || fail "$(basename "$1") loads a libvxcommon.so.7 from outside $prefix"
  else
    ! needs_lib "$1" || fail "$(basename "$1") loads libvxcommon.so.7 instead of the archive"
  fi
  run "$1"
}

# pkg-config: the plain form is the shared library alone, which brings its
# own C++ runtime; --static adds what the archive needs.
libs=$("${pc[@]}" --libs vxcommon) || fail "pkg-config --libs failed"
case " $libs " in
  *" -lvxcommon "*) ;;
  *) fail "pkg-config --libs does not name the library: '$libs'" ;;
esac
case $libs in
  *stdc++*) fail "pkg-config --libs names the C++ runtime: '$libs'" ;;
esac
static_libs=$("${pc[@]}" --libs --static vxcommon) || fail "pkg-config --libs --static failed"
case $static_libs in
  *-lstdc++*) ;;
  *) fail "pkg-config --libs --static lacks the C++ runtime: '$static_libs'" ;;
esac
cflags=$("${pc[@]}" --cflags vxcommon) || fail "pkg-config --cflags failed"
case $cflags in
  *"-I$prefix/include"*) ;;
  *) fail "pkg-config cflags do not point into $prefix: '$cflags'" ;;
esac

warn=(-Wall -Wextra -Werror)
for lang in c cxx; do
  if [ $lang = c ]; then
    compiler=$cc source=$consumer/main.c std=-std=c11
  else
    compiler=$cxx source=$consumer/main.cpp std=-std=c++17
  fi
  # shellcheck disable=SC2086  # the flags are meant to split
  "$compiler" $std "${warn[@]}" $san "$source" -o "$scratch/pc_${lang}_shared" $cflags $libs \
    || fail "$lang program did not build through pkg-config: $cflags $libs"
  check "$scratch/pc_${lang}_shared" shared
  # A static link takes the archive; the sanitizer runtimes cannot be
  # linked statically, so their builds try the archive through CMake only.
  if [ -z "$san" ]; then
    # shellcheck disable=SC2086
    "$compiler" -static $std "${warn[@]}" "$source" -o "$scratch/pc_${lang}_static" $cflags \
      $static_libs || fail "$lang program did not build statically through pkg-config"
    check "$scratch/pc_${lang}_static" static
  fi
done
echo "consumers: C11 and C++17 programs built through pkg-config and run"

for lang in C CXX; do
  build=$scratch/cmake_$lang
  cmake -S "$consumer" -B "$build" -G Ninja -DVXC_CONSUMER_LANGUAGE=$lang \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$san" \
    -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" "${cmake_args[@]}" \
    >"$build.log" 2>&1 \
    && cmake --build "$build" >>"$build.log" 2>&1 \
    || { cat "$build.log" >&2; fail "find_package(vxcommon) project in $lang failed"; }
  found=$(sed -n 's/^vxcommon_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  case $found in
    "$prefix"/*) ;;
    *) fail "find_package(vxcommon) in $lang found '$found', outside $prefix" ;;
  esac
  check "$build/consumer_vxcommon" shared
  check "$build/consumer_vxcommon_static" static
done
echo "consumers: C and C++ projects built through find_package(vxcommon) and run"
