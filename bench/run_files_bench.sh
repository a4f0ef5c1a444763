#!/usr/bin/env bash
# /files benchmark: builds the release program and the benchmark tools (scripts/build bench,
# into build-bench/), then, in a private network namespace, lets the driver fill a shared
# folder with profiles, start the connector on it and measure the service beside its baselines.
#
#   bench/run_files_bench.sh [--profiles N] [--profile-kib K] [--all-runs R] [--writes W]
#                            [--changes C]
#
# Options go to the driver (defaults: 1000 profiles of 100 KiB, 5 "all" runs, 200 writes, 20
# changes). The shared folder is made under TMPDIR (default /tmp), so the write figures are
# those of that file system. Prints progress on standard error and the table on standard
# output. Figures only: nothing here passes or fails on a timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_isolate "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-files-bench.XXXXXX")"
driver_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [[ -n "$driver_pid" ]]; then
    kill -TERM "$driver_pid" 2>/dev/null && wait "$driver_pid" 2>/dev/null || true
  fi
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
mkdir -p "$XDG_CONFIG_HOME" "$work/share"

# The driver starts "PROGRAM --no-tray"; this wrapper adds the shared folder.
cat >"$work/connector" <<WRAPPER
#!/bin/sh
exec "$build/zel-overlay-connector" "\$@" --folder "$work/share"
WRAPPER
chmod +x "$work/connector"

echo "shared folder on: $(stat -f -c %T "$work/share")" >&2
"$build/bench/files_bench" --program "$work/connector" --dir "$work/share" --log "$work/connector.log" "$@" &
driver_pid=$!
status=0
wait "$driver_pid" || status=$?
driver_pid=""
exit "$status"
