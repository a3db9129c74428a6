#!/usr/bin/env bash
# Eight remote clients post play_cue for 15 s, each time with another unknown
# cue id of 60,000 bytes, at the program on a desktop of its own, its data
# folder a 64 MiB tmpfs: the day's log and the stderr copy stay small (each
# line quotes the id's first 100 characters and its length, and the burst is
# written a few times, then counted). Then the disk fills up: the program
# keeps answering the remote.
#
#   tests/app/log_flood_test.sh QUORVELLE
#
# Prints the bytes the flood wrote to the file and to stderr.
# Without a tool it needs, it skips (exit 77), or fails under CI=true.
set -euo pipefail

binary=$(realpath "$1")
self=$(realpath "$0")
test_name="log flood test"
source "$(dirname "$self")/test_lib.sh"

if [[ -z ${QV_FLOOD_STAGE:-} ]]; then
  for tool in unshare ip mount xvfb-run dbus-run-session python3; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
  done
  # Root makes the namespaces directly (a container may refuse user
  # namespaces); anyone else inside a new user namespace.
  ns=(unshare -rmn)
  [[ $(id -u) -eq 0 ]] && ns=(unshare -mn)
  "${ns[@]}" true 2>/dev/null || unavailable "no network and mount namespace (${ns[*]})"
  QV_FLOOD_STAGE=ns exec "${ns[@]}" bash "$self" "$@"
fi

make_work

ip link set lo up
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
mount -t tmpfs -o size=64m qvdata "$XDG_DATA_HOME" || unavailable "cannot mount a tmpfs"
# Detached at once, so that the scratch folder can go.
trap 'umount -l "$XDG_DATA_HOME"; cleanup' EXIT
unset PULSE_SERVER
export QUORVELLE_SERVER_URL=http://127.0.0.1:9

background xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$binary" >"$work/stdout.txt" 2>"$work/stderr.txt"

logs=$XDG_DATA_HOME/quorvelle/logs
started() {
  grep -qsF " INFO Quorvelle: main window started" "$logs"/quorvelle.*.log
}
for _ in $(seq 600); do started && break; sleep 0.1; done
started || fail "the log never said the main window started"

# Each client its own connection; every request another id. The remote's
# answers are counted: 409 is the unknown cue's.
/usr/bin/python3 - "$work/flood.txt" <<'PY' || fail "the flood could not reach the remote"
import http.client, json, sys, threading, time
deadline = time.monotonic() + 20
while True:
    try:
        http.client.HTTPConnection("127.0.0.1", 8080, timeout=2).request("GET", "/api/state")
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.2)
answers = {}
lock = threading.Lock()
def client(n):
    conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
    end = time.monotonic() + 15
    i = 0
    while time.monotonic() < end:
        i += 1
        body = json.dumps({"type": "play_cue", "id": f"{n}-{i}-" + "x" * 60000})
        try:
            conn.request("POST", "/api/action", body, {"Content-Type": "application/json"})
            status = conn.getresponse()
            status.read()
            status = status.status
        except (OSError, http.client.HTTPException) as e:
            status = type(e).__name__
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
        with lock:
            answers[status] = answers.get(status, 0) + 1
threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
for t in threads: t.start()
for t in threads: t.join()
open(sys.argv[1], "w").write(json.dumps(answers))
assert answers.get(409, 0) > 0, answers
PY
# The last counts are told once the burst's window has passed.
sleep 11
log_file=$(ls "$logs"/quorvelle.*.log)
file_bytes=$(stat -c %s "$log_file")
stderr_bytes=$(stat -c %s "$work/stderr.txt")
echo "log flood test: answers $(cat "$work/flood.txt"); file $file_bytes bytes, stderr $stderr_bytes bytes"
((file_bytes < 1048576)) || fail "the flood wrote $file_bytes bytes to the log file"
((stderr_bytes < 1048576)) || fail "the flood wrote $stderr_bytes bytes to stderr"
/usr/bin/python3 - "$log_file" "$work/flood.txt" <<'PY' || fail "the log does not tell the flood as it was"
import json, re, sys
data = open(sys.argv[1], "rb").read()
answers = json.load(open(sys.argv[2]))
quoted = [l for l in data.split(b"\n") if b"unknown cue id" in l]
assert quoted, "no line quotes an id"
for l in quoted:
    assert re.search(rb"unknown cue id \d+-\d+-x+\xe2\x80\xa6\(600\d\d bytes\)$", l), l[:300]
counted = sum(int(n) for n in re.findall(rb" INFO Quorvelle: left out (\d+) more lines like the one at ", data))
assert len(quoted) + counted == answers["409"], (len(quoted), counted, answers)
PY

# A full disk: the program goes on answering, and a GO it is sent is still
# answered.
dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=1M 2>/dev/null || true
[[ $(df --output=avail "$XDG_DATA_HOME" | tail -1) -lt 64 ]] || fail "the tmpfs did not fill up"
/usr/bin/python3 - <<'PY' || fail "the program stopped answering on a full disk"
import http.client, json
for _ in range(200):
    conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
    conn.request("POST", "/api/action", json.dumps({"type": "play_cue", "id": "gone"}),
                 {"Content-Type": "application/json"})
    assert conn.getresponse().status == 409
conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
conn.request("POST", "/api/action", json.dumps({"type": "stop_all"}),
             {"Content-Type": "application/json"})
assert conn.getresponse().status == 204
conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
conn.request("GET", "/api/state")
assert conn.getresponse().status == 200
PY
kill -0 "${pids[0]}" || fail "the program ended on a full disk"
echo "log flood test: passed"
