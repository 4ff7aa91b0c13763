#!/usr/bin/env bash
# Builds the Debian package from the release build tree, unpacks it into a
# scratch root and uses what it installed: the tool's version word, the
# manual page, and a C program built against the packaged header and static
# library through pkg-config and through find_package(vxcommon).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD

for cmd in dpkg-deb cpack pkg-config cc; do
  command -v "$cmd" >/dev/null || { echo "package stage: $cmd missing" >&2; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package stage: $*" >&2; exit 1; }

(cd build/release && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vxpatchinst ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = 7.0.5.2.0 ] || fail "version is '$(field Version)'"
[ -n "$(field Description)" ] || fail "no description"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
depends=$(field Depends)
case $depends in
  *libc6*) ;;
  *) fail "dependencies do not name the C library: '$depends'" ;;
esac
echo "depends: $depends"

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/vxpatchinst usr/share/man/man1/vxpatchinst.1 usr/include/vxc.h \
         usr/lib/libvxcommon.a usr/lib/pkgconfig/vxcommon.pc \
         usr/lib/cmake/vxcommon/vxcommonConfig.cmake; do
  [ -e "$root/$f" ] || fail "package lacks /$f"
done

version=$("$root/usr/bin/vxpatchinst" -V) || fail "installed vxpatchinst -V failed"
[ "$version" = "Vorlaxen Release 7.0.5.2.0" ] || fail "installed vxpatchinst -V printed '$version'"
echo "installed tool: $version"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/vxpatchinst.1" 2>/dev/null | grep -q vxmodinstall \
    || fail "packaged manual page does not render"
fi

# The packaged .pc names /usr; --define-prefix relocates it to the scratch root.
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig
flags=$(pkg-config --define-prefix --cflags --libs --static vxcommon) || fail "pkg-config failed"
case $flags in
  *"-I$root/usr/include"*) ;;
  *) fail "pkg-config does not point into the unpacked root: $flags" ;;
esac
# shellcheck disable=SC2086  # the flags are meant to split
cc -std=c11 "$src/tests/install/consumer/main.c" -o "$scratch/prog" $flags \
  || fail "C program did not build against the packaged library"
"$scratch/prog" | grep -qx "linked ok" || fail "C program built against the package did not run"

cmake -S "$src/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" >"$scratch/consumer.log" 2>&1 \
  && cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 \
  || { cat "$scratch/consumer.log" >&2; fail "find_package(vxcommon) against the package failed"; }
"$scratch/consumer/consumer" | grep -qx "linked ok" || fail "find_package program did not run"
echo "package stage: built, unpacked, tool and library used from the package"
