# shellcheck shell=bash
# Shell part shared by the load and abuse tests (sourced, not run). Builds on the
# whole-program test helpers (../e2e/lib/common.sh): the private network namespace, the
# connector started headless, the clean-up on every way out. Adds what these tests need
# beyond them: all their arguments kept across the namespace re-run, a descriptor limit for
# thousands of connections, the stand-in for OBS, and a stop that tells a crash from SIGTERM.
#
# Usage in a test:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   slow_init NAME PROGRAM DRIVER [MORE...]   # sets program, driver; may re-exec the test
#   e2e_start_connector --folder DIR
#   slow_start_echo                           # sets echo_port
#   slow_run_driver ARGS...                   # sets driver_status
#   slow_stop_connector                       # fails unless the connector ends by SIGTERM

# shellcheck source=tests/e2e/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib/common.sh"

slow_fail() {
  echo "FAIL $*"
  exit 1
}

slow_init() {
  local name="$1"
  shift
  if [[ $# -lt 2 ]]; then
    echo "usage: $(basename "$0") PATH/TO/zel-overlay-connector PATH/TO/DRIVER [...]" >&2
    exit 64
  fi
  # e2e_init would re-run the test with the program only: enter the namespace first, so that
  # every argument comes along.
  e2e_enter_netns "$@"
  driver="$(realpath -m "$2")"
  [[ -x "$driver" ]] || e2e_fail_setup "no driver at $driver"
  e2e_init "$name" "$1"
  slow_raise_descriptor_limit
}

# Thousands of connections need as many descriptors, in the driver and in the connector.
slow_raise_descriptor_limit() {
  local hard
  hard="$(ulimit -Hn)"
  [[ "$hard" == unlimited ]] && hard=65536
  ((hard > 65536)) && hard=65536
  ulimit -n "$hard"
  ((hard >= 4500)) || e2e_fail_setup "the descriptor limit is $hard; these tests need 4500"
}

# Starts the benchmark's echo server (the stand-in for OBS) on a free port; sets echo_port.
slow_start_echo() {
  local echo="$1" line=""
  "$echo" >"$work/echo.out" 2>&1 &
  e2e_track_pid "$!"
  for _ in $(seq 100); do
    line="$(head -n 1 "$work/echo.out")"
    [[ "$line" == *port=* ]] && break
    sleep 0.05
  done
  echo_port="${line##*port=}"
  [[ "$echo_port" =~ ^[0-9]+$ ]] || e2e_fail_setup "the echo server did not start: $(cat "$work/echo.out")"
}

# Runs the driver in the foreground (stopped on the way out like the rest); sets driver_status.
slow_run_driver() {
  local pid
  "$driver" "$@" &
  pid=$!
  e2e_track_pid "$pid"
  driver_status=0
  wait "$pid" || driver_status=$?
  unset 'e2e_pids[-1]'
}

# The connector must still run, and must end by SIGTERM and nothing else (no crash, no
# abort, no exit of its own).
slow_stop_connector() {
  local status=0
  kill -0 "$connector_pid" 2>/dev/null || slow_fail "the connector is no longer running"
  kill -TERM "$connector_pid"
  wait "$connector_pid" || status=$?
  connector_pid=""
  ((status == 128 + 15)) || slow_fail "the connector ended with status $status after SIGTERM, not by the signal"
  echo "connector ended by SIGTERM"
}
