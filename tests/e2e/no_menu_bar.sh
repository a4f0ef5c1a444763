#!/usr/bin/env bash
# Whole-program check of a build without GTK (scripts/build headless): menu-bar mode says it
# needs a desktop session and that --no-tray serves without one, and ends with status 1, even
# where a display is named; --no-tray serves.
#
#   bash tests/e2e/no_menu_bar.sh PATH/TO/zel-overlay-connector
#
# Not a CTest test: the main build has the menu bar. scripts/test runs it on the headless build.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init no_menu_bar "$@"

set +e
err="$(DISPLAY=:0 timeout 30 "$program" 2>&1 >/dev/null)"
status=$?
set -e
if [[ $status != 1 || "$err" != *"needs a desktop session"* || "$err" != *"--no-tray"* ]]; then
  echo "FAIL menu-bar mode in a build without GTK: status $status, stderr \"$err\""
  exit 1
fi
echo "PASS menu-bar mode in a build without GTK ends with status 1 and says why"

e2e_start_connector
echo "PASS --no-tray serves"
