#!/usr/bin/env bash
# The fleet's hosts on this machine, made and removed again:
#
#   hosts.sh up WORK COUNT PRODUCT_DIR BIN_DIR
#   hosts.sh down WORK
#
# up makes, under the names it writes to WORK/netns (one a line):
#   - a switch namespace holding the bridge, with no address at all;
#   - a controller namespace (198.18.0.1/24) from which ansible-playbook runs;
#   - COUNT host namespaces h01.. (198.18.0.11/24 on), each with its own
#     loopback, a veth port on the bridge, and its own sshd (key
#     authentication only) started in a mount namespace of its own, where
#     /opt/vx/prod is the host's copy of PRODUCT_DIR (WORK/hosts/hNN/prod),
#     /usr/local/bin is BIN_DIR (read-only), and /root, /run and /opt are
#     private tmpfs (named PREFIX-tmp, PREFIX in WORK/prefix).
# Every address lives inside these namespaces; the range 198.18.0.0/24 is
# routed nowhere else, so nothing leaves the machine. WORK/inventory.ini,
# WORK/ssh/config and WORK/ansible.cfg are written for the controller.
#
# down ends every process inside those namespaces (by the pids the kernel
# lists for each, TERM then KILL), which takes their mount namespaces and
# mounts with them, and deletes the namespaces. It is safe to call twice and
# after a partial up.
set -euo pipefail

subnet=198.18.0
ctl_addr=$subnet.1
host_addr() { echo "$subnet.$((10 + $1))"; }
host_name() { printf 'h%02d' "$1"; }

ns_of() { sed -n "s/^$1 //p" "$work/netns"; }

up() {
  local count=$1 product=$2 bindir=$3
  if [ "$count" -lt 1 ] || [ "$count" -gt 240 ]; then echo "hosts.sh: 1 to 240 hosts" >&2; exit 2; fi
  local prefix
  prefix=vxf$$
  mkdir -p "$work/ssh" "$work/hosts"
  : >"$work/netns"
  echo "$prefix" >"$work/prefix"

  local sw=$prefix-sw ctl=$prefix-ctl
  ip netns add "$sw" && echo "sw $sw" >>"$work/netns"
  ip netns add "$ctl" && echo "ctl $ctl" >>"$work/netns"
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  plug "$ctl" pctl "$ctl_addr"

  ssh-keygen -q -t ed25519 -N '' -C vxfleet -f "$work/ssh/id_ed25519"
  cp "$work/ssh/id_ed25519.pub" "$work/ssh/authorized_keys"
  : >"$work/ssh/known_hosts"
  {
    echo "[fleet]"
    for ((i = 1; i <= count; i++)); do echo "$(host_name "$i") ansible_host=$(host_addr "$i")"; done
    echo
    echo "[fleet:vars]"
    echo "ansible_user=root"
    echo "ansible_python_interpreter=/usr/bin/python3"
  } >"$work/inventory.ini"

  local i name ns dir
  for ((i = 1; i <= count; i++)); do
    name=$(host_name "$i")
    ns=$prefix-$name
    dir=$work/hosts/$name
    ip netns add "$ns" && echo "$name $ns" >>"$work/netns"
    plug "$ns" "p$name" "$(host_addr "$i")"
    mkdir -p "$dir"
    cp -a "$product" "$dir/prod"
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/ssh_host_ed25519_key"
    echo "$(host_addr "$i") $(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >>"$work/ssh/known_hosts"
    sshd_config "$(host_addr "$i")" "$dir" >"$dir/sshd_config"
    start_sshd "$ns" "$dir" "$bindir"
  done
  client_config >"$work/ssh/config"
  ansible_config >"$work/ansible.cfg"
  for ((i = 1; i <= count; i++)); do wait_listening "$(host_addr "$i")"; done
}

