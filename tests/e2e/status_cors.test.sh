#!/usr/bin/env bash
# Whole-program test of the status page's CORS answers with a real browser: starts the connector
# headless and lets headless Chromium fetch the status page from allowed and refused origins
# (status_cors.js says what is checked).
#
#   bash tests/e2e/status_cors.test.sh PATH/TO/zel-overlay-connector
#
# The connector's address is fixed, so the test runs in a private network namespace that has
# only the loopback interface (needs root or unprivileged user namespaces); where none can be
# made it runs in the current one and needs 127.0.0.1:4456 free.
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and Chromium
# (/usr/bin/chromium, or $CHROMIUM). Exit status 0 only when every case passed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -ne 1 ]]; then
  echo "usage: status_cors.test.sh PATH/TO/zel-overlay-connector" >&2
  exit 64
fi
program="$(realpath -m "$1")"
chromium="${CHROMIUM:-/usr/bin/chromium}"

if [[ -z "${ZEL_E2E_NETNS:-}" ]]; then
  export ZEL_E2E_NETNS=1
  if unshare --net true 2>/dev/null; then
    exec unshare --net -- bash "$0" "$program"
  elif unshare --map-root-user --net true 2>/dev/null; then
    exec unshare --map-root-user --net -- bash "$0" "$program"
  fi
  echo "note: no private network namespace; running beside whatever uses 127.0.0.1:4456" >&2
  ZEL_E2E_NETNS=none
fi
if [[ "$ZEL_E2E_NETNS" == 1 ]]; then
  ip link set lo up
fi

fail_setup() {
  echo "FAIL setup: $*"
  exit 1
}

[[ -x "$program" ]] || fail_setup "no program at $program"
[[ -x "$chromium" ]] || fail_setup "no Chromium at $chromium (apt-get install -y chromium)"
[[ -d "$here/node_modules/playwright-core" ]] ||
  fail_setup "no node modules in $here/node_modules (scripts/install-deps --test)"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-e2e-cors.XXXXXX")"
connector_pid=""
driver_pid=""

# Stops one process that this script started: TERM, then KILL after 5 s.
stop_pid() {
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

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  stop_pid "$driver_pid"
  stop_pid "$connector_pid"
  if ((status != 0)); then
    echo "--- connector log (last 30 lines)" >&2
    tail -n 30 "$work/connector.log" >&2 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# True once the status page at 127.0.0.1:4456 names the connector.
status_page_answers() {
  local reply
  reply="$(timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4456 &&
    printf "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nConnection: close\r\n\r\n" >&3 && cat <&3' 2>/dev/null)" ||
    true
  [[ "$reply" == *"ZEL Overlay Connector "* ]]
}

# Waits up to 10 s for a condition (a command) while the process PID runs.
wait_for() {
  local pid="$1"
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The connector and the browser write nothing into the real home directory.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

"$program" --no-tray 2>"$work/connector.log" &
connector_pid=$!
if ! wait_for "$connector_pid" status_page_answers; then
  kill -0 "$connector_pid" 2>/dev/null || fail_setup "the connector ended before its status page answered"
  fail_setup "the connector's status page did not answer within 10 s"
fi
kill -0 "$connector_pid" 2>/dev/null || fail_setup "the connector ended; is another copy holding 127.0.0.1:4456?"

node "$here/status_cors.js" --chromium "$chromium" &
driver_pid=$!
status=0
wait "$driver_pid" || status=$?
driver_pid=""
exit "$status"
