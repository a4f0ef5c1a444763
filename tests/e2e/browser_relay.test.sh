#!/usr/bin/env bash
# Whole-program test of the /obs relay with a real browser: starts the connector headless,
# a WebSocket echo server in the place of OBS, and lets headless Chromium open relays and
# refused sockets through the connector (browser_relay.js says what is checked).
#
#   bash tests/e2e/browser_relay.test.sh PATH/TO/zel-overlay-connector
#
# Runs in a private network namespace where it can (lib/common.sh says more).
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and Chromium
# (/usr/bin/chromium, or $CHROMIUM). Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init relay "$@"
e2e_need_browser ws

e2e_start_connector

node "$here/echo_server.js" >"$work/echo.log" 2>&1 &
echo_pid=$!
e2e_track_pid "$echo_pid"
e2e_show_log_on_failure "echo server log" "$work/echo.log" 10
e2e_wait_for "$echo_pid" grep -q '^echo-server listening port=' "$work/echo.log" ||
  e2e_fail_setup "the echo server did not start"
echo_port="$(sed -n 's/^echo-server listening port=\([0-9]*\)$/\1/p' "$work/echo.log")"

e2e_run_driver browser_relay.js --echo-port "$echo_port" --echo-log "$work/echo.log" \
  --connector-log "$work/connector.log" --chromium "$chromium"
