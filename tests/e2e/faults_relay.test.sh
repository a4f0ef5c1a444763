#!/usr/bin/env bash
# Whole-program test of the /obs relay when OBS dies: starts the connector headless, then
# faults_relay.js kills the process playing OBS while a page streams through a relay and checks
# that both connections close and the connector counts the relay out (faults_relay.js says more).
#
#   bash tests/e2e/faults_relay.test.sh PATH/TO/zel-overlay-connector
#
# Runs in a private network namespace where it can (lib/common.sh says more).
# Needs node with tests/e2e/node_modules (scripts/install-deps --test) and ss (iproute2).
# Exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init faults-relay "$@"
e2e_need_modules ws
command -v ss >/dev/null || e2e_fail_setup "no ss (apt-get install -y iproute2)"

e2e_start_connector
e2e_run_driver faults_relay.js --connector-pid "$connector_pid" --connector-log "$work/connector.log"
