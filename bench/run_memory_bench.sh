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
build="$root/build-bench"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_isolate "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-memory-bench.XXXXXX")"
status=0
cleanup() {
  local s=$?
  trap - EXIT
  if ((s != 0)) && [[ -s "$work/connector.log" ]]; then
    echo "--- connector log (last 20 lines)" >&2
    tail -n 20 "$work/connector.log" >&2
  fi
  rm -rf "$work"
  exit "$s"
}
trap cleanup EXIT

# The connector writes nothing into the real home directory and has no shared folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

"$build/bench/memory_bench" --program "$build/zel-overlay-connector" --log "$work/connector.log" "$@" || status=$?
exit "$status"
