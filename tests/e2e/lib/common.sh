# shellcheck shell=bash
# Shell part shared by the whole-program tests (sourced, not run): re-runs the calling test in a
# private network namespace, starts the connector headless and waits for its status page, runs
# a node driver, and stops every process the test started on every way out.
#
# Usage in a test:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
#   e2e_init NAME "$@"          # sets here, program, chromium, work; may re-exec the test
#   e2e_start_connector [ARGS]  # the program with --no-tray and ARGS; log in $work/connector.log
#   e2e_run_driver SCRIPT.js [ARGS]
#
# The connector's address is fixed, so a test runs in a private network namespace that has only
# the loopback interface (needs root or unprivileged user namespaces); where none can be made it
# runs in the current one and needs 127.0.0.1:4456 free.

e2e_pids=()
e2e_logs=()
connector_pid=""

e2e_fail_setup() {
  echo "FAIL setup: $*"
  exit 1
}

# Checks the arguments, re-executes the test in a private network namespace once, and makes the
# work folder and a private home directory.
e2e_init() {
  local name="$1"
  shift
  here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
  if [[ $# -ne 1 ]]; then
    echo "usage: $(basename "$0") PATH/TO/zel-overlay-connector" >&2
    exit 64
  fi
  program="$(realpath -m "$1")"
  chromium="${CHROMIUM:-/usr/bin/chromium}"
  e2e_enter_netns "$program"
  [[ -x "$program" ]] || e2e_fail_setup "no program at $program"
  work="$(mktemp -d "${TMPDIR:-/tmp}/zel-e2e-$name.XXXXXX")"
  trap e2e_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # The connector and the browser write nothing into the real home directory.
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  mkdir -p "$XDG_CONFIG_HOME"
}

# e2e_enter_netns ARGS...: re-runs the test with ARGS in a private network namespace, once.
e2e_enter_netns() {
  if [[ -z "${ZEL_E2E_NETNS:-}" ]]; then
    export ZEL_E2E_NETNS=1
    if unshare --net true 2>/dev/null; then
      exec unshare --net -- bash "$0" "$@"
    elif unshare --map-root-user --net true 2>/dev/null; then
      exec unshare --map-root-user --net -- bash "$0" "$@"
    fi
    echo "note: no private network namespace; running beside whatever uses 127.0.0.1:4456" >&2
    ZEL_E2E_NETNS=none
  fi
  if [[ "$ZEL_E2E_NETNS" == 1 ]]; then
    ip link set lo up
  fi
}

# Fails setup unless Chromium and the named node modules are there.
e2e_need_browser() {
  [[ -x "$chromium" ]] || e2e_fail_setup "no Chromium at $chromium (apt-get install -y chromium)"
  e2e_need_modules playwright-core "$@"
}

e2e_need_modules() {
  local m
  for m in "$@"; do
    [[ -d "$here/node_modules/$m" ]] ||
      e2e_fail_setup "no node module $m in $here/node_modules (scripts/install-deps --test)"
  done
}

# Registers a process to stop on the way out (stopped last-started first).
e2e_track_pid() {
  e2e_pids+=("$1")
}

# Registers a log whose last LINES lines are shown when the test fails.
e2e_show_log_on_failure() {
  e2e_logs+=("$1|$2|$3")
}

# Stops one process that the test started: TERM, then KILL after 5 s.
e2e_stop_pid() {
  local pid="$1"
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

e2e_cleanup() {
  local status=$? i entry label file lines
  trap - EXIT INT TERM HUP
  for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do
    e2e_stop_pid "${e2e_pids[i]}"
  done
  if ((status != 0)); then
    for entry in "${e2e_logs[@]}"; do
      IFS='|' read -r label file lines <<<"$entry"
      echo "--- $label (last $lines lines)" >&2
      tail -n "$lines" "$file" >&2 2>/dev/null || true
    done
  fi
  rm -rf "$work"
  exit "$status"
}

# True once the status page at 127.0.0.1:4456 names the connector.
e2e_status_page_answers() {
  local reply
  reply="$(timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4456 &&
    printf "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nConnection: close\r\n\r\n" >&3 && cat <&3' 2>/dev/null)" ||
    true
  [[ "$reply" == *"ZEL Overlay Connector "* ]]
}

# Waits up to 10 s for a condition (a command) while the process PID runs.
e2e_wait_for() {
  local pid="$1"
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts the connector headless with the given extra arguments and waits for its status page.
e2e_start_connector() {
  "$program" --no-tray "$@" 2>"$work/connector.log" &
  connector_pid=$!
  e2e_track_pid "$connector_pid"
  e2e_show_log_on_failure "connector log" "$work/connector.log" 30
  if ! e2e_wait_for "$connector_pid" e2e_status_page_answers; then
    kill -0 "$connector_pid" 2>/dev/null || e2e_fail_setup "the connector ended before its status page answered"
    e2e_fail_setup "the connector's status page did not answer within 10 s"
  fi
  kill -0 "$connector_pid" 2>/dev/null || e2e_fail_setup "the connector ended; is another copy holding 127.0.0.1:4456?"
}

# Runs a node driver from the test's folder and ends the test with its exit status.
e2e_run_driver() {
  local script="$1" pid status=0
  shift
  node "$here/$script" "$@" &
  pid=$!
  e2e_track_pid "$pid"
  wait "$pid" || status=$?
  unset 'e2e_pids[-1]'
  exit "$status"
}
