#!/usr/bin/env bash
# The program end to end on a desktop of its own: a network namespace with
# only loopback, a private X server with a session bus and openbox, and a
# private PulseAudio server whose null sink "qvtest" the project plays into.
#
#   tests/app/desktop_test.sh QUORVELLE SCREENSHOT_DIR
#
# Checks: the window "Quorvelle - project" appears centred; Space plays the
# selected cue (the sink's monitor records it after the key);
# Ctrl+M, the menu's shortcut, turns dark mode off in the settings file;
# Ctrl+S's notice is pictured as a toast (desktop_toast.png) and in the
# bell's list (desktop_notifications.png);
# the day's log holds the start-up lines;
# Ctrl+T opens the cue text editor at 992 x 640 centred on the main window,
# Ctrl+E the cue editor at 1024 x 640 (where Ctrl+M still works, and
# Ctrl+A, Ctrl+C and Ctrl+V act in its name field); a second launch with
# another file hands it to the first and ends with 0, and the first, its
# cue's name edited, asks "Open project"; and with
# the main window full screen Ctrl+T leaves full screen and opens the window
# 600 ms later; with the project just saved and its cue playing, a click on
# the main window's close button asks whether to save while the cue sounds
# on, and Escape (Cancel) keeps the program running and the cue sounding;
# Ctrl+Q asks again, and Return saves the project (rewritten) and exits
# with 0; with the project's folder read-only,
# Save keeps the program running and notifies the failure, also as a desktop
# notice (a fake notification server on the bus) while Settings has the focus.
# The clock opens without the focus and floats above the main window only
# while that has the focus; Ctrl+E replaces an open Settings window.
# Without a session bus a launch runs alone; its Save As retitles its
# window, and its focus overlay shows while Settings has the focus.
# Screenshots for a person: desktop_main.png, desktop_open_question.png,
# desktop_clock.png,
# desktop_cue_text_editor.png, desktop_quit_question.png,
# desktop_save_failed.png, desktop_focus_overlay.png.
#
# Without a tool it needs, it skips (exit 77), or fails under CI=true.
set -euo pipefail

binary=$(realpath "$1")
shots=$(realpath -m "$2")
self=$(realpath "$0")
test_name="desktop test"
source "$(dirname "$self")/test_lib.sh"

if [[ -z ${QV_DESKTOP_STAGE:-} ]]; then
  for tool in unshare ip xvfb-run dbus-run-session openbox pulseaudio pactl parec xdotool \
    xwininfo xprop wmctrl import ffmpeg python3; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
  done
  # Nothing the program does may reach a real network.
  # Root makes the namespace directly (a container may refuse user
  # namespaces); anyone else inside a new user namespace.
  netns=(unshare -rn)
  [[ $(id -u) -eq 0 ]] && netns=(unshare -n)
  "${netns[@]}" true 2>/dev/null || unavailable "no network namespace (${netns[*]})"
  QV_DESKTOP_STAGE=netns exec "${netns[@]}" bash "$self" "$@"
fi

if [[ $QV_DESKTOP_STAGE == netns ]]; then
  ip link set lo up
  QV_DESKTOP_STAGE=display exec xvfb-run -a -s "-screen 0 1600x1000x24" \
    dbus-run-session -- env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    bash "$self" "$@"
fi

