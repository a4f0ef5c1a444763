# shellcheck shell=bash disable=SC2034,SC2154  # root comes from the script; build, work for it
# Shared by the benchmark scripts (sourced; needs $root, the repository's top folder): the
# private network namespace, a work folder with a home directory of its own, the connector
# wrapper that adds a shared folder, and the clean-up on every way out.
#
# Usage in a script:
#   bench_begin NAME "$@"          # builds, may re-exec the script; sets build and work
#   bench_shared_folder PROGRAM    # makes $work/share and $work/connector (PROGRAM on it)
#   bench_start COMMAND ARGS...    # a helper in the background (an echo server); sets started
#   bench_run DRIVER ARGS...       # runs the driver and ends the script with its status

# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"

build="$root/build-bench"
bench_pids=()

# bench_isolate ARGS...: builds the benchmark flavour, then runs the calling script again
# with ARGS in a network namespace of its own that has only loopback, so the fixed port
# 4456 is the benchmark's own and no traffic leaves the machine.
bench_isolate() {
  [[ -n "${ZEL_NETNS:-}" ]] || "$root/scripts/build" bench >&2
  netns_enter "$@" || echo "note: no private network namespace; 127.0.0.1:4456 must be free" >&2
}

# bench_begin NAME ARGS...: isolates (above), then makes the work folder and a home directory
# in it, so that the connector writes nothing into the real one. On every way out the
# processes that bench_start and bench_run started are stopped (last-started first), the end of the connector's log is shown when
# the run failed, and the work folder is removed.
bench_begin() {
  local name="$1"
  shift
  bench_isolate "$@"
  work="$(mktemp -d "${TMPDIR:-/tmp}/zel-$name.XXXXXX")"
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  mkdir -p "$XDG_CONFIG_HOME"
}

bench_cleanup() {
  local status=$? i
  trap - EXIT INT TERM HUP
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    if kill -TERM "${bench_pids[i]}" 2>/dev/null; then
      wait "${bench_pids[i]}" 2>/dev/null || true
    fi
  done
  if ((status != 0)) && [[ -s "$work/connector.log" ]]; then
    echo "--- connector log (last 20 lines)" >&2
    tail -n 20 "$work/connector.log" >&2
  fi
  rm -rf "$work"
  exit "$status"
}

# bench_shared_folder PROGRAM: makes the shared folder $work/share and $work/connector, a
# wrapper that starts PROGRAM with the drivers' arguments ("--no-tray") and adds that folder.
bench_shared_folder() {
  mkdir -p "$work/share"
  cat >"$work/connector" <<WRAPPER
#!/bin/sh
exec "$1" "\$@" --folder "$work/share"
WRAPPER
  chmod +x "$work/connector"
}

# bench_start COMMAND ARGS...: starts a helper in the background, stopped on the way out; sets
# started to its pid.
bench_start() {
  "$@" &
  started=$!
  bench_pids+=("$started")
}

# bench_run DRIVER ARGS...: runs the driver in the background, so that a signal to the script
# is handled at once, and ends the script with the driver's exit status.
bench_run() {
  local status=0
  bench_start "$@"
  wait "$started" || status=$?
  unset 'bench_pids[-1]'
  exit "$status"
}
