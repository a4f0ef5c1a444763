# shellcheck shell=bash
# Shell part shared by the whole-program tests (sourced, not run): re-runs the calling test in a
# private network namespace, starts the connector headless and waits for its status page, runs
# a node driver, counts the cases of a test that checks several things itself, and stops every
# process the test started on every way out.
#
# Usage in a test:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
#   e2e_init NAME "$@"          # sets here, program, chromium, work; may re-exec the test
#   e2e_start_connector [ARGS]  # the program with --no-tray and ARGS; log in $work/connector.log
#   e2e_run_driver SCRIPT.js [ARGS]
#   e2e_pass NAME / e2e_fail NAME WHY ... e2e_summary   # one line a case, then "N passed, M failed"
#
# The connector's address is fixed, so a test runs in a private network namespace that has only
# the loopback interface (scripts/lib/netns.sh); where none can be made it runs in the
# current one and needs 127.0.0.1:4456 free.

# shellcheck source=scripts/lib/netns.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/netns.sh"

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
  netns_enter "$@" ||
    echo "note: no private network namespace; running beside whatever uses 127.0.0.1:4456" >&2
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

# Starts Xvfb on the first free display number, tracked so that e2e_cleanup stops it,
# and sets E2E_DISPLAY to ":N"; the set-up fails when it has not come up within 10 s.
e2e_start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
  e2e_track_pid $!
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  [[ -s "$work/display" ]] || e2e_fail_setup "Xvfb did not start: $(cat "$work/xvfb.log")"
  E2E_DISPLAY=":$(head -n 1 "$work/display")"
}

# Registers a log whose last LINES lines are shown when the test fails.
e2e_show_log_on_failure() {
  e2e_logs+=("$1|$2|$3")
}

# Stops one process that the test started: TERM, then KILL after 5 s.
e2e_stop_pid() {
  local pid="$1"
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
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

# The body of the status page at 127.0.0.1:4456, or "" when nothing answers.
e2e_status_page() {
  local reply
  reply="$(timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4456 &&
    printf "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nConnection: close\r\n\r\n" >&3 && cat <&3' 2>/dev/null)" ||
    true
  [[ "$reply" == *$'\r\n\r\n'* ]] && printf '%s' "${reply#*$'\r\n\r\n'}"
  return 0
}

# True once the status page at 127.0.0.1:4456 names the connector.
e2e_status_page_answers() {
  [[ "$(e2e_status_page)" == *"ZEL Overlay Connector "* ]]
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

# The cases of a test that checks several things itself: one line a case, then a summary line
# that ends the test, with status 0 only when every case passed. A test may add the counts of a
# helper that ran cases of its own to e2e_passed and e2e_failed.
e2e_passed=0
e2e_failed=0

e2e_pass() {
  echo "ok   $1"
  e2e_passed=$((e2e_passed + 1))
}

e2e_fail() {
  echo "FAIL $1: $2"
  e2e_failed=$((e2e_failed + 1))
}

e2e_summary() {
  echo "$e2e_passed passed, $e2e_failed failed"
  ((e2e_failed == 0))
}