make_work
# Runs a check up to 50 times, 0.1 s apart, until it holds; its status.
eventually() {
  for _ in $(seq 50); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/quorvelle" "$shots"
chmod 700 "$XDG_RUNTIME_DIR"
# The update service is a closed loopback port.
export QUORVELLE_SERVER_URL=http://127.0.0.1:9

background openbox >/dev/null 2>&1

background pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
  --load="module-null-sink sink_name=qvtest rate=48000 channels=2" >"$work/pulse.log" 2>&1
export PULSE_SERVER=unix:$work/pulse.sock
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || unavailable "the private PulseAudio server did not start"

# Discovery off and a high server port: nothing listens where it matters.
write_settings 48123 false

# Long enough to sound on through the quit question near the end.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -ac 2 \
  "$work/sine.wav"
write_project() {  # path, cue name
  cat >"$1" <<XML
<?xml version="1.0" encoding="utf-8"?>
<project>
  <settings defaultoutput="out-1"/>
  <tags>
  </tags>
  <groups>
  </groups>
  <outputs>
    <output name="Main" id="out-1" editable="True" type="PulseAudio" mix="Stereo" offset="0" device="pulse:qvtest" backup="" volume="1"/>
  </outputs>
  <control_devices>
  </control_devices>
  <timecodes>
  </timecodes>
  <cues>
    <cue name="$2" id="cue-1" number="1" loop="False" randomize="False" locked="False" autostart="False" starttime="00:00:00" endtime="00:00:00" text="Stand by for the sine" group="">
      <tracks>
        <audio name="Sine" id="trk-1" trigger="AfterPreviousWithDelay" delay="00:00:00" marker="0" path="$work/sine.wav" output="out-1" outputname="Main" volume="1" start="00:00:00" end="00:00:00" fadein="00:00:00" fadeout="00:00:00" fadeincurve="Linear" fadeoutcurve="Linear"/>
      </tracks>
    </cue>
  </cues>
</project>
XML
}
write_project "$work/project.qvproject" "Sine 440 Hz"
write_project "$work/other.qvproject" "Other"

background "$binary" "$work/project.qvproject" >"$work/stdout.txt" 2>"$work/stderr.txt"
first=$!

wid=$(timeout 30 xdotool search --sync --name '^Quorvelle - project$' | head -n 1) ||
  fail "no window titled 'Quorvelle - project'"
viewable() { xwininfo -id "$1" | grep -q IsViewable; }
eventually viewable "$wid" || fail "the main window was never shown"
# Started: the launch file is open and checked, and the sound session runs
# (30 s at most: a sanitized build on a busy machine starts slowly).
started() {
  grep -qsF " INFO Quorvelle: main window started cues=1" "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log
}
for _ in $(seq 300); do started && break; sleep 0.1; done
started || fail "the log never said the main window started"
import -window root "$shots/desktop_main.png"

# Centred: the frame's middle is the screen's middle. xwininfo gives the
# content's absolute place (xdotool's geometry counts the frame twice under
# a reparenting window manager); the frame extents come from the WM. The
# window is centred again once framed, which on a loaded machine comes late.
placement=
# Sets X, Y, WIDTH and HEIGHT, which the clicks below start from.
centred() {
  local info frame_left frame_right frame_top frame_bottom centre_x centre_y
  info=$(xwininfo -id "$wid")
  X=$(sed -n 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' <<<"$info")
  Y=$(sed -n 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' <<<"$info")
  WIDTH=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$info")
  HEIGHT=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$info")
  read -r frame_left frame_right frame_top frame_bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)/\1 \2 \3 \4/p') || true
  frame_left=${frame_left:-0} frame_right=${frame_right:-0}
  frame_top=${frame_top:-0} frame_bottom=${frame_bottom:-0}
  centre_x=$((X - frame_left + (WIDTH + frame_left + frame_right) / 2))
  centre_y=$((Y - frame_top + (HEIGHT + frame_top + frame_bottom) / 2))
  placement="inner size ${WIDTH}x$HEIGHT, middle at $centre_x,$centre_y of 1600x1000 (at $X,$Y frame $frame_left $frame_right $frame_top $frame_bottom)"
  ((WIDTH == 1240 && HEIGHT == 800)) &&
    ((centre_x >= 799 && centre_x <= 801)) && ((centre_y >= 499 && centre_y <= 501))
}
# The frame first, however late the window manager draws it (the program
# waits as long), then the move the program asks once framed: deadlines in
# time, since on a loaded machine every step comes late.
main_framed() {
  xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | grep -qE '= [0-9]+, [0-9]+, [1-9]'
}
until_within() {  # seconds, check...: whether the check held before the time ran out
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
until_within 60 main_framed || fail "the window manager never framed the main window"
until_within 30 centred || fail "not 1240x800 and centred: $placement"

# The monitor is recorded from before Space until the sine shows in it
# (15 s at most); the delay is printed, not judged: a busy machine decides it.
background parec --device=qvtest.monitor --format=s16le --rate=48000 --channels=2 --raw \
  --latency-msec=10 >"$work/monitor.raw"
recorder=$!
recording() { [[ -s $work/monitor.raw ]]; }
for _ in $(seq 100); do recording && break; sleep 0.1; done
recording || fail "parec recorded nothing from qvtest.monitor"
# Whether the monitor's recording holds sound after the byte offset $1
# within $2 s; says how far after $3 it came.
sounds_after() {
  python3 - "$work/monitor.raw" "$1" "$2" "$3" <<'PY'
import array, sys, time
path, offset, seconds, what = sys.argv[1], int(sys.argv[2]) // 4 * 4, float(sys.argv[3]), sys.argv[4]
deadline = time.monotonic() + seconds
while True:
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    samples = array.array("h", data[: len(data) // 4 * 4])
    loud = next((i for i, s in enumerate(samples) if abs(s) > 1000), None)
    if loud is not None or time.monotonic() > deadline:
        break
    time.sleep(0.05)
if loud is None:
    print(f"desktop test: silence in {len(samples) // 2} frames after {what}")
    sys.exit(1)
print(f"desktop test: sound {loud // 2 / 48000:.3f} s after {what} (as recorded)")
PY
}
# Every activation is bounded: --sync waits on the window manager without
# end: two runs on two busy cores reached their ten-minute limit at the
# activation that follows the first sound check below.
timeout 30 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
offset=$(stat -c %s "$work/monitor.raw")
xdotool key space
sounds_after "$offset" 15 Space || fail "no sound on qvtest within 15 s of Space"
# Keys go to the main window: the secondary windows have their own.
main_key() {
  timeout 30 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  sleep 0.3
  xdotool key "$@"
}
# The sine would sound on to the quit question below: Escape stops it. The
# recorder goes on.
main_key Escape

# Menu shortcuts work while the page has the keys: Ctrl+M turns dark mode
# off, and the settings file says so.
xdotool key ctrl+m
eventually grep -q "dark_mode: false" "$XDG_DATA_HOME/quorvelle/settings.ron" ||
  fail "Ctrl+M did not turn dark mode off"

# Notices, for a person to look at: Ctrl+S's "Project saved" as a toast
# above the status bar, then the bell's list opened (the bell is the status
# bar's first button, at its bottom left).
xdotool key ctrl+s
sleep 0.6
import -window root "$shots/desktop_toast.png"
xdotool mousemove $((X + 22)) $((Y + HEIGHT - 20)) click 1
xdotool mousemove $((X + 600)) $((Y + 300))  # off the bell: no hint over the list
sleep 0.8
import -window root "$shots/desktop_notifications.png"
xdotool click 1  # the overlay: the list closes
sleep 0.3

log_file=$(ls "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log 2>/dev/null | head -n 1)
[[ -n $log_file ]] || fail "no day log file"
# The start-up update check met the closed port and only logged it.
for line in " INFO Quorvelle: starting version=" " INFO Quorvelle: main window started cues=1" \
  " INFO Quorvelle: update check failed: error sending request for url (http://127.0.0.1:9/api/update/latest?platform=linux): "; do
  grep -qF "$line" "$log_file" || fail "the log lacks '$line'"
done

# The content rectangle of a window: "X Y WIDTH HEIGHT".
content_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
# A click on the window manager's close button of window $1, raised first:
# openbox's rightmost title bar button, 11 px in from the frame's right
# edge, in the middle of the title bar.
close_button_click() {
  local x y width height right top
  timeout 30 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  sleep 0.3
  read -r x y width height < <(content_of "$1")
  read -r _ right top _ < <(xprop -id "$1" _NET_FRAME_EXTENTS |
    sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)/\1 \2 \3 \4/p')
  xdotool mousemove $((x + width + right - 11)) $((y - top / 2)) click 1
}
# Polled: a search while another window is being destroyed can fail.
window_titled() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && echo "$id" && return 0
    sleep 0.1
  done
  return 1
}
# The top bar's clock opens without taking the focus and floats above the
# main window while that has the focus.
xdotool mousemove $((X + 904)) $((Y + 54)) click 1
clock=$(window_titled 'Quorvelle - Clock') || fail "Show clock opened no clock window"
for _ in $(seq 30); do xwininfo -id "$clock" | grep -q IsViewable && break; sleep 0.1; done
sleep 0.5
active=$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')
((active == wid)) || fail "the clock window took the focus"
xprop -id "$clock" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
  fail "the clock is not above the focused main window"
# Placed by the window manager, and whole on the screen once framed.
on_screen() {  # id: the frame inside the 1600x1000 screen
  local x y w h left right top bottom
  read -r x y w h < <(content_of "$1")
  read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)/\1 \2 \3 \4/p') || return 1
  frame="frame $((x - left)),$((y - top)) to $((x + w + right)),$((y + h + bottom))"
  ((top > 0 && x - left >= 0 && y - top >= 0 && x + w + right <= 1600 && y + h + bottom <= 1000))
}
frame=
until_within 30 on_screen "$clock" || fail "the clock is not whole on the screen: $frame"
import -window root "$shots/desktop_clock.png"

main_key ctrl+t
text_editor=$(window_titled 'Quorvelle - Edit cue text') || fail "Ctrl+T opened no cue text editor"
# Shown, framed and centred again: polled for 30 s, then judged.
placed() {
  read -r MX MY MW MH < <(content_of "$wid")
  read -r PX PY PW PH < <(content_of "$text_editor")
  dx=$((2 * MX + MW - 2 * PX - PW)) dy=$((2 * MY + MH - 2 * PY - PH))
  ((PW == 992 && PH == 640 && dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2))
}
until_within 30 placed || true
((PW == 992 && PH == 640)) || fail "cue text editor at ${PW}x$PH, not 992x640"
((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) ||
  fail "cue text editor not centred on the main window: $PX,$PY ${PW}x$PH over $MX,$MY ${MW}x$MH"
import -window root "$shots/desktop_cue_text_editor.png"
# The cue text editor has the focus: the clock is back at the normal level.
xprop -id "$clock" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE &&
  fail "the clock stayed above while another window had the focus"

# Ctrl+E while Settings is open closes Settings and opens the cue editor.
timeout 30 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
sleep 0.3
xdotool mousemove $((X + 1209)) $((Y + 54)) click 1
settings=$(window_titled 'Quorvelle - Settings') || fail "the top bar opened no Settings"
# Shown (with the focus) once styled; the keys go to the main window after.
for _ in $(seq 50); do xwininfo -id "$settings" | grep -q IsViewable && break; sleep 0.1; done
sleep 0.5
main_key ctrl+e
editor=$(window_titled 'Quorvelle - Edit Cue') || fail "Ctrl+E opened no cue editor"
for _ in $(seq 50); do xwininfo -id "$settings" >/dev/null 2>&1 || break; sleep 0.1; done
xwininfo -id "$settings" >/dev/null 2>&1 && fail "Ctrl+E left Settings open"
# Shown and framed, then placed: its place read alike three times in a
# row, 0.1 s apart (polled for 30 s), since the window is moved once framed.
framed() {
  xwininfo -id "$1" 2>/dev/null | grep -q IsViewable &&
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q =
}
last= same=0 EW= EH=
editor_settled() {
  framed "$editor" || return 1
  read -r EX EY EW EH < <(content_of "$editor")
  [[ "$EX $EY $EW $EH" == "$last" ]] && same=$((same + 1)) || same=0
  last="$EX $EY $EW $EH"
  ((EW == 1024 && EH == 640 && same >= 2))
}
until_within 30 editor_settled || true
((EW == 1024 && EH == 640)) || fail "cue editor at ${EW}x$EH, not 1024x640"
xprop -id "$editor" _NET_WM_STATE | grep -q FULLSCREEN && fail "the cue editor opened full screen"
# No menu bar of its own, but the menu's shortcuts: Ctrl+M turns dark mode
# back on from the cue editor.
timeout 30 xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
sleep 0.3
xdotool key ctrl+m
eventually grep -q "dark_mode: true" "$XDG_DATA_HOME/quorvelle/settings.ron" ||
  fail "Ctrl+M in the cue editor did not reach the menu"
# The Edit menu's shortcuts act on the focused window's page: in the cue
# editor's name field, Ctrl+A, Ctrl+C, End and Ctrl+V double the name (the
# saved project shows it below).
# Select-all and copy are tried again until the clipboard holds the name (a
# busy machine can lose the click or a key, and repeating them changes
# nothing); then End and one paste.
clipboard() {
  /usr/bin/python3 -c 'import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")'
}
copied=no
for _ in 1 2 3 4 5; do
  xdotool mousemove $((EX + 500)) $((EY + 30)) click 1
  sleep 0.3
  xdotool key ctrl+a
  sleep 0.2
  xdotool key ctrl+c
  for _ in $(seq 10); do
    [[ $(clipboard) == "Sine 440 Hz" ]] && copied=yes && break
    sleep 0.1
  done
  [[ $copied == yes ]] && break
done
[[ $copied == yes ]] || fail "Ctrl+A and Ctrl+C in the cue editor's name field copied nothing"
xdotool key End
sleep 0.3
xdotool key ctrl+v
sleep 0.5

# A second launch hands its file over and ends with 0; the first asks about
# the edit above before it opens it, and Escape keeps the open project. (A
# sanitized build starting on two busy cores has taken over 20 s.)
timeout 90 "$binary" "$work/other.qvproject" >/dev/null 2>&1 || fail "the second launch did not end with 0"
eventually grep -qF "open requested path=$work/other.qvproject" "$log_file" ||
  fail "the running instance was not asked to open the second file"
sleep 1
import -window root "$shots/desktop_open_question.png"
kill -0 "$first" || fail "the first instance ended"
main_key Escape

# A full-screen main window leaves full screen first, and the window opens
# 600 ms later, outside full screen.
wmctrl -i -c "$text_editor"
for _ in $(seq 50); do xwininfo -id "$text_editor" >/dev/null 2>&1 || break; sleep 0.1; done
wmctrl -i -r "$wid" -b add,fullscreen
for _ in $(seq 50); do xprop -id "$wid" _NET_WM_STATE | grep -q FULLSCREEN && break; sleep 0.1; done
xprop -id "$wid" _NET_WM_STATE | grep -q FULLSCREEN || fail "the main window did not go full screen"
sleep 0.5
pressed=$(date +%s%N)
main_key ctrl+t
text_editor=$(window_titled 'Quorvelle - Edit cue text') || fail "Ctrl+T in full screen opened nothing"
waited_ms=$((($(date +%s%N) - pressed) / 1000000))
((waited_ms >= 600)) || fail "the cue text editor opened ${waited_ms} ms after Ctrl+T, before full screen was left"
xprop -id "$wid" _NET_WM_STATE | grep -q FULLSCREEN && fail "the main window stayed full screen"
sleep 0.5
xprop -id "$text_editor" _NET_WM_STATE | grep -q FULLSCREEN && fail "the cue text editor opened full screen"

# Closing the main window asks first, also with the project just saved and
# a cue playing; the cue sounds on under the question, and Escape (Cancel)
# keeps everything running. Escape without the question would have stopped
# the cue: its sound after that shows the question took the key.
saved_before=$(stat -c %.9Y "$work/project.qvproject")
main_key ctrl+s
for _ in $(seq 50); do
  [[ $(stat -c %.9Y "$work/project.qvproject") != "$saved_before" ]] && break
  sleep 0.1
done
saved_before=$(stat -c %.9Y "$work/project.qvproject")
grep -qF 'cue name="Sine 440 HzSine 440 Hz"' "$work/project.qvproject" ||
  fail "Ctrl+S did not save the edited cue before the quit"
offset=$(stat -c %s "$work/monitor.raw")
main_key space
sounds_after "$offset" 15 "Space before the quit" || fail "no sound on qvtest within 15 s of Space"
close_button_click "$wid"
sleep 1
kill -0 "$first" 2>/dev/null || fail "closing the main window of a saved project ended the program at once"
timeout 30 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true  # above the editors
offset=$(stat -c %s "$work/monitor.raw")
import -window root "$shots/desktop_quit_question.png"
sounds_after "$offset" 2 "the quit question showed" || fail "the cue fell silent under the quit question"
main_key Escape
sleep 1.5  # past the settings' stop fade of 1 s
kill -0 "$first" || fail "Escape in the quit question ended the program"
xwininfo -id "$wid" | grep -q IsViewable || fail "Escape in the quit question closed the main window"
offset=$(stat -c %s "$work/monitor.raw")
sounds_after "$offset" 2 "Escape in the quit question" ||
  fail "Escape stopped the cue: no quit question had taken it"
main_key Escape  # now the main window's: stops the cue
kill "$recorder"

# Ctrl+Q asks the same question; Return saves and exits with 0.
main_key ctrl+q
sleep 1
main_key Return
status=0
for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "Return in the quit question did not end the program"
wait "$first" || status=$?
((status == 0)) || fail "the program ended with $status after saving"
saved_after=$(stat -c %.9Y "$work/project.qvproject")
[[ $saved_after != "$saved_before" ]] || fail "Save did not rewrite the project file"
grep -qF 'cue name="Sine 440 HzSine 440 Hz"' "$work/project.qvproject" ||
  fail "the saved project lost its cue, or Ctrl+A, Ctrl+C and Ctrl+V missed the cue editor"

# A project the program cannot write: Save keeps it running. Root ignores
# file modes, so it gets a read-only mount of the folder instead.
mkdir -p "$work/readonly"
cp "$work/project.qvproject" "$work/readonly/show.qvproject"
chmod a-w "$work/readonly/show.qvproject" "$work/readonly"
launch=("$binary" "$work/readonly/show.qvproject")
if [[ $(id -u) -eq 0 ]]; then
  launch=(unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@"'
    _ "$work/readonly" "${launch[@]}")
fi
background "${launch[@]}" >"$work/stdout2.txt" 2>"$work/stderr2.txt"
third=$!
# Polled: xdotool's synchronous search dies on a window destroyed under it,
# and the windows of the steps before are still closing.
wid=
for _ in $(seq 3); do wid=$(window_titled 'Quorvelle - show') && break; done
[[ -n $wid ]] || fail "no window titled 'Quorvelle - show'"
sleep 2
main_key ctrl+s
sleep 1
import -window root "$shots/desktop_save_failed.png"
sleep 1
kill -0 "$third" || fail "a failed save ended the program"
grep -q "save_project: write failed" "$work/stderr2.txt" || fail "the failed save was not reported"
# The failure reaches the user as a notice: as the toast pictured above, and
# through the desktop's notification server while another window (Settings)
# has the focus and Ctrl+S, a shortcut of every window, saves again.
background /usr/bin/python3 "$(dirname "$self")/../platform/shell/fake_notifications.py" "$work/notices.jsonl"
for _ in $(seq 50); do [[ -f $work/notices.jsonl.ready ]] && break; sleep 0.1; done
[[ -f $work/notices.jsonl.ready ]] || unavailable "the fake notification server did not start"
read -r X Y _ _ < <(content_of "$wid")
xdotool mousemove $((X + 1209)) $((Y + 54)) click 1
settings=$(window_titled 'Quorvelle - Settings') || fail "the top bar opened no Settings"
for _ in $(seq 50); do xwininfo -id "$settings" | grep -q IsViewable && break; sleep 0.1; done
timeout 30 xdotool windowactivate --sync "$settings" >/dev/null 2>&1 || true
sleep 0.3
xdotool key ctrl+s
notice='{"app_name": "Quorvelle", "summary": "Quorvelle", "body": "Failed to save project: Read-only file system"'
for _ in $(seq 50); do grep -qF "$notice" "$work/notices.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -qF "$notice" "$work/notices.jsonl" 2>/dev/null ||
  fail "the failed save sent no desktop notice: $(cat "$work/notices.jsonl" 2>/dev/null)"
# One notice for the one failed save. A real sound server on a busy machine
# may also underrun, and the program rightly says so ("Audio dropouts on
# Main"); that notice is not this check's subject.
others=$(grep -vF '"body": "Audio dropouts on ' "$work/notices.jsonl" || true)
(($(grep -c . <<<"$others") == 1)) || fail "more than one desktop notice: $(cat "$work/notices.jsonl")"
wmctrl -i -c "$settings"
# Gone before the next search: xdotool fails on a window destroyed under it.
for _ in $(seq 50); do xwininfo -id "$settings" >/dev/null 2>&1 || break; sleep 0.1; done
chmod u+w "$work/readonly"

# Without a session bus the program runs alone, beside the instance on the
# bus: started without a file, it opens a new project in a window of its own.
background env -u DBUS_SESSION_BUS_ADDRESS "$binary" >"$work/stdout3.txt" 2>"$work/stderr3.txt"
alone=$!
wid=
for _ in $(seq 3); do wid=$(window_titled 'Quorvelle - Unsaved') && break; done
[[ -n $wid ]] || fail "without a session bus no window titled 'Quorvelle - Unsaved' appeared"
eventually grep -qF " INFO Quorvelle: main window started cues=0" "$log_file" || true
grep -qF " WARN Quorvelle: running without a single-instance check" "$log_file" ||
  fail "the program without a session bus did not say it runs alone"
sleep 1
# Save As names the window after the new file.
main_key ctrl+shift+s
dialog=$(window_titled 'Save project') || fail "Ctrl+Shift+S opened no save dialog"
timeout 30 xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
sleep 0.5
xdotool key ctrl+a
xdotool type "$work/alone.qvproject"
xdotool key Return
[[ $(window_titled 'Quorvelle - alone') == "$wid" ]] ||
  fail "the main window's title did not follow Save As"
[[ -f $work/alone.qvproject ]] || fail "Save As wrote no file"

# The focus overlay: dark red over the whole page while another window (here
# Settings, over the middle) has the focus, gone once the focus is back.
# Measured on the cue list's left edge, which Settings leaves uncovered.
redness() {  # red minus green of the strip's mean colour, 0 to 255
  read -r cx cy _ _ < <(content_of "$wid")
  import -window root -crop "80x400+$((cx + 10))+$((cy + 200))" +repage \
    -format '%[fx:round(255 * (mean.r - mean.g))]' info:
}
# Polls the strip until `$1` (an arithmetic test on $red) holds; false after
# about 3 s.
red_until() {
  for _ in $(seq 30); do
    red=$(redness)
    (($1)) && return 0
    sleep 0.1
  done
  return 1
}
main_key Escape
red_until 'red < 20' || fail "the main window with the focus is tinted red ($red)"
focused=$red
read -r X Y _ _ < <(content_of "$wid")
xdotool mousemove $((X + 1209)) $((Y + 54)) click 1
settings=$(window_titled 'Quorvelle - Settings') || fail "the top bar opened no Settings"
for _ in $(seq 50); do xwininfo -id "$settings" | grep -q IsViewable && break; sleep 0.1; done
# Lower right, so that the picture shows the overlay's lines too.
xdotool windowmove "$settings" $((X + 600)) $((Y + 450)) >/dev/null 2>&1 || true
timeout 30 xdotool windowactivate --sync "$settings" >/dev/null 2>&1 || true
red_until "red > focused + 50" || fail "no focus overlay while Settings had the focus ($red)"
unfocused=$red
sleep 0.3
import -window root "$shots/desktop_focus_overlay.png"
wmctrl -i -c "$settings"
main_key Escape
red_until "red < focused + 10" || fail "the focus overlay stayed once the focus was back ($red)"
echo "desktop test: red over green on the list's edge: focused $focused, unfocused $unfocused, again $red"

# A sanitized build reports nothing (a page's script context released with
# its window once ended the program on a vptr report).
if grep -h "runtime error" "$work/stderr.txt" "$work/stderr2.txt" "$work/stderr3.txt"; then
  fail "the program reported a runtime error"
fi
echo "desktop test: passed; screenshots in $shots"
