#!/usr/bin/env bash
# Frame reading benchmark: builds the benchmarks (scripts/build bench, into build-bench/)
# and measures wsConn::read of a 64 MiB masked message against a plain read() of the same
# bytes, and the peak memory of reading one such message. Figures only.
#
#   bench/run_frame_bench.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build" bench >&2
exec "$root/build-bench/bench/frame_bench" "$@"
