# Shared by the benchmark scripts (sourced; needs $root, the repository's top folder).

# bench_isolate ARGS...: builds the benchmark flavour, then runs the calling script again
# with ARGS in a network namespace of its own that has only loopback, so the fixed port
# 4456 is the benchmark's own and no traffic leaves the machine.
bench_isolate() {
  if [[ -z "${ZEL_BENCH_NETNS:-}" ]]; then
    "$root/scripts/build" bench >&2
    export ZEL_BENCH_NETNS=1
    if unshare --net true 2>/dev/null; then
      exec unshare --net -- bash "$0" "$@"
    elif unshare --map-root-user --net true 2>/dev/null; then
      exec unshare --map-root-user --net -- bash "$0" "$@"
    fi
    echo "note: no private network namespace; 127.0.0.1:4456 must be free" >&2
    ZEL_BENCH_NETNS=none
  fi
  if [[ "$ZEL_BENCH_NETNS" == 1 ]]; then
    ip link set lo up
  fi
}
