#!/usr/bin/env bash
# Whole-program test of menu-bar mode on a real (virtual) desktop: the connector runs under a
# private Xvfb display and session bus, and tray_dbus.py plays the desktop panel (the
# StatusNotifierWatcher), reads the exported item and menu, clicks items and ends the program.
# Also: without any display, menu-bar mode says it needs a desktop session and ends with status 1.
#
#   bash tests/e2e/tray_dbus.test.sh PATH/TO/zel-overlay-connector
#
# Needs Xvfb, dbus-run-session, python3-dbus and python3-gi; runs in a private network namespace
# (root, or unprivileged user namespaces). Prints one line per case and "N passed, M failed";
# exit status 0 only when every case passed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
e2e_init tray_dbus "$@"

command -v Xvfb >/dev/null || e2e_fail_setup "Xvfb is missing (apt-get install -y xvfb)"
command -v dbus-run-session >/dev/null || e2e_fail_setup "dbus-run-session is missing (apt-get install -y dbus)"
# Debian's python3-dbus and python3-gi live in the system's Python, which a PATH may hide.
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" -c 'import dbus, gi; gi.require_version("GLib", "2.0"); from gi.repository import GLib' 2>/dev/null ||
  e2e_fail_setup "python3-dbus or python3-gi is missing (apt-get install -y python3-dbus python3-gi)"

# --- no display at all
name="menu-bar mode without a display needs a desktop session, status 1"
set +e
err="$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" 2>&1 >/dev/null)"
status=$?
set -e
if [[ $status == 1 && "$err" == *"desktop session"* && "$err" == *"--no-tray"* ]]; then
  e2e_pass "$name"
else
  e2e_fail "$name" "status $status, stderr \"$err\""
fi

# --- a private X display on the first free number
e2e_start_xvfb
export DISPLAY="$E2E_DISPLAY"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory  # no accessibility bus or dconf in the private session

# Settings after the first run, with a shared folder whose name has an underscore (shown as is).
folder="$work/shared_profiles"
mkdir -p "$folder" "$XDG_CONFIG_HOME/ZEL Overlay Connector"
printf '{\n  "setupDone": true,\n  "sharedFolder": "%s"\n}' "$folder" >"$XDG_CONFIG_HOME/ZEL Overlay Connector/settings.json"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export ZEL_TRAY_LOG="$work/connector.log"

# The desktop's helpers, as the test's own: each notes its words (separated by \x1f) and succeeds.
export ZEL_TRAY_COMMANDS="$work/commands.log"
mkdir "$work/bin"
for cmd in zenity xdg-open; do
  cat >"$work/bin/$cmd" <<EOF
#!/bin/bash
words=("$cmd" "\$@")
(IFS=\$'\x1f'; echo "\${words[*]}") >>"\$ZEL_TRAY_COMMANDS"
EOF
  chmod +x "$work/bin/$cmd"
done
export PATH="$work/bin:$PATH"
e2e_show_log_on_failure "connector log" "$ZEL_TRAY_LOG" 30

set +e
dbus-run-session -- "$python" "$here/tray_dbus.py" "$program" "$folder" | tee "$work/panel.out"
set -e
summary="$(tail -n 1 "$work/panel.out")"
if [[ "$summary" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  e2e_passed=$((e2e_passed + BASH_REMATCH[1]))
  e2e_failed=$((e2e_failed + BASH_REMATCH[2]))
else
  e2e_fail "the panel's script ran to the end" "last line \"$summary\""
fi

name="the icon's temporary files are gone after both ways out"
left="$(find "$XDG_RUNTIME_DIR" -mindepth 1 -name 'zel-overlay-connector-*' 2>/dev/null)"
if [[ -z "$left" ]]; then
  e2e_pass "$name"
else
  e2e_fail "$name" "left: $left"
fi

e2e_summary
