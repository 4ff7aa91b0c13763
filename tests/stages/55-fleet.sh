#!/usr/bin/env bash
# The fleet: twenty hosts on this machine, each a network namespace on a
# bridge of this test's own with its own sshd and its own product at
# /opt/vx/prod (tests/fleet/hosts.sh), driven by ansible-playbook over ssh
# with the vorlaxen.vxtools collection as built and installed from ansible/.
# Every step is checked by reading the hosts' product files
# (tests/fleet/run_fleet.py). Nothing is left behind, also when it fails:
# the namespaces are deleted, every process in them ended (their mounts go
# with them), and that is checked. The timing figures go to
# build/fleet/figures.txt, which the bench stage prints.
#   VXF_HOSTS  how many hosts (default 20)
#   VXF_FORKS  how many hosts Ansible works on at once (default 20)
# --check prints what is missing, one a line: root, Ansible, sshd, iproute2.
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --check ]; then
  . tests/prereqs.sh
  [ "$(id -u)" -eq 0 ] || missing+=("root (the test makes network and mount namespaces)")
  need_command ansible-playbook ansible-core
  need_command ansible-galaxy ansible-core
  need_command ansible-doc ansible-core
  [ -x /usr/sbin/sshd ] || missing+=("/usr/sbin/sshd (package openssh-server)")
  need_command ssh openssh-client
  need_command ssh-keygen openssh-client
  need_command ip iproute2
  need_command unshare util-linux
  need_command python3 python3
  need_command cc gcc
  print_missing
  exit 0
fi

hosts=${VXF_HOSTS:-20}
figures=build/fleet/figures.txt
mkdir -p build/fleet
rm -f "$figures"
cmake --build --preset release --target vxmodinstall vxsample vxsample2 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/vxfleet.XXXXXX")
# Ansible keeps its caches and temporary files in the work directory.
export ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-local

cleanup() {
  local rc=$? ns left=0
  bash tests/fleet/hosts.sh down "$work" || left=1
  if [ -f "$work/netns" ]; then
    while read -r _ ns; do
      [ ! -e "/run/netns/$ns" ] || { echo "fleet: namespace $ns is still there" >&2; left=1; }
    done <"$work/netns"
  fi
  if [ -f "$work/prefix" ] &&
    grep -qs " $(cat "$work/prefix")-tmp " /proc/[0-9]*/mountinfo; then
    echo "fleet: a mount of the test is still there" >&2
    left=1
  fi
  rm -rf "$work"
  if [ "$left" -ne 0 ] && [ "$rc" -eq 0 ]; then rc=1; fi
  [ "$rc" -eq 0 ] || echo "fleet stage failed (status $rc)" >&2
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What every host gets: the product (the sample programs, one also as a
# library) and the tool with its cut-short wrapper on its PATH.
mkdir -p "$work/product/bin" "$work/product/lib" "$work/bin"
cp build/release/examples/vxsample build/release/examples/vxsample2 "$work/product/bin/"
cp build/release/examples/vxsample "$work/product/lib/libvxsample.so.1"
cp build/release/tool/vxmodinstall/vxmodinstall tests/fleet/vxmodinstall-cut "$work/bin/"
cc -O2 -Wall -Wextra -Werror -shared -fPIC -o "$work/bin/killafterwrite.so" \
  tests/fleet/killafterwrite.c -ldl

# The collection, built and installed as a user would from the checkout;
# ansible-doc must render both modules without a warning.
ansible-galaxy collection build ansible --output-path "$work/dist" >/dev/null
ANSIBLE_COLLECTIONS_PATH=$work/collections \
  ansible-galaxy collection install "$work"/dist/vorlaxen-vxtools-*.tar.gz \
  -p "$work/collections" >/dev/null
for module in vxmodinstall vxmodinstall_info; do
  ANSIBLE_COLLECTIONS_PATH=$work/collections \
    ansible-doc "vorlaxen.vxtools.$module" >"$work/doc.out" 2>"$work/doc.err" || {
    cat "$work/doc.err" >&2
    echo "fleet: ansible-doc failed for $module" >&2
    exit 1
  }
  if [ -s "$work/doc.err" ] || ! grep -q '^RETURN VALUES:' "$work/doc.out" ||
    ! grep -q '^EXAMPLES:' "$work/doc.out"; then
    cat "$work/doc.err" >&2
    echo "fleet: ansible-doc warned or left out a section for $module" >&2
    exit 1
  fi
done
echo "fleet: collection built and installed; ansible-doc renders both modules"
(cd tests/fleet && COLLECTIONS=$work/collections /usr/bin/python3 -m unittest -q module_test)

start=$(date +%s.%N)
bash tests/fleet/hosts.sh up "$work" "$hosts" "$work/product" "$work/bin"
up=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
echo "fleet: $hosts hosts up in $up s"
python3 tests/fleet/run_fleet.py "$work" "$work/figures.txt"
{
  echo "measured=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "hosts_up_seconds=$up"
  cat "$work/figures.txt"
} >"$figures"
sed 's/^/fleet figure: /' "$figures"
