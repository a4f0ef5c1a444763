#!/usr/bin/env bash
# Folder scan benchmark: builds the benchmarks (scripts/build bench, into build-bench/),
# runs scan_bench and prints, from the same run, the polling scan of 10,000 unchanged
# profiles against find listing the same tree's times and sizes, the first scan of
# 10,000 profiles of 300 bytes and of 1,000 of 100 KiB against opening, reading and
# closing each of their files, the system calls either scan of the small tree cannot do
# without (alone, in one process), the watch of local changes taking up that tree, and
# the validation-plus-hashing rate on one 48 MiB profile. Then, through the whole program
# (run_files_bench.sh), the first "all" of a freshly started connector on 10,000 profiles
# of 300 bytes against reading each file.
#
#   bench/run_scan_bench.sh [--quick] [scan_bench options, e.g. --benchmark_repetitions=5]
#
# Repetitions (3 by default, 1 with --quick) run interleaved in random order and the
# medians are shown. ZEL_SCAN_BENCH_DIR chooses where the trees are made (default
# $TMPDIR or /tmp). Figures only: nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build" bench >&2

reps=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true)
cold_runs=5
if [[ "${1:-}" == --quick ]]; then
  shift
  reps=(--benchmark_min_time=0.01)
  cold_runs=1
fi

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$root/build-bench/bench/scan_bench" "${reps[@]}" --benchmark_out="$out" --benchmark_out_format=json "$@" >&2

# With repetitions, the medians; otherwise the single runs.
jq -r '
  def ms: . * 100 | round / 100;
  [.benchmarks[] | select(.aggregate_name == "median" or (has("aggregate_name") | not))]
  | map({key: (.run_name | sub("/real_time$"; "")), value: .}) | from_entries
  | "unchanged scan of 10,000 profiles: \(.BM_ScanUnchanged.real_time | ms) ms",
    "find -maxdepth 3 -printf over the same tree: \(.BM_FindTree.real_time | ms) ms",
    "ratio scan / find: \(.BM_ScanUnchanged.real_time / .BM_FindTree.real_time | ms)",
    "first scan of 10,000 profiles of 300 B: \(."BM_ScanCold/0".real_time | ms) ms",
    "open+read+close of each of them: \(."BM_ReadEach/0".real_time | ms) ms",
    "ratio first scan / reading: \(."BM_ScanCold/0".real_time / ."BM_ReadEach/0".real_time | ms)",
    "its system calls alone (list, openat, fstat, pread, close): \(."BM_SystemCallsAlone/0/1".real_time | ms) ms",
    "ratio those calls / reading: \(."BM_SystemCallsAlone/0/1".real_time / ."BM_ReadEach/0".real_time | ms)",
    "an unchanged scan'"'"'s system calls alone (list, lstat): \(."BM_SystemCallsAlone/0/0".real_time | ms) ms",
    "ratio unchanged scan / its calls alone: \(.BM_ScanUnchanged.real_time / ."BM_SystemCallsAlone/0/0".real_time | ms)",
    "the watch taking up the same tree (done before the first scan): \(.BM_WatchFollow.real_time | ms) ms",
    "first scan of 1,000 profiles of 100 KiB: \(."BM_ScanCold/1".real_time | ms) ms",
    "open+read+close of each of them: \(."BM_ReadEach/1".real_time | ms) ms",
    "ratio first scan / reading: \(."BM_ScanCold/1".real_time / ."BM_ReadEach/1".real_time | ms)",
    "validation plus hashing of a 48 MiB profile: \(.BM_ValidateAndHash48MiB.bytes_per_second / 1e6 | round) MB/s"
' "$out"

echo
echo "through the program: hello to the last byte of the first \"all\", 10,000 profiles of 300 B"
"$root/bench/run_files_bench.sh" --profiles 10000 --profile-bytes 300 --cold-runs "$cold_runs" --all-runs 1 \
  --writes 0 --changes 0 | grep -E '^(/files|first "all")'
