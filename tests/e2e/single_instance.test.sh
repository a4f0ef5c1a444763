#!/usr/bin/env bash
# Whole-program test of start-up: the listen address as single-instance lock, a
# second copy, a foreign program on the port, taking the port over from the
# predecessor application, the headless log line and menu-bar mode in a build
# without a desktop session.
#
#   bash tests/e2e/single_instance.test.sh PATH/TO/zel-overlay-connector
#
# The address is fixed (127.0.0.1:4456), so the test runs in a private network
# namespace of its own (root, or unprivileged user namespaces); where none can be
# made it says so and is skipped. Needs python3 and pkill. Prints one line per
# case and "N passed, M failed"; exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
netns_enter "$@" || {
  echo "skipped: no private network namespace can be made here (unshare --net failed);" \
    "this test needs 127.0.0.1:4456 to itself"
  exit 0
}
e2e_init single_instance "$@"
python="$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)" ||
  e2e_fail_setup "python3 is missing (apt-get install -y python3)"
command -v pkill >/dev/null || e2e_fail_setup "pkill is missing (apt-get install -y procps)"

# Alerts go to standard error where there is no display.
unset DISPLAY WAYLAND_DISPLAY

# Waits up to 10 s for the status page to read $1.
wait_status_page() {
  for _ in $(seq 100); do
    [[ "$(e2e_status_page)" == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

# Starts a process in the background with its output to the file $1; sets $started.
start_bg() {
  local log="$1"
  shift
  "$@" >"$log" 2>&1 &
  started=$!
  e2e_track_pid "$started"
}

# Runs a copy in the foreground; sets $run_status and $run_err (its standard error).
run_copy() {
  set +e
  timeout 30 "$program" "$@" >/dev/null 2>"$work/run.err"
  run_status=$?
  set -e
  run_err="$(cat "$work/run.err")"
}

our_page="ZEL Overlay Connector 1.3.0 is running."
running_line="ZEL Overlay Connector is already running: Look for its icon in the menu bar (top right of the screen)."
taken_line="ZEL Overlay Connector couldn't start: Another program on this computer is using port 4456. Restart the computer and try again."
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# The one line a headless copy has logged, once it serves.
first_log_line() { head -n 1 "$1"; }

# --- a first copy, headless
start_bg "$work/first.log" "$program" --no-tray
first=$started
if wait_status_page "$our_page"; then
  e2e_pass "first copy serves the status page"
else
  e2e_fail "first copy serves the status page" "got \"$(e2e_status_page)\"; log: $(cat "$work/first.log")"
fi

line="$(first_log_line "$work/first.log")"
if [[ "$line" =~ ^${stamp}ZEL\ Overlay\ Connector\ 1\.3\.0\ listening\ on\ 127\.0\.0\.1:4456\ \(shared\ folder:\ \"\"\)$ ]]; then
  e2e_pass "log line with date and time, no folder"
else
  e2e_fail "log line with date and time, no folder" "got \"$line\""
fi

# --- a second copy, in either mode, finds the first and ends
for mode in "--no-tray" ""; do
  name="second copy (${mode:-menu-bar mode}) says it is already running"
  run_copy $mode
  if [[ $run_status == 0 && "$run_err" == "$running_line" ]] && kill -0 "$first" 2>/dev/null &&
    [[ "$(e2e_status_page)" == "$our_page" ]]; then
    e2e_pass "$name"
  else
    e2e_fail "$name" "status $run_status, stderr \"$run_err\""
  fi
done
e2e_stop_pid "$first"

# --- the folder as typed, quoted in the log
for folder in "/tmp/a b" 'C:\say "hi"'; do
  case "$folder" in
    "/tmp/a b") want='(shared folder: "/tmp/a b")' ;;
    *) want='(shared folder: "C:\\say \"hi\"")' ;;
  esac
  name="--folder $folder is logged as $want"
  start_bg "$work/folder.log" "$program" --no-tray --folder "$folder"
  if wait_status_page "$our_page" && [[ "$(first_log_line "$work/folder.log")" == *" listening on 127.0.0.1:4456 $want" ]]; then
    e2e_pass "$name"
  else
    e2e_fail "$name" "log: $(cat "$work/folder.log")"
  fi
  e2e_stop_pid "$started"
done

# --- a foreign program on the port
start_bg "$work/foreign.log" "$python" -m http.server 4456 --bind 127.0.0.1 --directory "$work"
foreign=$started
for _ in $(seq 100); do
  [[ "$(e2e_status_page)" == *"<html"* ]] && break
  sleep 0.1
done
run_copy --no-tray
if [[ $run_status == 1 && "$run_err" == "$taken_line" ]] && kill -0 "$foreign" 2>/dev/null; then
  e2e_pass "a foreign program on the port: couldn't start, status 1"
else
  e2e_fail "a foreign program on the port: couldn't start, status 1" "status $run_status, stderr \"$run_err\""
fi
e2e_stop_pid "$foreign"

# --- the predecessor holds the port: it is stopped and the port taken over
bundle="$work/ZEL OBS Connector.app"
mkdir -p "$bundle/Contents/MacOS"
legacy="$bundle/Contents/MacOS/zel-obs-connector"
{
  echo "#!$python"
  tail -n +2 "$here/single_instance_predecessor.py"
} >"$legacy"
chmod +x "$legacy"
start_bg "$work/legacy.log" "$legacy"
predecessor=$started
if ! wait_status_page "ZEL OBS Connector 2.0 is running."; then  # its newline is dropped here
  e2e_fail "predecessor is stopped and the port taken over" "the predecessor did not start: $(cat "$work/legacy.log")"
else
  start_bg "$work/takeover.log" "$program" --no-tray
  if wait_status_page "$our_page" && ! kill -0 "$predecessor" 2>/dev/null; then
    e2e_pass "predecessor is stopped and the port taken over"
  else
    e2e_fail "predecessor is stopped and the port taken over" "page \"$(e2e_status_page)\"; log: $(cat "$work/takeover.log")"
  fi
  e2e_stop_pid "$started"
fi
e2e_stop_pid "$predecessor"

# --- menu-bar mode in a build without a desktop session
for args in "" "--folder /tmp/x --no-tray" "--No-Tray"; do
  name="menu-bar mode (${args:-no arguments}) needs a desktop session"
  run_copy $args
  if [[ $run_status == 1 && "$run_err" == *"desktop session"* && "$run_err" == *"--no-tray"* ]]; then
    e2e_pass "$name"
  else
    e2e_fail "$name" "status $run_status, stderr \"$run_err\""
  fi
done

e2e_summary
