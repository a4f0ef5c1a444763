#!/usr/bin/env bash
# Relay benchmark: builds the release program and the benchmark tools (scripts/build bench,
# into build-bench/), then, in a private network namespace, starts the echo server and lets
# the load driver start the connector and measure direct and relayed traffic side by side.
#
#   bench/run_relay_bench.sh [--quick] [--pings N] [--bulk-mib M] [--conns C] [--seconds S]
#                            [--starts K] [--upgrades U]
#
# Options go to the load driver (defaults: 20000 pings, 1024 MiB, 50 connections, 5 s, 5
# starts, 2000 upgrades each way); --quick stands for a short run (2000 pings, 128 MiB, 32
# connections, 2 s, 1 start, 500 upgrades), and options after it override it. Prints
# progress on standard error and the table on standard output. Figures only: nothing here
# passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
if [[ "${1:-}" == --quick ]]; then
  shift
  set -- --pings 2000 --bulk-mib 128 --conns 32 --seconds 2 --starts 1 --upgrades 500 "$@"
fi
bench_begin relay-bench "$@"

bench_start "$build/bench/relay_bench_echo" >"$work/echo.out"
for _ in $(seq 50); do
  grep -q '^echo-server listening port=' "$work/echo.out" && break
  sleep 0.1
done
echo_port="$(sed -n 's/^echo-server listening port=\([0-9]*\)$/\1/p' "$work/echo.out")"
[[ -n "$echo_port" ]] || { echo "run_relay_bench: the echo server did not start" >&2; exit 1; }

bench_run "$build/bench/relay_load" --program "$build/zel-overlay-connector" --echo-port "$echo_port" \
  --log "$work/connector.log" "$@"
