#!/usr/bin/env python3
"""What one greedy or guessing client costs the remote server's others, on
loopback, as curl from another address sees it. Prints one JSON line:

- "held": while 127.0.0.1 holds 1,000 connections (half silent, half with
  a request begun and never finished), curl's statuses and times to an
  answer in seconds: "other" from 127.0.0.2 while 127.0.0.1 also opens a
  new connection for each the server closes, "own" from 127.0.0.1 itself
  while it only holds what it opened.
- "guesses": wrong passwords from 127.0.0.1 over one kept-alive connection
  for 3 s: how many were answered 401 (compared) and 429 (shut out unseen),
  the largest Retry-After, and curl from 127.0.0.2 with the right password
  meanwhile.

  bench/remote_clients_bench.py build/release/bench/qv_remote_wrk_server
"""
import http.client
import json
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

HELD = 1000
PASSWORD = "right"
ACTION = '{"type":"stop_all"}'


def more_descriptors():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def curl(port, source, *options, path="/api/state"):
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "60", "--interface", source,
                           "-w", "%{http_code} %{time_total}", *options, f"http://127.0.0.1:{port}{path}"],
                          capture_output=True, text=True)
    status, seconds = done.stdout.split()
    return int(status), float(seconds)


class Holder:
    """HELD connections from 127.0.0.1, with `reopen` each opened again once
    the server closes it, until stopped."""

    def __init__(self, port, reopen):
        self.port = port
        self.reopen = reopen
        self.selector = selectors.DefaultSelector()
        self.reopened = 0
        self.stop = threading.Event()
        for i in range(HELD):
            self.open(i)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def open(self, i):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, i)

    def run(self):
        while not self.stop.is_set():
            for key, events in self.selector.select(0.1):
                s, i = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    # Connected: the odd ones begin a request they never end.
                    self.selector.modify(s, selectors.EVENT_READ, i)
                    if i % 2 == 1:
                        try:
                            s.send(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
                        except OSError:
                            pass
                    continue
                try:
                    if s.recv(4096):
                        continue
                except OSError:
                    pass
                self.selector.unregister(s)
                s.close()
                if self.reopen:
                    self.reopened += 1
                    self.open(i)

    def end(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def probes(port, source):
    """16 requests over 8 s, past the 5 s in which a begun request must end."""
    answers = []
    for _ in range(16):
        answers.append(curl(port, source))
        time.sleep(0.5)
    return answers


def held_rows(port):
    holder = Holder(port, reopen=True)
    time.sleep(1)
    other = probes(port, "127.0.0.2")
    holder.end()
    reopened = holder.reopened
    holder = Holder(port, reopen=False)
    time.sleep(1)
    own = probes(port, "127.0.0.1")
    holder.end()
    return {"other": other, "own": own, "reopened": reopened}


def guess_rows(port):
    counts = {}
    retry_after = 0
    right = []
    connection = http.client.HTTPConnection("127.0.0.1", port, source_address=("127.0.0.1", 0))
    headers = {"Content-Type": "application/json", "X-Remote-Password": "wrong"}
    began = time.monotonic()
    asked = False
    while time.monotonic() - began < 3:
        connection.request("POST", "/api/action", ACTION, headers)
        reply = connection.getresponse()
        reply.read()
        counts[reply.status] = counts.get(reply.status, 0) + 1
        retry_after = max(retry_after, int(reply.getheader("Retry-After") or 0))
        if not asked and time.monotonic() - began > 1.5:
            asked = True
            right.append(curl(port, "127.0.0.2", "-H", "Content-Type: application/json", "-H",
                              f"X-Remote-Password: {PASSWORD}", "-d", ACTION, path="/api/action"))
    connection.request("POST", "/api/action", ACTION, dict(headers, **{"X-Remote-Password": PASSWORD}))
    own_right = connection.getresponse()
    own_right.read()
    return {"answered": {str(k): v for k, v in sorted(counts.items())}, "longest_retry_after": retry_after,
            "other_right": right, "own_right_status": own_right.status}


def main():
    more_descriptors()
    with tempfile.TemporaryDirectory() as folder:
        server = subprocess.Popen([sys.argv[1], folder, PASSWORD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, preexec_fn=more_descriptors)
        line = server.stdout.readline()
        port = int(line.split()[1])
        try:
            result = {"held": held_rows(port), "guesses": guess_rows(port)}
        finally:
            server.stdin.close()
            server.wait()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
