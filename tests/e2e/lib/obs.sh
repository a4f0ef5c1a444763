# shellcheck shell=bash disable=SC2154  # work comes from common.sh
# A throw-away OBS Studio for the whole-program tests (sourced after common.sh, not run): one
# Xvfb display, then any number of OBS copies on it, each with a home directory of its own under
# $work and its WebSocket server on a chosen port, with or without a password. Every process is
# registered with e2e_track_pid, so it is stopped by its recorded PID on every way out, and its
# log is shown when the test fails.
#
# Usage in a test (after e2e_init):
#   obs_need                      # fails setup unless obs and Xvfb are installed
#   obs_start NAME PORT [PASSWORD]   # starts OBS; no password means authentication off
#   obs_wait_ready NAME PORT      # waits until OBS's WebSocket server accepts connections
#
# OBS listens on every interface and has no setting to change that; it is only ever started
# inside the test's private network namespace. Its canvas is 640x360 at 10 frames a second to
# keep software rendering cheap.

obs_display=""
# Generous bound for one OBS to open its port on a busy two-core machine.
kObsStartLimitSeconds=60

obs_need() {
  command -v obs >/dev/null || e2e_fail_setup "no obs (apt-get install -y obs-studio obs-plugins)"
  command -v Xvfb >/dev/null || e2e_fail_setup "no Xvfb (apt-get install -y xvfb)"
  netns_private ||
    e2e_fail_setup "OBS listens on every interface; it only runs in a private network namespace"
}

# Starts the Xvfb display that every OBS of the test shares; Xvfb picks a free display number
# and writes it to the descriptor given with -displayfd.
obs_start_display() {
  local number="$work/xvfb.display" pid
  Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp -noreset 3>"$number" >"$work/xvfb.log" 2>&1 \
    </dev/null &
  pid=$!
  e2e_track_pid "$pid"
  e2e_show_log_on_failure "Xvfb log" "$work/xvfb.log" 10
  for _ in $(seq 100); do
    [[ -s "$number" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s "$number" ]] || e2e_fail_setup "Xvfb did not start"
  obs_display=":$(tr -dc 0-9 <"$number")"
}

# Writes the settings of one OBS into its home directory: no first-run wizard, the WebSocket
# server on PORT with authentication on exactly when PASSWORD is not empty, a small canvas.
obs_write_config() {
  local home="$1" port="$2" password="$3" auth=false
  [[ -n "$password" ]] && auth=true
  local config="$home/.config/obs-studio"
  mkdir -p "$config/basic/profiles/Untitled" "$config/basic/scenes" "$home/.local/share" "$home/.cache"
  # FirstLoad=false keeps the WebSocket server from making up a password of its own.
  cat >"$config/global.ini" <<EOF
[General]
FirstRun=true
EnableAutoUpdates=false
ConfirmOnExit=false
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false

[Basic]
Profile=Untitled
ProfileDir=Untitled
SceneCollection=Untitled
SceneCollectionFile=Untitled

[BasicWindow]
SysTrayEnabled=false
SysTrayWhenStarted=false

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=$auth
ServerPassword=$password
EOF
  cat >"$config/basic/profiles/Untitled/basic.ini" <<EOF
[General]
Name=Untitled

[Video]
BaseCX=640
BaseCY=360
OutputCX=640
OutputCY=360
FPSType=1
FPSInt=10
EOF
}

# Starts one OBS named NAME with its WebSocket server on PORT (authentication on with PASSWORD
# when one is given). Its standard output and error go to $work/obs-NAME.log.
obs_start() {
  local name="$1" port="$2" password="${3:-}"
  [[ -n "$obs_display" ]] || obs_start_display
  local dir="$work/obs-$name"
  local home="$dir/home" log="$work/obs-$name.log"
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"
  obs_write_config "$home" "$port" "$password"
  # The proxy settings point OBS's update check for streaming services at a closed local port,
  # so it looks up no name and connects nowhere off this machine.
  (
    cd "$dir" || exit 1
    exec env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$dir/runtime" DISPLAY="$obs_display" \
      LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb LANG=C.UTF-8 http_proxy=http://127.0.0.1:9 \
      https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY= \
      obs --multi --minimize-to-tray --disable-missing-files-check >"$log" 2>&1 </dev/null
  ) &
  e2e_track_pid "$!"
  printf -v "obs_pid_$name" %s "$!"
  e2e_show_log_on_failure "OBS $name log" "$log" 40
}

obs_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until the OBS named NAME accepts connections on PORT; fails setup when it ends first or
# takes longer than the start limit.
obs_wait_ready() {
  local name="$1" port="$2" pid_var="obs_pid_$1"
  local pid="${!pid_var}" deadline=$((SECONDS + kObsStartLimitSeconds))
  until obs_port_open "$port"; do
    kill -0 "$pid" 2>/dev/null || e2e_fail_setup "OBS $name ended before its port $port opened"
    ((SECONDS < deadline)) ||
      e2e_fail_setup "OBS $name did not open port $port within ${kObsStartLimitSeconds} s"
    sleep 0.05
  done
}
