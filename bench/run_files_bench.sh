#!/usr/bin/env bash
# /files benchmark: builds the release program and the benchmark tools (scripts/build bench,
# into build-bench/), then, in a private network namespace, lets the driver fill a shared
# folder with profiles, start the connector on it and measure the service beside its baselines.
#
#   bench/run_files_bench.sh [--profiles N] [--profile-kib K | --profile-bytes B] [--cold-runs S]
#                            [--all-runs R] [--writes W] [--changes C]
#
# Options go to the driver (defaults: 1000 profiles of 100 KiB, 3 fresh starts each timed to
# its first "all", 5 "all" runs, 200 writes, 20 changes; 0 writes or changes leaves those rows
# out, so "--cold-runs 2 --all-runs 1 --writes 0 --changes 0" is a quick look at "all"). The shared folder is made under TMPDIR (default /tmp), so the write figures are
# those of that file system. Prints progress on standard error and the table on standard
# output. Figures only: nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin files-bench "$@"
bench_shared_folder "$build/zel-overlay-connector"

echo "shared folder on: $(stat -f -c %T "$work/share")" >&2
bench_run "$build/bench/files_bench" --program "$work/connector" --dir "$work/share" --log "$work/connector.log" "$@"
