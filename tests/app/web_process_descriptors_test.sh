#!/usr/bin/env bash
# The program's descriptors stay out of the WebKit processes its windows
# start, on a desktop of its own (a network namespace with only loopback, a
# private X server with a session bus and openbox), the remote on a port and
# the discovery broadcast on:
# - a browser's kept-alive connection is open when a window (the cue text
#   editor) opens; no web or network process then holds any socket or pipe
#   of the program's (the remote's listener and connections, discovery, the
#   bridge listener);
# - the server's idle close reaches that client;
# - "restart web server" in the status bar, with the window still open,
#   listens again on the same port and answers.
# It prints the number of the program's descriptors seen in web processes.
#
#   tests/app/web_process_descriptors_test.sh QUORVELLE
#
# Without a tool it needs, it skips (exit 77), or fails under CI=true.
set -euo pipefail

binary=$(realpath "$1")
self=$(realpath "$0")
test_name="web process descriptors test"
source "$(dirname "$self")/test_lib.sh"

if [[ -z ${QV_FDS_STAGE:-} ]]; then
  for tool in unshare ip xvfb-run dbus-run-session openbox xdotool xwininfo python3; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
  done
  # Root makes the namespace directly (a container may refuse user
  # namespaces); anyone else inside a new user namespace.
  netns=(unshare -rn)
  [[ $(id -u) -eq 0 ]] && netns=(unshare -n)
  "${netns[@]}" true 2>/dev/null || unavailable "no network namespace (${netns[*]})"
  QV_FDS_STAGE=netns exec "${netns[@]}" bash "$self" "$@"
fi

if [[ $QV_FDS_STAGE == netns ]]; then
  ip link set lo up
  QV_FDS_STAGE=display exec xvfb-run -a -s "-screen 0 1600x1000x24" \
    dbus-run-session -- env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    bash "$self" "$@"
fi

make_work
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/quorvelle"
chmod 700 "$XDG_RUNTIME_DIR"
export QUORVELLE_SERVER_URL=http://127.0.0.1:9
unset PULSE_SERVER

background openbox >/dev/null 2>&1

port=48124
write_settings $port true
cat >"$work/show.qvproject" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<project>
  <settings defaultoutput=""/>
  <tags>
  </tags>
  <groups>
  </groups>
  <outputs>
  </outputs>
  <control_devices>
  </control_devices>
  <timecodes>
  </timecodes>
  <cues>
    <cue name="Opening" id="cue-1" number="1" loop="False" randomize="False" locked="False" autostart="False" starttime="00:00:00" endtime="00:00:00" text="Stand by" group="">
      <tracks>
      </tracks>
    </cue>
  </cues>
</project>
XML

# Started with no descriptor above stderr, so whatever a child shares with
# it is the program's own.
background python3 -c 'import os, sys; os.closerange(3, 1 << 16); os.execv(sys.argv[1], sys.argv[1:])' \
  "$binary" "$work/show.qvproject" >"$work/stdout.txt" 2>"$work/stderr.txt"
