#!/usr/bin/env bash
# Whole-program test of the descriptor reserve: starts the connector headless with a limit of
# 128 descriptors on a shared folder holding one profile, connects a sync panel, then opens
# more idle /files connections than the limit allows. Those beyond the connector's share must
# be closed at once, and the panel's write, a poll and the folder state must be unaffected
# (descriptor_reserve.js says what is checked).
#
#   bash tests/e2e/descriptor_reserve.test.sh PATH/TO/zel-overlay-connector
#
# Runs in a private network namespace where it can (lib/common.sh says more).
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and prlimit.
# Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init descriptors "$@"
e2e_need_modules ws
command -v prlimit >/dev/null || e2e_fail_setup "no prlimit (util-linux)"

limit=128
folder="$work/shared"
mkdir -p "$folder/ZEL Overlay Profiles/show"
printf '{"title":"Intro"}' >"$folder/ZEL Overlay Profiles/show/intro.json"

# The connector alone gets the low limit (soft and hard, so it cannot raise it); prlimit runs
# it in its own process.
low_limit="$work/connector-with-low-limit"
printf '#!/bin/sh\nexec prlimit --nofile=%d:%d -- %q "$@"\n' "$limit" "$limit" "$program" >"$low_limit"
chmod +x "$low_limit"
program="$low_limit"

e2e_start_connector --folder "$folder"
e2e_run_driver descriptor_reserve.js --folder "$folder" --limit "$limit"
