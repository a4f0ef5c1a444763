#!/usr/bin/env bash
# Soak test: the connector headless on a temporary shared folder, with the stand-in for OBS
# on loopback, held under 200 /files panels (eight of them saving profiles) and 50 busy
# relays for SECONDS (default 60); the driver (soak_driver.cpp) says what is checked and
# prints the figures. Then the connector must still run and end by SIGTERM.
#
#   bash tests/slow/soak.test.sh CONNECTOR DRIVER ECHO_SERVER [SECONDS]
#
# Runs in a private network namespace where it can (../e2e/lib/common.sh says more).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
slow_init soak "$@"
echo_server="$3"
seconds="${4:-60}"

folder="$work/shared"
mkdir -p "$folder"
e2e_start_connector --folder "$folder"
slow_start_echo "$echo_server"
slow_run_driver --pid "$connector_pid" --echo-port "$echo_port" --folder "$folder" --seconds "$seconds"
slow_stop_connector
exit "$driver_status"
