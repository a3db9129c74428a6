#!/usr/bin/env bash
# A first start as a new user would make it, with the settings' defaults and
# no QUORVELLE_SERVER_URL, in a network namespace with only loopback and no
# route: the program asks no name server anything (a build without a release
# service makes no update check), the browser remote answers on port 8080,
# and the log holds no ERROR. A cue id from the remote with control, bidi
# and invisible characters and backslashes in it reaches the log escaped,
# byte for byte.
#
#   tests/app/startup_network_test.sh QUORVELLE
#
# Name lookups go where the namespace's own resolv.conf says, 127.0.0.1:53,
# where a listener records every query it gets.
# Without a tool it needs, it skips (exit 77), or fails under CI=true.
set -euo pipefail

binary=$(realpath "$1")
self=$(realpath "$0")
test_name="startup network test"
source "$(dirname "$self")/test_lib.sh"

if [[ -z ${QV_STARTUP_STAGE:-} ]]; then
  for tool in unshare ip mount xvfb-run dbus-run-session python3; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
  done
  # Root makes the namespaces directly (a container may refuse user
  # namespaces); anyone else inside a new user namespace.
  ns=(unshare -rmn)
  [[ $(id -u) -eq 0 ]] && ns=(unshare -mn)
  "${ns[@]}" true 2>/dev/null || unavailable "no network and mount namespace (${ns[*]})"
  QV_STARTUP_STAGE=ns exec "${ns[@]}" bash "$self" "$@"
fi

make_work

ip link set lo up
# This namespace's own name service: files, then DNS at 127.0.0.1.
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
printf 'hosts: files dns\n' >"$work/nsswitch.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || unavailable "cannot mount over /etc/resolv.conf"
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf ||
  unavailable "cannot mount over /etc/nsswitch.conf"

# Every datagram or connection on port 53 is a lookup: one line each.
background /usr/bin/python3 - "$work/queries.txt" "$work/dns.ready" <<'PY'
import socket, sys, threading
out, ready = sys.argv[1], sys.argv[2]
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("127.0.0.1", 53))
tcp.listen()
lock = threading.Lock()
def note(kind, data):
    with lock, open(out, "a") as f:
        f.write(f"{kind} {data[:64].hex()}\n")
def serve_tcp():
    while True:
        conn, _ = tcp.accept()
        note("tcp", conn.recv(512))
        conn.close()
threading.Thread(target=serve_tcp, daemon=True).start()
open(ready, "w").close()
while True:
    data, _ = udp.recvfrom(4096)
    note("udp", data)
PY
pids+=($!)
for _ in $(seq 50); do [[ -f $work/dns.ready ]] && break; sleep 0.1; done
[[ -f $work/dns.ready ]] || unavailable "the name server stand-in did not start"
# The stand-in hears a lookup made the ordinary way.
/usr/bin/python3 -c 'import socket
try: socket.getaddrinfo("probe.invalid", 80)
except OSError: pass' || true
grep -q . "$work/queries.txt" 2>/dev/null || unavailable "a lookup did not reach the stand-in"
: >"$work/queries.txt"

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QUORVELLE_SERVER_URL PULSE_SERVER

background xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$binary" >"$work/stdout.txt" 2>"$work/stderr.txt"

started() {
  grep -qsF " INFO Quorvelle: main window started cues=0" "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log
}
for _ in $(seq 600); do started && break; sleep 0.1; done
started || fail "the log never said the main window started"
# The remote's state from its default port.
/usr/bin/python3 - <<'PY' || fail "the browser remote did not answer on port 8080"
import json, time, urllib.request
deadline = time.monotonic() + 20
while True:
    try:
        with urllib.request.urlopen("http://127.0.0.1:8080/api/state", timeout=2) as r:
            json.load(r)
            break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.2)
PY
# A GO for a cue id with a terminal's escape sequence (ESC [2J clears the
# screen), a NUL, a line separator, a C1 control (CSI), a right-to-left
# override, a zero-width space and the text of an escaped ESC in it.
/usr/bin/python3 - <<'PY' || fail "the remote did not refuse the unknown cue"
import urllib.error, urllib.request
body = ('{"type":"play_cue","id":"a\\u001b[2Jb\\u0000c\\u2028d\\u009be'
        '\\u202ef\\u200bg\\\\u{1b}h"}').encode()
request = urllib.request.Request("http://127.0.0.1:8080/api/action", data=body,
                                 headers={"Content-Type": "application/json"})
try:
    urllib.request.urlopen(request, timeout=10)
except urllib.error.HTTPError as e:
    assert e.code == 409, e.code
else:
    raise AssertionError("accepted")
PY
# Long enough for a start-up check to have asked.
sleep 3
log_file=$(ls "$XDG_DATA_HOME"/quorvelle/logs/quorvelle.*.log)
/usr/bin/python3 - "$log_file" <<'PY' || fail "the cue id's control characters reached the log raw or unescaped"
import re, sys, unicodedata
data = open(sys.argv[1], "rb").read()
lines = [l for l in data.split(b"\n") if b"unknown cue id" in l]
assert len(lines) == 1, lines
line = lines[0]
expected = (rb"  INFO Quorvelle: remote: play_cue with unknown cue id a\u{1b}[2Jb\u{0}c\u{2028}d\u{9b}e"
            rb"\u{202e}f\u{200b}g\\u{1b}h")
assert re.fullmatch(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z" + re.escape(expected), line), line
# No control or format character of any kind raw anywhere in the file,
# which is UTF-8.
text = data.decode("utf-8")
bad = [(i, c) for i, c in enumerate(text)
       if c != "\n" and (unicodedata.category(c) in ("Cc", "Cf") or c in "\u2028\u2029")]
assert not bad, bad[:10]
PY
if [[ -s $work/queries.txt ]]; then
  fail "the start looked a name up: $(cat "$work/queries.txt")"
fi
grep -qF " INFO Quorvelle: no update check: this build names no release service" "$log_file" ||
  fail "the log does not say the update check was left out"
if grep -F " ERROR " "$log_file"; then
  fail "the start logged an ERROR"
fi
echo "startup network test: passed"
