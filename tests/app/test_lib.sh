# shellcheck shell=bash
# What the program's shell tests share. Set test_name, the start of every
# message, then source this file:
#
#   test_name="desktop test"
#   source "$(dirname "$self")/test_lib.sh"
#   ...            # the stages that run the script again inside namespaces
#   make_work      # in the last stage

# A tool or component the test needs is missing: skip (exit 77), or fail
# under CI=true, saying which.
unavailable() {
  echo "$test_name: $*" >&2
  if [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; then exit 1; fi
  exit 77
}

# A scratch folder, $work, and $pids, the process groups the test starts in
# the background (`background`); at exit every process of those groups is
# ended and the folder goes.
make_work() {
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}
# Starts a command in the background in a process group of its own, its pid
# (= the group's id) in $! and in $pids. Ending the group at exit ends what
# the command started too: xvfb-run's server, dbus-run-session's bus and the
# program under them, which a kill of the first pid alone leaves running.
# A background child of a shell without job control leads no group, so
# setsid makes the new one in place, without a fork: $! is the command.
# Its standard input is the caller's (a here-document), not /dev/null.
background() {
  setsid "$@" <&0 &
  pids+=($!)
}
cleanup() {
  local pid left
  # A pid that leads no group (started without `background`) is ended alone.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true; done
  # Five seconds to end; whatever is left then is killed.
  for _ in $(seq 50); do
    left=no
    for pid in "${pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && left=yes; done
    [[ $left == no ]] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Fails the test, showing the end of each of the program's logs.
fail() {
  echo "$test_name: FAILED: $*" >&2
  for log in "$work"/data/quorvelle/logs/*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Writes the settings file the desktop tests start from under
# $XDG_DATA_HOME: the remote on port $1, the discovery broadcast on or off
# ($2: true or false).
write_settings() {
  mkdir -p "$XDG_DATA_HOME/quorvelle"
  cat >"$XDG_DATA_HOME/quorvelle/settings.ron" <<RON
(
    dark_mode: true,
    select_next_cue_on_play: true,
    multiplay: true,
    play_cue_min_interval_ms: 250,
    timecode_seek_frames: 3,
    target_loudness: -23.0,
    normalize_loudness_on_import: true,
    trim_silence_on_import: true,
    silence_threshold_db: -60.0,
    stop_fade_out_time: (
        secs: 1,
        nanos: 0,
    ),
    stop_fade_curve: EqualPower,
    crossfade_curve: EqualPower,
    buffer_size: 512,
    cue_text_visibility: Show,
    preferred_samplerate: 48000,
    decode_ahead_time: (
        secs: 3,
        nanos: 0,
    ),
    device_open_timeout: (
        secs: 1,
        nanos: 0,
    ),
    backup_mode: Auto,
    server_port: $1,
    remote_password: "",
    broadcast_discovery: $2,
    recent_projects: [],
    pad_view: false,
    ui_size: Normal,
    bridge_extra_ms: {},
)
RON
}
