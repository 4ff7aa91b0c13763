#!/usr/bin/env bash
# Builds the Debian packages (debian/, dpkg-buildpackage) from a copy of the
# tree, runs lintian on them, installs them with dpkg -i and uses what they
# installed: the tool's version word, the manual page, and C and C++
# programs built against the packaged shared library and archive through
# pkg-config and find_package(vxcommon). The packages are purged again at
# the end. Installing needs root; otherwise the stage stops after lintian.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
fail() { echo "package stage: $*" >&2; exit 1; }

for cmd in dpkg-buildpackage dh lintian dpkg-deb pkg-config cc c++ readelf; do
  command -v "$cmd" >/dev/null || fail "$cmd missing (bash .ci/run installs it)"
done
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
packages=(vxpatchinst libvxcommon7 libvxcommon-dev)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vxc-package.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg --purge "${packages[@]}" >"$scratch/purge.log" 2>&1 || cat "$scratch/purge.log" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg-buildpackage writes its results beside the source tree: build a copy.
tree=$scratch/vxpatchinst-$version
mkdir -p "$tree"
tar -C "$src" --exclude=./build --exclude=./.git --exclude=./obj-\* -cf - . | tar -C "$tree" -xf -
(cd "$tree" && dpkg-buildpackage -b -us -uc) >"$scratch/build.log" 2>&1 \
  || { tail -50 "$scratch/build.log" >&2; fail "dpkg-buildpackage failed"; }
debs=()
for p in "${packages[@]}"; do
  deb=$scratch/${p}_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no package $p was built"
  debs+=("$deb")
  echo "built $(basename "$deb"): $(dpkg-deb --field "$deb" Depends)"
done

# Errors and warnings fail the stage; info tags are listed.
lintian --info --display-info --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.log" 2>&1 \
  || { cat "$scratch/lintian.log" >&2; fail "lintian failed"; }
sed '/running with root privileges/d' "$scratch/lintian.log"
if grep -qE '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian reports errors or warnings"
fi
echo "lintian: no errors, no warnings"

field() { dpkg-deb --field "$1" "$2"; }
case $(field "${debs[0]}" Depends) in
  *libvxcommon7*) ;;  # only when the tool links the shared library
  *libc6*) ;;
  *) fail "vxpatchinst's dependencies do not name the C library" ;;
esac
case $(field "${debs[1]}" Depends) in
  *libstdc++6*) ;;
  *) fail "libvxcommon7 does not depend on the C++ runtime" ;;
esac
[ "$(field "${debs[2]}" Depends)" = "libvxcommon7 (= $version)" ] \
  || fail "libvxcommon-dev depends on '$(field "${debs[2]}" Depends)'"
dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -tf - | grep -qx './symbols' \
  || fail "libvxcommon7 has no symbols file"

if [ "$(id -u)" != 0 ]; then
  echo "package stage: not root, so the packages are built and checked but not installed"
  exit 0
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    fail "$p is installed on this machine already; remove it first"
  fi
done
installed=1
dpkg -i "${debs[@]}" >"$scratch/install.log" 2>&1 \
  || { cat "$scratch/install.log" >&2; fail "dpkg -i failed"; }
echo "installed: ${packages[*]}"

tool_version=$(/usr/bin/vxpatchinst -V) || fail "installed vxpatchinst -V failed"
[ "$tool_version" = "Vorlaxen Release 7.0.5.2.0" ] \
  || fail "installed vxpatchinst -V printed '$tool_version'"
echo "installed tool: $tool_version"
if command -v man >/dev/null; then
  MANWIDTH=80 man vxpatchinst 2>/dev/null | grep -q vxmodinstall \
    || fail "the installed manual page does not render"
fi
bash "$src/tests/install/consumers.sh" "$src" "$scratch/consumers" /usr cc c++ \
  || fail "a consumer program failed against the installed packages"
echo "package stage: built, linted, installed and used the packages"
