#!/usr/bin/env bash
# Relay benchmark: builds the release program and the benchmark tools (scripts/build bench,
# into build-bench/), then, in a private network namespace, starts the echo server and lets
# the load driver start the connector and measure direct and relayed traffic side by side.
#
#   bench/run_relay_bench.sh [--pings N] [--bulk-mib M] [--conns C] [--seconds S] [--starts K]
#
# Options go to the load driver (defaults: 20000 pings, 1024 MiB, 50 connections, 5 s, 5
# starts). Prints progress on standard error and the table on standard output. Figures
# only: nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_isolate "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-relay-bench.XXXXXX")"
echo_pid=""
load_pid=""

stop_pid() {
  [[ -n "$1" ]] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  stop_pid "$load_pid"
  stop_pid "$echo_pid"
  if ((status != 0)) && [[ -s "$work/connector.log" ]]; then
    echo "--- connector log (last 20 lines)" >&2
    tail -n 20 "$work/connector.log" >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The connector writes nothing into the real home directory.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

"$build/bench/relay_bench_echo" >"$work/echo.out" &
echo_pid=$!
for _ in $(seq 50); do
  grep -q '^echo-server listening port=' "$work/echo.out" && break
  sleep 0.1
done
echo_port="$(sed -n 's/^echo-server listening port=\([0-9]*\)$/\1/p' "$work/echo.out")"
[[ -n "$echo_port" ]] || { echo "run_relay_bench: the echo server did not start" >&2; exit 1; }

"$build/bench/relay_load" --program "$build/zel-overlay-connector" --echo-port "$echo_port" \
  --log "$work/connector.log" "$@" &
load_pid=$!
status=0
wait "$load_pid" || status=$?
load_pid=""
exit "$status"
