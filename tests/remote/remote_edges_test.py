#!/usr/bin/env python3
"""Edge cases of the remote server, spoken to with curl and Python.

usage: remote_edges_test.py QV_REMOTE_FIXTURE

Runs itself inside a private network namespace with only loopback up
(unshare -n as root, else unshare -rn); the refused low port runs in a
namespace of its own as the user nobody. Under CI (CI=true) a namespace
that cannot be made fails the run; elsewhere the loopback cases run on the
host's loopback and the refused port is skipped.
"""
import atexit
import http.client
import json
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time

FIXTURE = os.path.abspath(sys.argv[1])
UNDER_CI = os.environ.get("CI", "") not in ("", "0", "false")
INSIDE = "QV_REMOTE_EDGES_INSIDE"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def namespace_prefix():
    return ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]


def namespaces_work():
    return subprocess.run(namespace_prefix() + ["true"], capture_output=True).returncode == 0


# Every fixture started; whichever a case left running (it raised before
# its close) is ended on the way out.
started = []


@atexit.register
def end_started():
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


class Fixture:
    def __init__(self, *args, command=None):
        self.proc = subprocess.Popen(command or [FIXTURE, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        started.append(self.proc)
        self.lines = []
        self.partial = b""

    def line(self, prefix, timeout=60):
        """The first line printed that starts with `prefix`, read straight
        from the pipe (a buffered reader would hide lines from select).
        Every line waited for comes: the limit only ends a hang, and a
        sanitized fixture starting on a busy machine took over 10 s."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            for i, l in enumerate(self.lines):
                if l.startswith(prefix):
                    return self.lines.pop(i)
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                got = os.read(fd, 65536)
                if not got:
                    break
                self.partial += got
                *complete, self.partial = self.partial.split(b"\n")
                self.lines += [c.decode() for c in complete]
        return None

    def port(self):
        line = self.line("port ")
        return int(line.split()[1]) if line else 0

    def send(self, command):
        word = command.split(" ")[0]
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.line("ok " + word)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


def post(port, body, content_type="application/json", password=None):
    # The limit only ends a hang: a sanitized fixture on a busy machine
    # answers slowly.
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {}
    if content_type is not None:
        headers["Content-Type"] = content_type
    if password is not None:
        headers["X-Remote-Password"] = password
    conn.request("POST", "/api/action", body=body, headers=headers)
    reply = conn.getresponse()
    text = reply.read().decode()
    conn.close()
    return reply.status, text


def curl(port, *args):
    out = subprocess.run(["curl", "-s", "-i", *args, f"http://127.0.0.1:{port}/api/state"],
                         capture_output=True, text=True, timeout=20)
    return out.stdout


# What a quiet stream gets: a named event the page listens for (a comment
# would never reach it), with the data line that makes it dispatch.
KEEP_ALIVE = b"event: keep-alive\ndata:\n\n"


def read_until(sock, marker, timeout=5):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    return data


def closed(sock, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready:
            try:
                if not sock.recv(65536):
                    return True
            except ConnectionResetError:
                return True
    return False


def loopback_cases():
    f = Fixture("--keep-alive-ms", "300")
    port = f.port()
    check(port > 0, "the fixture listens")

    check(curl(port).endswith("\n\n{}"), "curl reads {} before the first publish")
    f.send('publish {"cues":[]}')
    check(curl(port).endswith('{"cues":[]}'), "curl reads the published text")
    head = curl(port, "-I")
    check("content-length: 11" in head.lower() and head.endswith("\n\n"), f"HEAD has no body ({head!r})")

    # The event stream's framing on a raw socket.
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    first = read_until(sock, b"data: ")
    check(b"text/event-stream" in first and b"transfer-encoding: chunked" in first.lower(),
          "event stream headers")
    first += read_until(sock, b"\n\n\r\n")
    check(b'data: {"cues":[]}\n\n' in first, "the current text comes first")
    f.send('publish {"cues":[1]}')
    check(b'data: {"cues":[1]}\n\n' in read_until(sock, b"\n\n\r\n"), "a change is one event")
    check(KEEP_ALIVE in read_until(sock, KEEP_ALIVE, timeout=3), "quiet gets a keep-alive event")
    f.send("restart")
    again = f.port()
    check(again == port, f"the restart takes the same port ({again} {f.lines})")
    check(closed(sock), "a stream opened before the restart ends")
    sock.close()

    # Actions: refusals before the password, then the engine's answers.
    f.send("password pw")
    status, text = post(port, '{"type":"stop_all"}', content_type="text/plain")
    check(status == 415 and text == "Expected request with `Content-Type: application/json`",
          f"415 without JSON ({status} {text})")
    status, text = post(port, "[" * 65536)
    check(status == 400 and text.startswith("Failed to parse the request body as JSON: "),
          f"400 for 64 KiB of [ ({status})")
    status, text = post(port, '{"type":"play"}')
    check(status == 422 and "play_cue" in text, f"422 names the variants ({status} {text})")
    status, _ = post(port, '{"type":"stop_all"}')
    check(status == 401, "401 without the password")
    status, _ = post(port, '{"type":"stop_all"}', password="PW")
    check(status == 401, "401 with another case")
    status, _ = post(port, '{"type":"stop_all"}', password="pw")
    check(status == 204, "204 with the password")
    f.send("password")
    status, _ = post(port, '{"type":"stop_all"}')
    check(status == 204, "a cleared password applies to the next request")
    f.send("answer false")
    status, _ = post(port, '{"id":"x","type":"play_cue"}')
    check(status == 409, "409 when refused")
    check(f.line('action {"type":"play_cue","id":"x"}') is not None, "the engine got the action")
    f.send("answer drop")
    check(post(port, '{"type":"stop_all"}')[0] == 503, "503 when the reply is dropped")
    f.send("answer close")
    check(post(port, '{"type":"stop_all"}')[0] == 503, "503 when the engine is gone")
    f.close()

    # A port held by another program.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    held = holder.getsockname()[1]
    f = Fixture("--port", str(held))
    down = f.line("down ")
    check(down == f"down remote server disabled: port {held} unavailable (Address already in use)",
          f"a held port is named ({down})")
    discovery = f.line("discovery ")
    check(discovery == "discovery 0", f"no discovery after a failed bind ({discovery} {f.lines})")
    f.close()
    holder.close()


def no_file_opens():
    """Every web target is answered from memory: under strace, no file is
    opened once the server has started answering (its first accept)."""
    if subprocess.run(["strace", "-V"], capture_output=True).returncode != 0:
        return "strace is missing"
    trace = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"qv_remote_strace_{os.getpid()}")
    # LeakSanitizer cannot run under ptrace: the sanitized fixture leaves it off.
    sanitizer = os.environ.get("ASAN_OPTIONS", "")
    f = Fixture(command=["env", f"ASAN_OPTIONS={sanitizer}:detect_leaks=0",
                         "strace", "-f", "-qq", "-o", trace,
                         "-e", "trace=open,openat,openat2,creat,accept,accept4", FIXTURE])
    port = f.port()
    check(port > 0, "the fixture listens under strace")
    targets = ["/", "//", "///assets/x.css", "/assets", "/assets/nope", "/INDEX.HTML", "/a.JS",
               "/a.b/c", "/x.wasm", "/?v=1", "/../../etc/passwd", "/%2e%2e/x", "/a\\b",
               "/" + "p" * 8192, "/manifest.json", "/icon.png", "/etc/passwd", "/proc/self/maps"]
    for method in ("GET", "HEAD", "POST"):
        for target in targets:
            if method != "GET" and target in ("/manifest.json", "/icon.png"):
                continue  # 405 for those: listed paths
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request(method, target, body=b"" if method == "POST" else None)
            reply = conn.getresponse()
            body = reply.read()
            conn.close()
            check(reply.status == 200, f"{method} {target[:40]} answers 200 ({reply.status})")
            check(method == "HEAD" or b"root:" not in body, f"{method} {target[:40]} is no file")
    # One more connection marks the end of the table: what the program does
    # on its way out (the sanitizers read /proc) is not the server's.
    socket.create_connection(("127.0.0.1", port), timeout=10).close()
    time.sleep(0.3)
    f.close()
    with open(trace) as t:
        lines = t.read().splitlines()
    os.unlink(trace)
    accepted = re.compile(r"accept4?[( ].*= \d+$")  # a connection, not EAGAIN
    accepts = [i for i, l in enumerate(lines) if accepted.search(l)]
    check(len(accepts) >= 2, "strace saw the server accept")
    between = lines[accepts[0]:accepts[-1]] if accepts else []
    opened = [l for l in between if " open" in l or " creat" in l]
    check(opened == [], f"no file opened while answering ({opened[:5]})")
    return None


def in_background(run):
    """Runs `run` on a thread of its own, which the caller joins; an
    exception there is a failure."""
    def body():
        try:
            run()
        except Exception as e:  # noqa: BLE001 - any escape fails the run
            check(False, f"{run.__name__} raised {e!r}")
    thread = threading.Thread(target=body)
    thread.start()
    return thread


def real_keep_alive():
    """The keep-alive event after the real 2 s of quiet, and not before."""
    f = Fixture()
    port = f.port()
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    first = read_until(sock, b"data: {}\n\n")
    started = time.monotonic()
    check(b"data: {}\n\n" in first, "the stream starts")
    event = read_until(sock, KEEP_ALIVE, timeout=20)
    waited = time.monotonic() - started
    check(KEEP_ALIVE in event and 1.5 <= waited <= 5.0, f"a keep-alive event after 2 s ({waited:.1f} s)")
    sock.close()
    f.close()


def refused_low_port():
    """Port 80 as nobody, in a namespace of its own where ports below 1024
    need privileges."""
    if os.geteuid() != 0:
        return "not root: nobody cannot be taken on inside a user namespace"
    script = ("ip link set lo up && sysctl -qw net.ipv4.ip_unprivileged_port_start=1024 && "
              "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" --port 80")
    f = Fixture(command=["unshare", "-n", "sh", "-c", script, FIXTURE])
    down = f.line("down ")
    expected = ("down remote server disabled: port 80 unavailable (Permission denied). Ports below "
                "1024 need extra rights; choose a Server Port above 1023 in Settings → General.")
    check(down == expected, f"the refused port and the advice ({down!r})")
    check(f.line("discovery ") == "discovery 0", "no discovery after a refused port")
    f.close()
    return None


def main():
    if os.environ.get(INSIDE) is None:
        if namespaces_work():
            env = dict(os.environ, **{INSIDE: "1"})
            inner = ["sh", "-c", 'ip link set lo up && exec python3 "$0" "$@"',
                     os.path.abspath(__file__), FIXTURE]
            sys.exit(subprocess.run(namespace_prefix() + inner, env=env).returncode)
        if UNDER_CI:
            print("FAIL: cannot run under CI: no network namespace can be made here")
            sys.exit(1)
        print("note: no network namespace here; running on the host's loopback")
    # The real keep-alive is 2 s of quiet on a fixture of its own: beside
    # the other cases instead of after them.
    keep_alive = in_background(real_keep_alive)
    loopback_cases()
    untraced = no_file_opens()
    if untraced:
        check(False, "cannot check file opens: " + untraced)
    skipped = refused_low_port()
    keep_alive.join()
    if skipped:
        if UNDER_CI:
            check(False, "cannot run under CI: " + skipped)
        else:
            print("skipped the refused port:", skipped)
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all passed")


main()
