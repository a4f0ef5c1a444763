#!/usr/bin/env bash
# Stalled-panels benchmark: builds the release program and the benchmark tools (scripts/build
# bench, into build-bench/), then, in a private network namespace, lets the driver put one large
# profile in a shared folder, start the connector on it, stall N sync panels and time another
# panel's write beside the same write with none stalled.
#
#   bench/run_stall_bench.sh [--stalled N] [--profile-mib M] [--cap S] [--program PATH]
#
# Defaults: 3 stalled panels, a 10 MiB profile, writes capped at 300 s. --program names another
# connector binary to measure (for instance an older build); it must come first. Figures only:
# nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin stall-bench "$@"

program="$build/zel-overlay-connector"
if [[ "${1:-}" == "--program" ]]; then
  program="$2"
  shift 2
fi
bench_shared_folder "$program"

bench_run "$build/bench/stall_bench" --program "$work/connector" --dir "$work/share" --log "$work/connector.log" "$@"