program=$!
# Whether the day's log holds a line with this text (grep reads it whole:
# no early end of a pipe under pipefail); logged_count counts such lines.
logged() { grep -qsF "$1" "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log; }
logged_count() { cat "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log 2>/dev/null | grep -cF "$1" || true; }
until_within() {  # seconds, check...: whether the check held before the time ran out
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
started() { logged " INFO Quorvelle: main window started cues=1"; }
until_within 60 started || fail "the log never said the main window started"
listening_lines() { logged_count "remote server at http://localhost:$port"; }
listening() { (($(listening_lines) >= 1)); }
until_within 20 listening || fail "the remote never listened on port $port"

# A browser's kept-alive connection: one request answered, then it waits
# for the server to close it (idle for 30 s), 45 s at most.
background python3 - "$port" "$work/client" <<'PY'
import socket, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(4096)
length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0])
body = head.split(b"\r\n\r\n", 1)[1]
while len(body) < length:
    body += s.recv(4096)
answered = time.monotonic()
open(out + ".answered", "w").close()
s.settimeout(45)
try:
    closed = s.recv(1) == b""
except socket.timeout:
    closed = False
except ConnectionResetError:
    closed = True
with open(out + ".result", "w") as f:
    f.write(f"closed after {time.monotonic() - answered:.1f} s" if closed else "still open after 45 s")
PY
answered() { [[ -f $work/client.answered ]]; }
until_within 15 answered || fail "the remote did not answer the kept-alive client"

wid=$(xdotool search --name '^Quorvelle - show$' | head -n 1)
[[ -n $wid ]] || fail "no window titled 'Quorvelle - show'"
web_processes() { pgrep -P "$program" -f 'WebKit(Web|Network)Process' || true; }
before=$(web_processes | wc -l)
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
sleep 0.3
xdotool key ctrl+t
editor_open() { xdotool search --name '^Quorvelle - Edit cue text$' >/dev/null 2>&1; }
until_within 30 editor_open || fail "Ctrl+T opened no cue text editor"
more_processes() { (($(web_processes | wc -l) > before)); }
until_within 30 more_processes || fail "the cue text editor started no web process"
sleep 1

# Every socket or pipe a web or network process shares with the program
# (the same kernel object), with the program's port for a socket of its.
problems=()
mapfile -t children < <(web_processes)
shared=$(python3 - "$program" "${children[@]}" <<'PY'
import os, sys
program, children = sys.argv[1], sys.argv[2:]
def targets(pid, low=3):
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if int(fd) >= low and target.split(":")[0] in ("socket", "pipe"):
            out[int(fd)] = target
    return out
ports = {}
for table in ("tcp", "tcp6", "udp", "udp6"):
    with open(f"/proc/net/{table}") as f:
        for line in list(f)[1:]:
            fields = line.split()
            ports[f"socket:[{fields[9]}]"] = f"{table} port {int(fields[1].split(':')[1], 16)}"
ours = set(targets(program).values())
for child in children:
    name = open(f"/proc/{child}/comm").read().strip()
    for fd, target in sorted(targets(child).items()):
        if target in ours:
            print(f"{name} {child} fd {fd}: {target} {ports.get(target, '')}".rstrip())
PY
)
count=$(grep -c . <<<"$shared" || true)
echo "$test_name: the program's descriptors seen in ${#children[@]} web processes: $count"
[[ $count -eq 0 ]] || problems+=("web processes hold the program's descriptors:
$shared")

got_result() { [[ -f $work/client.result ]]; }
until_within 50 got_result || problems+=("the kept-alive client never finished")
result=$(cat "$work/client.result" 2>/dev/null || echo "no result")
echo "$test_name: kept-alive client: $result"
[[ $result == closed* ]] || problems+=("the server's idle close never reached the client: $result")

# The status bar's last button, at its right end: "restart web server".
read -r X Y WIDTH HEIGHT < <(xwininfo -id "$wid" | sed -n \
  -e 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' -e 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' \
  -e 's/.*Width: *\([0-9]*\).*/\1/p' -e 's/.*Height: *\([0-9]*\).*/\1/p' | paste -sd ' ')
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
sleep 0.3
xdotool mousemove $((X + WIDTH - 20)) $((Y + HEIGHT - 32)) click 1
editor_open || problems+=("the cue text editor closed before the restart")
stopped() { logged " INFO Quorvelle: remote server stopped"; }
until_within 20 stopped || fail "the status bar's click did not restart the web server"
restarted() { (($(listening_lines) >= 2)) || logged "remote server disabled: port $port"; }
until_within 20 restarted || problems+=("the restarted web server neither listened nor failed")
if (($(listening_lines) < 2)); then
  problems+=("the restarted web server does not listen: $(grep -hF "remote server disabled" \
    "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log)")
else
  python3 - "$port" <<'PY' || problems+=("the restarted web server does not answer")
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/api/state", timeout=10) as r:
    json.load(r)
PY
fi

if ((${#problems[@]} > 0)); then
  fail "$(printf '%s\n' "${problems[@]}")"
fi
echo "$test_name: passed"
