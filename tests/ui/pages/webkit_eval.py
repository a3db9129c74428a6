#!/usr/bin/env python3
"""Loads a page in WebKitGTK and prints what a function body returns.

    xvfb-run -a tests/ui/pages/webkit_eval.py file:///tmp/page.html "return document.title"

The body runs as an async function once the page has loaded (it may await);
its value is printed as JSON text (strings as they are). Exit 1 on a load or
script failure, 2 after 60 s.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, body = sys.argv[1], sys.argv[2]
status = 1

view = WebKit2.WebView()
settings = view.get_settings()
settings.set_allow_file_access_from_file_urls(True)
window = Gtk.OffscreenWindow()
window.set_default_size(800, 600)
window.add(view)
window.show_all()


def done(_view, result):
    global status
    try:
        value = view.call_async_javascript_function_finish(result)
        print(value.to_string() if value.is_string() else value.to_json(0))
        status = 0
    except GLib.Error as error:
        print(f"script failed: {error.message}", file=sys.stderr)
    Gtk.main_quit()


def changed(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        view.call_async_javascript_function(body, -1, None, None, None, None, done)


def failed(_view, _event, failing_url, error):
    print(f"load failed: {failing_url}: {error.message}", file=sys.stderr)
    Gtk.main_quit()
    return True


def timeout():
    global status
    print("timed out", file=sys.stderr)
    status = 2
    Gtk.main_quit()


view.connect("load-changed", changed)
view.connect("load-failed", failed)
GLib.timeout_add_seconds(60, timeout)
view.load_uri(url)
Gtk.main()
sys.exit(status)
