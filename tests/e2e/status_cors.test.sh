#!/usr/bin/env bash
# Whole-program test of the status page's CORS answers with a real browser: starts the connector
# headless and lets headless Chromium fetch the status page from allowed and refused origins
# (status_cors.js says what is checked).
#
#   bash tests/e2e/status_cors.test.sh PATH/TO/zel-overlay-connector
#
# Runs in a private network namespace where it can (lib/common.sh says more).
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and Chromium
# (/usr/bin/chromium, or $CHROMIUM). Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init cors "$@"
e2e_need_browser

e2e_start_connector
e2e_run_driver status_cors.js --chromium "$chromium"
