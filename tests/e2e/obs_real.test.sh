#!/usr/bin/env bash
# Whole-program test of the /obs relay with a real OBS Studio: starts two throw-away copies of
# OBS under Xvfb, one without and one with a password on its WebSocket server, and the connector
# headless, then lets obs-websocket-js in Node and in headless Chromium hold sessions with them
# through the connector, and at the end kills the first OBS in the middle of a session
# (obs_real.js says what is checked).
#
#   bash tests/e2e/obs_real.test.sh PATH/TO/zel-overlay-connector
#
# Runs only in a private network namespace, since OBS listens on every interface (lib/common.sh
# says more). Needs obs-studio, obs-plugins and xvfb, node with tests/e2e/node_modules
# (scripts/install-deps --test) and Chromium (/usr/bin/chromium, or $CHROMIUM).
# Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init obs "$@"
source "$here/lib/obs.sh"
e2e_need_browser ws obs-websocket-js
obs_need

open_port=4455
locked_port=4460
password="pw-$RANDOM$RANDOM"

# Both copies start side by side; the connector starts while they load.
obs_start open "$open_port"
obs_start locked "$locked_port" "$password"
e2e_start_connector
obs_wait_ready open "$open_port"
obs_wait_ready locked "$locked_port"

e2e_run_driver obs_real.js --open-port "$open_port" --locked-port "$locked_port" --password "$password" \
  --kill-pid "$obs_pid_open" --connector-log "$work/connector.log" --chromium "$chromium"
