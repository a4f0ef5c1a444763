#!/usr/bin/env bash
# Whole-program test on a real network file system: two "computers" share one folder served by
# OpenSSH's SFTP server, each mounting it with sshfs (caches off) and running a connector of
# its own on it (network_drive.js says what is checked).
#
#   bash tests/e2e/network_drive.test.sh PATH/TO/zel-overlay-connector
#
# How it is laid out, all inside the test's private network namespace (lib/common.sh):
#   - The file server: sshd with host and user keys and a config of the test's own, in the
#     test's namespace, listening on port 2222 of two point-to-point links and serving SFTP
#     from $work/server. It runs in a mount namespace of its own whose /run is an empty tmpfs,
#     for the /run/sshd it insists on, so the machine's /run is left alone.
#   - Computers A and B: each a network namespace and a mount namespace of its own, held open
#     by a sleeping process and joined to the server by a veth link (10.231.1.0/30 for A,
#     10.231.2.0/30 for B). Inside each, sshfs mounts the server's folder at $work/drive (seen
#     there only) and a connector serves 127.0.0.1:4456 with that drive as its shared folder:
#     one port, two loopbacks, as on two machines. The links let sshfs reach the server from
#     inside each computer, as over a real network, without a relay of our own.
#   - The driver (network_drive.js) runs beside the server, where it sees the served folder as
#     it is. It reaches each computer's connector through a WebSocket pipe started in that
#     computer's network namespace (lib/ws_pipe.js), and its drive through nsenter.
# Every process started here is stopped by its PID on every way out (sshfs unmounts as it
# ends; the namespaces go with the last process in them).
#
# Needs root (namespaces, links, FUSE mounts), /dev/fuse, sshd, sshfs and ssh-keygen
# (scripts/install-deps --test), node with tests/e2e/node_modules. Without /dev/fuse or root
# it says why and exits 77, which CTest counts as skipped. Exit status 0 only when every case
# passed.
set -euo pipefail

if [[ ! -c /dev/fuse ]]; then
  echo "skipped: no /dev/fuse on this machine; the network-drive test mounts a FUSE file system (sshfs)"
  exit 77
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: the network-drive test needs root (network and mount namespaces, links, FUSE mounts)"
  exit 77
fi

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init network_drive "$@"
e2e_need_modules ws
netns_private || e2e_fail_setup "no private network namespace could be made"
sshd=/usr/sbin/sshd
[[ -x "$sshd" ]] || e2e_fail_setup "no $sshd (apt-get install -y openssh-server)"
for cmd in sshfs ssh-keygen nsenter ip; do
  command -v "$cmd" >/dev/null || e2e_fail_setup "no $cmd (scripts/install-deps --test)"
done

port=2222
drive="$work/drive"  # each computer's mount point; an empty folder outside them
server="$work/server"
keys="$work/ssh"
mkdir -p "$drive" "$server/ZEL Overlay Profiles/show" "$keys"
chmod 700 "$keys"
printf '{"title":"Intro"}' >"$server/ZEL Overlay Profiles/show/intro.json"

# Keys and config of the test's own: nothing of the machine's ssh setup is read or changed.
ssh-keygen -q -t ed25519 -N '' -C zel-e2e-host -f "$keys/host_key"
ssh-keygen -q -t ed25519 -N '' -C zel-e2e-user -f "$keys/user_key"
cp "$keys/user_key.pub" "$keys/authorized_keys"
cat >"$keys/sshd_config" <<EOF
Port $port
ListenAddress 10.231.1.1
ListenAddress 10.231.2.1
HostKey $keys/host_key
AuthorizedKeysFile $keys/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
EOF

left_namespace() {  # left_namespace PID KIND: true once PID has left this shell's KIND namespace
  [[ "$(readlink "/proc/$1/ns/$2")" != "$(readlink /proc/self/ns/$2)" ]]
}

# computer N: its namespaces and its link to the server. Sets holder[N].
declare -A holder
make_computer() {
  local n="$1" pid
  unshare --net --mount --propagation private sleep infinity &
  pid=$!
  e2e_track_pid "$pid"
  e2e_wait_for "$pid" left_namespace "$pid" net && e2e_wait_for "$pid" left_namespace "$pid" mnt ||
    e2e_fail_setup "computer $n: no namespaces of its own"
  ip link add "zel-srv$n" type veth peer name eth0 netns "$pid"
  ip addr add "10.231.$n.1/30" dev "zel-srv$n"
  ip link set "zel-srv$n" up
  nsenter --target "$pid" --net -- ip link set lo up
  nsenter --target "$pid" --net -- ip addr add "10.231.$n.2/30" dev eth0
  nsenter --target "$pid" --net -- ip link set eth0 up
  holder[$n]="$pid"
}
make_computer 1
make_computer 2

sshd_listens() {
  grep -q "Server listening on 10.231.1.1 port $port" "$work/sshd.log" &&
    grep -q "Server listening on 10.231.2.1 port $port" "$work/sshd.log"
}
unshare --mount --propagation private -- bash -c \
  'mount -t tmpfs -o mode=0755 zel-sshd-run /run && mkdir -m 0755 /run/sshd && exec "$0" -D -e -f "$1"' \
  "$sshd" "$keys/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
e2e_track_pid "$sshd_pid"
e2e_show_log_on_failure "sshd log" "$work/sshd.log" 20
e2e_wait_for "$sshd_pid" sshd_listens || e2e_fail_setup "sshd did not listen within 10 s"

# The drive of computer N, mounted with every cache off so that each look goes to the server.
drive_mounted() { nsenter --target "$1" --mount -- test -d "$drive/ZEL Overlay Profiles"; }
mount_drive() {
  local n="$1" pid
  nsenter --target "${holder[$n]}" --net --mount -- sshfs -f -F /dev/null \
    -o "port=$port,IdentityFile=$keys/user_key,IdentitiesOnly=yes,BatchMode=yes" \
    -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR \
    -o dir_cache=no,attr_timeout=0,entry_timeout=0 \
    "$(id -un)@10.231.$n.1:$server" "$drive" 2>"$work/sshfs-$n.log" &
  pid=$!
  e2e_track_pid "$pid"
  e2e_show_log_on_failure "sshfs log of computer $n" "$work/sshfs-$n.log" 20
  e2e_wait_for "$pid" drive_mounted "${holder[$n]}" || e2e_fail_setup "computer $n: sshfs did not mount within 10 s"
}
mount_drive 1
mount_drive 2

# The connector of computer N, with a home of its own, on its drive.
answers_in() { nsenter --target "$1" --net -- bash -c "$(declare -f e2e_status_page e2e_status_page_answers); e2e_status_page_answers"; }
start_connector() {
  local n="$1" pid
  mkdir -p "$work/home-$n/.config"
  HOME="$work/home-$n" XDG_CONFIG_HOME="$work/home-$n/.config" \
    nsenter --target "${holder[$n]}" --net --mount -- "$program" --no-tray --folder "$drive" \
    2>"$work/connector-$n.log" &
  pid=$!
  e2e_track_pid "$pid"
  e2e_show_log_on_failure "connector log of computer $n" "$work/connector-$n.log" 30
  e2e_wait_for "$pid" answers_in "${holder[$n]}" ||
    e2e_fail_setup "computer $n: the connector's status page did not answer within 10 s"
}
start_connector 1
start_connector 2

e2e_run_driver network_drive.js --server "$server" --drive "$drive" \
  --computer "A=${holder[1]}" --computer "B=${holder[2]}"
