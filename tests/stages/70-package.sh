#!/usr/bin/env bash
# Builds the Debian packages (debian/, dpkg-buildpackage) from a copy of the
# tree, runs lintian on them, unpacks them into a scratch root with dpkg-deb
# and uses what they hold: every program runs and prints the product's
# version, every manual page renders, the archive defines only the
# library's names, and C and C++ programs build and run against the
# packaged shared library and archive through pkg-config and
# find_package(vxcommon). Nothing is installed on the machine, and packages
# of the project already installed there are neither used nor touched.
# --check prints the missing tools, one a line.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
if [ "${1:-}" = --check ]; then
  . tests/prereqs.sh
  need_command dpkg-buildpackage dpkg-dev
  need_command dh debhelper
  need_command lintian lintian
  need_command dpkg-deb dpkg
  need_command pkg-config pkg-config
  need_command readelf binutils
  need_command man man-db
  [ "$(id -u)" = 0 ] || need_command fakeroot fakeroot
  print_missing
  exit 0
fi
fail() { echo "package stage: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
release=Vorlaxen\ Release\ $(sed -n 's/^project(vxcommon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt).0
arch=$(dpkg --print-architecture)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# dpkg-buildpackage writes its results beside the source tree: build a copy.
tree=$scratch/vxpatchinst-$version
mkdir -p "$tree"
tar -C "$src" --exclude=./build --exclude=./.git --exclude=./obj-\* -cf - . | tar -C "$tree" -xf -
(cd "$tree" && dpkg-buildpackage -b -us -uc) >"$scratch/build.log" 2>&1 \
  || { tail -50 "$scratch/build.log" >&2; fail "dpkg-buildpackage failed"; }
mapfile -t packages < <(sed -n 's/^Package: *//p' debian/control)
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$scratch/${p}_${version}_$arch.deb
  [ -f "${deb[$p]}" ] || fail "no package $p was built"
  echo "built $(basename "${deb[$p]}"): $(dpkg-deb --field "${deb[$p]}" Depends)"
done

# Errors and warnings fail the stage; info tags are listed.
lintian --info --display-info --tag-display-limit 0 "${deb[@]}" >"$scratch/lintian.log" 2>&1 \
  || { cat "$scratch/lintian.log" >&2; fail "lintian failed"; }
sed '/running with root privileges/d' "$scratch/lintian.log"
if grep -qE '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian reports errors or warnings"
fi
echo "lintian: no errors, no warnings"

field() { dpkg-deb --field "${deb[$1]}" "$2"; }
case $(field vxpatchinst Depends) in
  *libvxcommon7*) ;;  # only when the tool links the shared library
  *libc6*) ;;
  *) fail "vxpatchinst's dependencies do not name the C library" ;;
esac
case $(field libvxcommon7 Depends) in
  *libstdc++6*) ;;
  *) fail "libvxcommon7 does not depend on the C++ runtime" ;;
esac
[ "$(field libvxcommon-dev Depends)" = "libvxcommon7 (= $version)" ] \
  || fail "libvxcommon-dev depends on '$(field libvxcommon-dev Depends)'"
# The listing is read whole before it is searched: grep -q stops at the
# first match, and under pipefail the writer's SIGPIPE would fail the check.
control=$(dpkg-deb --ctrl-tarfile "${deb[libvxcommon7]}" | tar -tf -)
grep -qx './symbols' <<<"$control" \
  || fail "libvxcommon7 has no symbols file"

# Every package unpacked into one scratch root, as dpkg would lay it out.
root=$scratch/root
for p in "${packages[@]}"; do dpkg-deb -x "${deb[$p]}" "$root"; done
libdir=$(dirname "$(find "$root/usr/lib" -name 'libvxcommon.so.7' | head -1)")
[ -d "$libdir" ] || fail "no libvxcommon.so.7 in the packages"
echo "unpacked: ${packages[*]} into $root"

# Every program a package ships, and its manual page.
programs=0
for p in "${packages[@]}"; do
  while read -r path; do
    tool=$root$path
    name=$(basename "$path")
    programs=$((programs + 1))
    out=$(env LD_LIBRARY_PATH="$libdir" "$tool" -V 2>&1) || fail "$name -V failed: $out"
    [ "$out" = "$release" ] || fail "$name -V printed '$out', not '$release'"
    page=$(find "$root/usr/share/man" -name "$name.1*" | head -1)
    [ -n "$page" ] || fail "$p ships $name without a manual page"
    text=$(MANWIDTH=80 man -l "$page" 2>"$scratch/man.err") || fail "the manual page of $name"
    [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "the manual page of $name warns"; }
    grep -q "^NAME" <<<"$text" && grep -q "$name" <<<"$text" \
      || fail "the manual page of $name does not name it"
    echo "$p: $name runs ($out), its manual page renders"
  done < <(dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/s?bin\// { print substr($6, 2) }')
done
[ "$programs" -gt 0 ] || fail "no package ships a program"

bash tests/c/archive_symbols_check.sh "$root/usr/lib/libvxcommon.a" nm \
  || fail "the packaged libvxcommon.a defines names outside vxc_ and vxc::"
SYSROOT=$root bash tests/install/consumers.sh "$src" "$scratch/consumers" "$root/usr" cc c++ \
  || fail "a consumer program failed against the unpacked packages"
echo "package stage: built, linted, unpacked and used the packages"
