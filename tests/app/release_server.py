#!/usr/bin/env python3
"""A stand-in release service on 127.0.0.1 for the update tests.

usage: release_server.py ROOT

Binds an ephemeral port, prints it on stdout, then serves GETs. Each answer
comes from ROOT/routes.json, read per request: {"<path with query>":
{"status": 200, "body": "text" | "file": "name in ROOT", "delay": seconds
before the body}}. Unknown paths get 404. Every request line goes to
ROOT/requests.log.
"""
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def do_GET(self):
        with open(os.path.join(ROOT, 'requests.log'), 'a') as log:
            log.write(self.requestline + '\n')
        try:
            with open(os.path.join(ROOT, 'routes.json')) as f:
                routes = json.load(f)
        except OSError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        if 'file' in route:
            with open(os.path.join(ROOT, route['file']), 'rb') as f:
                body = f.read()
        else:
            body = route.get('body', '').encode()
        self.send_response(route.get('status', 200))
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            if route.get('delay'):
                self.wfile.write(body[:1])
                self.wfile.flush()
                time.sleep(route['delay'])
                body = body[1:]
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
