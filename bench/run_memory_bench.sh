#!/usr/bin/env bash
# /files memory benchmark: builds the release program and the benchmark tools (scripts/build
# bench, into build-bench/), then, in a private network namespace, starts a fresh connector for
# each case and measures its peak resident memory while large messages come in.
#
#   bench/run_memory_bench.sh [--mib M] [--fragment-kib K] [--clients 1,4,8]
#
# Options go to the driver (defaults: 64 MiB messages, 1024 KiB fragments, 1, 4 and 8 clients).
# Prints progress on standard error and the table on standard output. Figures only: nothing
# here passes or fails on a figure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin memory-bench "$@"

# The connector has no shared folder.
bench_run "$build/bench/memory_bench" --program "$build/zel-overlay-connector" --log "$work/connector.log" "$@"
