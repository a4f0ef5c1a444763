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

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="${1:?usage: single_instance.test.sh PATH/TO/zel-overlay-connector}"
program="$(realpath "$program")"

if [[ -z "${ZEL_E2E_NETNS:-}" ]]; then
  export ZEL_E2E_NETNS=1
  if unshare --net true 2>/dev/null; then
    exec unshare --net -- bash "$0" "$program"
  elif unshare --map-root-user --net true 2>/dev/null; then
    exec unshare --map-root-user --net -- bash "$0" "$program"
  fi
  echo "skipped: no private network namespace can be made here (unshare --net failed);" \
    "this test needs 127.0.0.1:4456 to itself"
  exit 0
fi
ip link set lo up

fail_setup() {
  echo "FAIL setup: $*"
  exit 1
}
[[ -x "$program" ]] || fail_setup "no program at $program"
python="$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)" ||
  fail_setup "python3 is missing (apt-get install -y python3)"
command -v pkill >/dev/null || fail_setup "pkill is missing (apt-get install -y procps)"

# Alerts go to standard error where there is no display.
unset DISPLAY WAYLAND_DISPLAY

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-e2e-single.XXXXXX")"
pids=()  # every background process this script started

# Stops one process that this script started: TERM, then KILL after 5 s.
stop_pid() {
  local pid="$1"
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

passed=0
failed=0
pass() {
  echo "ok   $1"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
}

# The body of the status page at 127.0.0.1:4456, or "" when nothing answers.
status_page() {
  local reply
  reply="$(timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4456 &&
    printf "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nConnection: close\r\n\r\n" >&3 && cat <&3' 2>/dev/null)" ||
    true
  [[ "$reply" == *$'\r\n\r\n'* ]] && printf '%s' "${reply#*$'\r\n\r\n'}"
  return 0
}

# Waits up to 10 s for the status page to read $1.
wait_status_page() {
  for _ in $(seq 100); do
    [[ "$(status_page)" == "$1" ]] && return 0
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
  pids+=("$started")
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
  pass "first copy serves the status page"
else
  fail "first copy serves the status page" "got \"$(status_page)\"; log: $(cat "$work/first.log")"
fi

line="$(first_log_line "$work/first.log")"
if [[ "$line" =~ ^${stamp}ZEL\ Overlay\ Connector\ 1\.3\.0\ listening\ on\ 127\.0\.0\.1:4456\ \(shared\ folder:\ \"\"\)$ ]]; then
  pass "log line with date and time, no folder"
else
  fail "log line with date and time, no folder" "got \"$line\""
fi

# --- a second copy, in either mode, finds the first and ends
for mode in "--no-tray" ""; do
  name="second copy (${mode:-menu-bar mode}) says it is already running"
  run_copy $mode
  if [[ $run_status == 0 && "$run_err" == "$running_line" ]] && kill -0 "$first" 2>/dev/null &&
    [[ "$(status_page)" == "$our_page" ]]; then
    pass "$name"
  else
    fail "$name" "status $run_status, stderr \"$run_err\""
  fi
done
stop_pid "$first"

# --- the folder as typed, quoted in the log
for folder in "/tmp/a b" 'C:\say "hi"'; do
  case "$folder" in
    "/tmp/a b") want='(shared folder: "/tmp/a b")' ;;
    *) want='(shared folder: "C:\\say \"hi\"")' ;;
  esac
  name="--folder $folder is logged as $want"
  start_bg "$work/folder.log" "$program" --no-tray --folder "$folder"
  if wait_status_page "$our_page" && [[ "$(first_log_line "$work/folder.log")" == *" listening on 127.0.0.1:4456 $want" ]]; then
    pass "$name"
  else
    fail "$name" "log: $(cat "$work/folder.log")"
  fi
  stop_pid "$started"
done

# --- a foreign program on the port
start_bg "$work/foreign.log" "$python" -m http.server 4456 --bind 127.0.0.1 --directory "$work"
foreign=$started
for _ in $(seq 100); do
  [[ "$(status_page)" == *"<html"* ]] && break
  sleep 0.1
done
run_copy --no-tray
if [[ $run_status == 1 && "$run_err" == "$taken_line" ]] && kill -0 "$foreign" 2>/dev/null; then
  pass "a foreign program on the port: couldn't start, status 1"
else
  fail "a foreign program on the port: couldn't start, status 1" "status $run_status, stderr \"$run_err\""
fi
stop_pid "$foreign"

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
  fail "predecessor is stopped and the port taken over" "the predecessor did not start: $(cat "$work/legacy.log")"
else
  start_bg "$work/takeover.log" "$program" --no-tray
  if wait_status_page "$our_page" && ! kill -0 "$predecessor" 2>/dev/null; then
    pass "predecessor is stopped and the port taken over"
  else
    fail "predecessor is stopped and the port taken over" "page \"$(status_page)\"; log: $(cat "$work/takeover.log")"
  fi
  stop_pid "$started"
fi
stop_pid "$predecessor"

# --- menu-bar mode in a build without a desktop session
for args in "" "--folder /tmp/x --no-tray" "--No-Tray"; do
  name="menu-bar mode (${args:-no arguments}) needs a desktop session"
  run_copy $args
  if [[ $run_status == 1 && "$run_err" == *"desktop session"* && "$run_err" == *"--no-tray"* ]]; then
    pass "$name"
  else
    fail "$name" "status $run_status, stderr \"$run_err\""
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
