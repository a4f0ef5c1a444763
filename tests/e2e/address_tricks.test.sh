#!/usr/bin/env bash
# Whole-program test of the OBS address check against names and spellings of public addresses:
# in private network and mount namespaces, 8.8.8.8 (and 2001:4860:4860::8888 where IPv6 works)
# becomes an address of this namespace, a private /etc/hosts gives test names public and local
# addresses, and the connector runs headless. address_tricks.js says what is checked: every
# public target refused in-band, no connection attempt ever reaching the public address, local
# targets relayed.
#
#   bash tests/e2e/address_tricks.test.sh PATH/TO/zel-overlay-connector
#
# Needs root or unprivileged user namespaces (the real /etc/hosts is never touched; without
# namespaces the test fails its setup), and node with tests/e2e/node_modules
# (scripts/install-deps --test). Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

# A mount namespace of our own as well as the network one, for the private /etc/hosts; the
# network namespace is then already made when the shared set-up looks for one.
netns_enter --mount "$@" || e2e_fail_setup "no private mount and network namespaces could be made"
e2e_init address_tricks "$@"
e2e_need_modules ws

# The public addresses become this namespace's own, so that a connection attempt would arrive.
if ip link add zel-public type dummy 2>/dev/null; then
  ip link set zel-public up
  public_dev=zel-public
else
  public_dev=lo
fi
ip addr add 8.8.8.8/32 dev "$public_dev" || e2e_fail_setup "cannot add 8.8.8.8 to $public_dev"
ipv6=()
if ip -6 addr add 2001:4860:4860::8888/128 dev "$public_dev" nodad 2>/dev/null; then
  ipv6=(--ipv6)
else
  echo "note: no IPv6 here; the IPv6 cases are left out" >&2
fi

hosts="$work/hosts"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  node "$here/address_tricks.js" --hosts
} >"$hosts"
mount --bind "$hosts" /etc/hosts || e2e_fail_setup "cannot put a private /etc/hosts in place"

e2e_start_connector
e2e_run_driver address_tricks.js "${ipv6[@]}"
