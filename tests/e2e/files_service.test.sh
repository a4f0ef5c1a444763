#!/usr/bin/env bash
# Whole-program test of the /files service: starts the connector headless on a temporary shared
# folder holding two profiles, then lets two WebSocket clients and headless Chromium greet,
# write and watch the folder (files_service.js says what is checked).
#
#   bash tests/e2e/files_service.test.sh PATH/TO/zel-overlay-connector
#
# Runs in a private network namespace where it can (lib/common.sh says more).
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and Chromium
# (/usr/bin/chromium, or $CHROMIUM). Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init files "$@"
e2e_need_browser ws

# One profile one folder down, one two folders down, with a trailing newline and spacing that
# must travel as stored.
folder="$work/shared"
root="$folder/ZEL Overlay Profiles"
mkdir -p "$root/show/scenes"
printf '{"title":"Intro","scenes":["a"]}' >"$root/show/intro.json"
printf '{\n  "title": "Outro \\u00e9",\n  "volume": 0.5\n}\n' >"$root/show/scenes/outro.json"

e2e_start_connector --folder "$folder"
e2e_run_driver files_service.js --folder "$folder" --chromium "$chromium"
