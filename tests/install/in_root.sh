#!/usr/bin/env bash
# The checks of the install proof, run by install_proof.sh on a Debian root in which apt has just
# installed the package: in a private network namespace, the installed program serves headless
# (status page and a /files greeting), says that menu-bar mode needs a desktop session when there
# is no display, and writes its autostart entry with the installed path on a first start under a
# virtual display; the installed menu entry and metadata validate (with this machine's tools);
# removing the package with purge leaves none of its files behind. Programs of the root run in it
# through chroot; the display and the session bus are this machine's, reached through abstract
# sockets of the private network namespace; with no tray host there, the program says so. Prints
# one line per case and "N passed, M failed".
#
#   bash tests/install/in_root.sh ROOT PACKAGE_IN_ROOT
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib/common.sh"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$1"
netns_enter "$@" || e2e_fail_setup "no private network namespace could be made"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-install-checks.XXXXXX")"
trap e2e_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

app=io.kestrune.overlay-connector
exe=/usr/bin/zel-overlay-connector
# A command inside the root, as a user there would run it: a clean environment, home in /tmp/home.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 "$@"
}
# The same in the background: "in_root_bg ... &" leaves $! the program's own process.
in_root_bg() {
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 "$@"
}
mkdir -p "$root/tmp/home"

# --- what the package put in place
name="the package installed the program, menu entry, icons, metadata, user service and manual page"
missing=()
for f in "$exe" "/usr/share/applications/$app.desktop" "/usr/share/metainfo/$app.metainfo.xml" \
  "/usr/share/icons/hicolor/scalable/apps/$app.svg" "/usr/share/icons/hicolor/48x48/apps/$app.png" \
  /usr/lib/systemd/user/zel-overlay-connector@.service /usr/share/man/man1/zel-overlay-connector.1.gz \
  /usr/share/doc/zel-overlay-connector/copyright; do
  [[ -e "$root$f" ]] || missing+=("$f")
done
if ((${#missing[@]} == 0)); then e2e_pass "$name"; else e2e_fail "$name" "missing: ${missing[*]}"; fi

name="the installed menu entry validates (desktop-file-validate of this machine)"
if out="$(desktop-file-validate "$root/usr/share/applications/$app.desktop" 2>&1)"; then
  e2e_pass "$name"
else
  e2e_fail "$name" "$out"
fi
name="the installed metadata validates (appstreamcli validate of this machine)"
if out="$(appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" 2>&1)"; then
  e2e_pass "$name"
else
  e2e_fail "$name" "$out"
fi

# --- headless: the status page and a /files greeting
mkdir -p "$root/tmp/profiles/ZEL Overlay Profiles/show"
printf '{"scene":"intro"}' >"$root/tmp/profiles/ZEL Overlay Profiles/show/intro.json"
in_root_bg "$exe" --no-tray --folder /tmp/profiles 2>"$work/headless.log" &
pid=$!
e2e_track_pid "$pid"
e2e_show_log_on_failure "headless log" "$work/headless.log" 20
name="--no-tray --folder DIR serves the status page"
if e2e_wait_for "$pid" e2e_status_page_answers && [[ "$(e2e_status_page)" == "ZEL Overlay Connector 1.3.0 is running." ]]; then
  e2e_pass "$name"
else
  e2e_fail "$name" "status page \"$(e2e_status_page)\"; log: $(cat "$work/headless.log")"
fi

# One panel through the test's WebSocket pipe: each event is one JSON line.
name="a panel's hello on /files is greeted with the folder and its profiles"
coproc ws { exec node "$here/../e2e/lib/ws_pipe.js" ws://127.0.0.1:4456/files http://localhost:8080; }
e2e_track_pid "$ws_PID"
events=()
if read -r -t 10 line <&"${ws[0]}" && [[ "$line" == '{"open":true'* ]]; then
  echo '{"op":"hello","sync":true}' >&"${ws[1]}"
  for _ in 1 2; do
    read -r -t 10 line <&"${ws[0]}" || break
    events+=("$line")
  done
fi
folder_msg='{\"op\":\"folder\",\"path\":\"/tmp/profiles\",\"picker\":false,\"picking\":false,\"state\":\"ok\"}'
if [[ "${events[0]:-}" == "{\"m\":\"$folder_msg\","* && "${events[1]:-}" == *'\"op\":\"all\"'*show/intro.json*'{\"scene\":\"intro\"}'* ]]; then
  e2e_pass "$name"
else
  e2e_fail "$name" "events: ${events[*]:-none}"
fi
e2e_stop_pid "$ws_PID"
e2e_stop_pid "$pid"

# --- menu-bar mode without a display
name="without a display, menu-bar mode says it needs a desktop session, status 1"
set +e
err="$(in_root "$exe" 2>&1 >/dev/null)"
status=$?
set -e
if [[ $status == 1 && "$err" == *"needs a desktop session"* ]]; then
  e2e_pass "$name"
else
  e2e_fail "$name" "status $status, stderr \"$err\""
fi

# --- menu-bar mode's first start under a virtual display and a session bus
e2e_start_xvfb
bus="unix:abstract=/zel-install-bus-$$"
dbus-daemon --session --nofork --address="$bus" >"$work/bus.log" 2>&1 &
e2e_track_pid $!
in_root_bg env DISPLAY="$E2E_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 \
  GSETTINGS_BACKEND=memory "$exe" >"$work/tray.log" 2>&1 &
pid=$!
e2e_track_pid "$pid"
entry="$root/tmp/home/.config/autostart/$app.desktop"
name="the first start writes the autostart entry with the installed path"
if e2e_wait_for "$pid" test -s "$entry" && grep -qx "Exec=\"$exe\"" "$entry"; then
  e2e_pass "$name"
  sed 's/^/     /' "$entry"
else
  e2e_fail "$name" "entry: $(cat "$entry" 2>/dev/null || echo none); log: $(cat "$work/tray.log")"
fi
# The private bus has no tray watcher and no notification service, and the root no zenity: the
# notice falls back to one line on standard error, a few seconds after start.
name="with no tray host and no notification service, the user is told on standard error"
if e2e_wait_for "$pid" grep -q "ZEL Overlay Connector is running: This desktop shows no tray icons" "$work/tray.log"; then
  e2e_pass "$name"
else
  e2e_fail "$name" "log: $(cat "$work/tray.log")"
fi
e2e_stop_pid "$pid"

# --- removal
name="apt-get purge leaves none of the package's files"
mapfile -t owned < <(in_root dpkg-query -L zel-overlay-connector)
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q zel-overlay-connector >"$work/purge.log" 2>&1 ||
  e2e_fail_setup "apt-get purge failed: $(tail -n 20 "$work/purge.log")"
left=()
for f in "${owned[@]}"; do
  [[ -e "$root$f" && ! -d "$root$f" ]] && left+=("$f")
done
while IFS= read -r f; do left+=("${f#"$root"}"); done < <(
  find "$root" -xdev \( -path "$root/tmp" -o -path "$root/proc" \) -prune -o \
    \( -name '*zel-overlay-connector*' -o -name "$app*" \) -print)
if ((${#owned[@]} > 0 && ${#left[@]} == 0)) && ! in_root dpkg-query -W zel-overlay-connector >/dev/null 2>&1; then
  e2e_pass "$name"
else
  e2e_fail "$name" "owned ${#owned[@]} paths; left: ${left[*]:-}"
fi

e2e_summary
