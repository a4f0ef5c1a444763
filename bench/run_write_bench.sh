#!/usr/bin/env bash
# /files write benchmark: builds the release program and the benchmark tools (scripts/build
# bench, into build-bench/), then, in a private network namespace, starts the connector on a
# fresh shared folder and times small and large writes beside baselines that do the same work
# by hand, interleaved, and the connector's peak memory growth during the large ones.
#
#   bench/run_write_bench.sh [--program PATH] [--quick] [--writes W] [--big-mib M] [--big-runs R]
#
# --program (first, if given) measures another build of the connector; --quick stands for
# --writes 50 --big-runs 3. Other options go to the driver (defaults: 200 small writes, 5 large
# writes of 48 MiB). The shared
# folder is made under TMPDIR (default /tmp), so the figures are those of that file system.
# Prints progress on standard error and the table on standard output. Figures only: nothing
# here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
program="$build/zel-overlay-connector"
if [[ "${1:-}" == --program ]]; then
  program="$2"
  shift 2
fi
args=("$@")
if [[ "${1:-}" == --quick ]]; then args=(--writes 50 --big-runs 3 "${@:2}"); fi
bench_begin write-bench --program "$program" "${args[@]}"
bench_shared_folder "$program"

echo "shared folder on: $(stat -f -c %T "$work/share")" >&2
bench_run "$build/bench/write_bench" --program "$work/connector" --dir "$work/share" --log "$work/connector.log" "${args[@]}"
