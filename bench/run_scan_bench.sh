#!/usr/bin/env bash
# Folder scan benchmark: builds the benchmarks (scripts/build bench, into build-bench/),
# runs scan_bench and prints, from the same run, the polling scan of 10,000 unchanged
# profiles against find listing the same tree's times and sizes, the first scan of that
# tree, and the validation-plus-hashing rate on one 48 MiB profile.
#
#   bench/run_scan_bench.sh [scan_bench options, e.g. --benchmark_repetitions=5]
#
# ZEL_SCAN_BENCH_DIR chooses where the tree is made (default $TMPDIR or /tmp). Figures
# only: nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build" bench >&2

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$root/build-bench/bench/scan_bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >&2

# With repetitions, the medians; otherwise the single runs.
jq -r '
  [.benchmarks[] | select(.aggregate_name == "median" or (has("aggregate_name") | not))]
  | map({key: (.run_name | sub("/real_time$"; "")), value: .}) | from_entries
  | "unchanged scan of 10,000 profiles: \(.BM_ScanUnchanged.real_time | . * 100 | round / 100) ms",
    "find -maxdepth 3 -printf over the same tree: \(.BM_FindTree.real_time | . * 100 | round / 100) ms",
    "ratio scan / find: \(.BM_ScanUnchanged.real_time / .BM_FindTree.real_time | . * 100 | round / 100)",
    "first scan of the same tree (all new): \(.BM_ScanCold.real_time | . * 100 | round / 100) ms",
    "validation plus hashing of a 48 MiB profile: \(.BM_ValidateAndHash48MiB.bytes_per_second / 1e6 | round) MB/s"
' "$out"
