#!/usr/bin/env python3
"""Drives a page in a real WebKitGTK window with real X input.

    xvfb-run -a tests/ui/pages/webkit_steps.py URL STEP...

Each STEP is "js:<async function body>" (run in the page; its value, when not
null, is printed as a JSON line), "x:<xdotool arguments>" (run against the
display, e.g. "x:key ctrl+1"), "size:<width>x<height>" (resizes the window)
or "shot:<path>" (saves a PNG of the window with ImageMagick's import). The
window is shown and focused before the first step. Exit 1 on a failure, 2 after 60 s.
"""
import json
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, steps = sys.argv[1], list(sys.argv[2:])
status = 0

view = WebKit2.WebView()
window = Gtk.Window()
window.set_default_size(640, 480)
window.add(view)
window.show_all()


# Waits (at most 20 s) until the page is width x height, then one frame more.
SIZED = """
const until = performance.now() + 20000;
while (innerWidth !== %(width)d || innerHeight !== %(height)d) {
  if (performance.now() > until) throw new Error(`the page is ${innerWidth}x${innerHeight}`);
  await new Promise((r) => requestAnimationFrame(r));
}
await new Promise((r) => requestAnimationFrame(r));
"""


def finish(code):
    global status
    status = code
    Gtk.main_quit()


def next_step():
    if not steps:
        finish(status)
        return False
    step = steps.pop(0)
    if step.startswith("js:"):
        view.call_async_javascript_function(step[3:], -1, None, None, None, None, js_done)
    elif step.startswith("x:"):
        result = subprocess.run(["xdotool"] + step[2:].split(), capture_output=True, text=True)
        if result.returncode != 0:
            print(f"xdotool failed: {result.stderr}", file=sys.stderr)
            finish(1)
            return False
        # Let the X events reach the page before the next step.
        GLib.timeout_add(150, next_step)
    elif step.startswith("size:"):
        width, height = (int(v) for v in step[5:].split("x"))
        window.resize(width, height)
        # Goes on once the page has the new size and has drawn a frame at
        # it; a busy machine can take longer than any fixed pause.
        steps.insert(0, "js:" + SIZED % {"width": width, "height": height})
        GLib.idle_add(next_step)
    elif step.startswith("shot:"):
        xid = str(window.get_window().get_xid())
        result = subprocess.run(["import", "-window", xid, step[5:]], capture_output=True, text=True)
        if result.returncode != 0:
            print(f"import failed: {result.stderr}", file=sys.stderr)
            finish(1)
            return False
        GLib.idle_add(next_step)
    else:
        print(f"unknown step {step!r}", file=sys.stderr)
        finish(1)
    return False


def js_done(_view, result):
    try:
        value = view.call_async_javascript_function_finish(result)
        if not value.is_null() and not value.is_undefined():
            print(value.to_string() if value.is_string() else value.to_json(0), flush=True)
    except GLib.Error as error:
        print(f"script failed: {error.message}", file=sys.stderr)
        finish(1)
        return
    GLib.idle_add(next_step)


def changed(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        window.present()
        view.grab_focus()
        # The pointer over the window keeps the X focus there without a
        # window manager.
        steps.insert(0, "x:mousemove --window %d 320 240" % window.get_window().get_xid())
        GLib.timeout_add(300, next_step)


def failed(_view, _event, failing_url, error):
    print(f"load failed: {failing_url}: {error.message}", file=sys.stderr)
    finish(1)
    return True


view.connect("load-changed", changed)
view.connect("load-failed", failed)
GLib.timeout_add_seconds(60, lambda: finish(2))
view.load_uri(url)
Gtk.main()
sys.exit(status)