# plug NS PORT ADDRESS: a veth pair, PORT on the bridge, eth0 in NS.
plug() {
  local ns=$1 port=$2 addr=$3 sw
  sw=$(ns_of sw)
  ip -n "$sw" link add "$port" type veth peer name eth0 netns "$ns"
  ip -n "$sw" link set "$port" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$addr/24" dev eth0
  ip -n "$ns" link set eth0 up
}

sshd_config() {
  cat <<EOF
ListenAddress $1:22
HostKey $2/ssh_host_ed25519_key
PidFile none
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
# The work directory lies under a world-writable /tmp; its own files are
# 0600 and its directories 0700.
StrictModes no
PrintMotd no
MaxSessions 50
MaxStartups 100:30:200
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
}

start_sshd() {
  local ns=$1 dir=$2 bindir=$3
  ip netns exec "$ns" unshare --mount --propagation private -- /bin/sh -c '
    set -e
    mount -t tmpfs -o mode=0755,size=64m "$3-tmp" /opt
    mkdir -p /opt/vx/prod /opt/vx/tmp
    mount --bind "$1/prod" /opt/vx/prod
    mount --bind "$2" /usr/local/bin
    mount -o remount,bind,ro /usr/local/bin
    mount -t tmpfs -o mode=0700,size=16m "$3-tmp" /root
    mount -t tmpfs -o mode=0755,size=16m "$3-tmp" /run
    mkdir -m 0755 /run/sshd
    exec /usr/sbin/sshd -D -e -f "$1/sshd_config"' sh "$dir" "$bindir" "$prefix" \
    </dev/null >>"$dir/sshd.log" 2>&1 &
  echo $! >"$dir/sshd.pid"
}

client_config() {
  cat <<EOF
Host *
  User root
  IdentityFile $work/ssh/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $work/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  ControlMaster auto
  ControlPersist 300s
  ControlPath $work/ssh/cm-%h
EOF
}

ansible_config() {
  cat <<EOF
[defaults]
inventory = $work/inventory.ini
forks = ${VXF_FORKS:-20}
gathering = explicit
host_key_checking = True
retry_files_enabled = False
interpreter_python = /usr/bin/python3
local_tmp = $work/ansible-local
remote_tmp = /opt/vx/tmp
collections_path = $work/collections

[ssh_connection]
ssh_args = -F $work/ssh/config
pipelining = True
EOF
}

wait_listening() {
  local ctl tries
  ctl=$(ns_of ctl)
  for ((tries = 0; tries < 100; tries++)); do
    if ip netns exec "$ctl" bash -c "exec 3<>/dev/tcp/$1/22" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "hosts.sh: no sshd answers on $1:22" >&2
  return 1
}

# The pids in the namespaces named in "left".
left_pids() {
  local ns
  for ns in "${left[@]}"; do ip netns pids "$ns" 2>/dev/null || true; done
}

# signal_until_gone SIGNAL: sends it to every process left, then waits up
# to three seconds for them to end.
signal_until_gone() {
  local pids tries
  pids=$(left_pids)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -s "$1" $pids 2>/dev/null || true
  for ((tries = 0; tries < 15; tries++)); do
    [ -n "$(left_pids)" ] || return 0
    sleep 0.2
  done
}

down() {
  [ -f "$work/netns" ] || return 0
  local name ns pids
  left=()
  while read -r name ns; do [ -e "/run/netns/$ns" ] && left+=("$ns"); done <"$work/netns"
  [ ${#left[@]} -gt 0 ] || return 0
  signal_until_gone TERM
  signal_until_gone KILL
  for ns in "${left[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -z "$pids" ] || echo "hosts.sh: processes $pids still in $ns" >&2
    ip netns del "$ns"
  done
}

[ $# -ge 2 ] || { echo "usage: hosts.sh up WORK COUNT PRODUCT_DIR BIN_DIR | down WORK" >&2; exit 2; }
cmd=$1
work=$(realpath "$2")
shift 2
case $cmd in
  up) up "$@" ;;
  down) down ;;
  *) echo "hosts.sh: unknown command $cmd" >&2; exit 2 ;;
esac
