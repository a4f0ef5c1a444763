# shellcheck shell=bash
# The private network namespace that the whole-program tests and the benchmarks run in (sourced,
# not run). The connector's address 127.0.0.1:4456 is fixed, so a script that starts it re-runs
# itself, once, in a network namespace of its own that has only the loopback interface: the port
# is then its own and no traffic leaves the machine. Needs root or unprivileged user namespaces.
#
# Usage in a script:
#   source ".../scripts/lib/netns.sh"
#   netns_enter "$@" || echo "note: ..." >&2    # may re-exec the script with these arguments
#   netns_private && ...                        # true inside the private namespace

# netns_enter [--mount] ARGS...: the first time, re-executes the calling script ($0) with ARGS in
# a new network namespace (with --mount, in a new mount namespace with private propagation as
# well) and does not return; where no namespace can be made, returns 1 and the script goes on
# where it is. Inside the namespace (the re-executed script), brings loopback up. ZEL_NETNS
# carries the outcome to the re-executed script and its children: 1 inside a private namespace,
# none where none could be made.
netns_enter() {
  local spaces=(--net)
  if [[ "${1:-}" == --mount ]]; then
    spaces=(--mount --propagation private --net)
    shift
  fi
  if [[ -z "${ZEL_NETNS:-}" ]]; then
    export ZEL_NETNS=1
    if unshare "${spaces[@]}" true 2>/dev/null; then
      exec unshare "${spaces[@]}" -- bash "$0" "$@"
    elif unshare --map-root-user "${spaces[@]}" true 2>/dev/null; then
      exec unshare --map-root-user "${spaces[@]}" -- bash "$0" "$@"
    fi
    ZEL_NETNS=none
    return 1
  fi
  if netns_private; then
    ip link set lo up
  fi
}

# True inside the private network namespace that netns_enter made.
netns_private() {
  [[ "${ZEL_NETNS:-}" == 1 ]]
}
