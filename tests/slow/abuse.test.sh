#!/usr/bin/env bash
# Abuse test: the connector headless on a temporary shared folder, put through idle
# connections, slow and oversized request heads, oversized frame claims and thousands of
# refused upgrades while its status page is asked every 100 ms; the driver (abuse_driver.cpp)
# says what is checked and prints the figures. Then the connector must still run and end by
# SIGTERM.
#
#   bash tests/slow/abuse.test.sh CONNECTOR DRIVER
#
# Runs in a private network namespace where it can (../e2e/lib/common.sh says more).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
slow_init abuse "$@"

folder="$work/shared"
mkdir -p "$folder"
e2e_start_connector --folder "$folder"
slow_run_driver --pid "$connector_pid"
slow_stop_connector
exit "$driver_status"
