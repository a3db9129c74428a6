#!/usr/bin/python3
"""The Space key to the first sample of a 32-track cue through the desktop
program's main window, heard on a private PulseAudio server's null sink; the
first Space after each of 20 starts of the program and the Space after 15 s of
quiet; and the same with a 1,000-cue show while 50 cues play, beside that
show's memory and CPU.

    bench/desktop_go_bench.py QUORVELLE [--gos 20] [--work DIR] [--small-only] [--shots DIR]
                              [--starts 20] [--quiet 15] [--starts-only]

Runs under a display (scripts/bench.sh runs it under xvfb-run and
dbus-run-session, software rendering). Prints progress on stderr and, last on
stdout, one JSON object: {"rows": [[task, ours, peer, ratio, peer is], ...],
"notes": [...], "failed": [task, ...]}, as bench/show_pulse_bench.py does.

A key press is the X server's own: XTest fakes it as a keyboard would send
it, to the window that has the focus, and its time is taken as the request
leaves for the server. The first sample is the first frame of the sink's
monitor recording that holds the cue's sound, placed in time by reference
clicks as bench/show_pulse_bench.py places its beeps.
"""
import argparse
import calendar
import ctypes
import os
import json
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_cpu_bench import launch, memory, memory_note, memory_text, share  # noqa: E402
from show_pulse_bench import (RATE, SINK, Failure, PrivateServer, Recorder, ReferenceStream,  # noqa: E402
                              audio_xml, cue_xml, ffmpeg, recording_clock, reference_clicks)

TRACKS = 32
# Each of the cue's tracks holds this level, so the cue sums to 0.32 and its
# first frame, ramped in from gain 0, is still far above the silence (exact
# zeros) around it; the reference clicks are negative.
LEVEL = 0.01
HEARD = 1e-5
CUE_SECONDS = 0.5
BIG_SHOW = 1000
# Starts of the program, each with its first GO and one after a quiet spell
# past the output's 12 s quiet interval and WebKit's idle timers.
STARTS = 20
QUIET_SECONDS = 15.0
READY_LINE = "main window started"
HOLDING = 50
HOLD_SECONDS = 240
# Playing rows at which the tree's CPU is also taken on the way to HOLDING,
# to see how the window's cost grows with the rows it keeps moving.
ROW_STEPS = (8, 32, HOLDING)


def log(*words):
    print("desktop go bench:", *words, file=sys.stderr, flush=True)


class Keyboard:
    """Key presses through XTest on the display, as a keyboard sends them."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise Failure("no X display for XTest")

    def press(self, name, hold=0.04):
        """Presses and releases the key; the time the press left for the server."""
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
        if code == 0:
            raise Failure(f"no key code for {name}")
        self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        sent = time.monotonic()
        self.x.XFlush(self.display)
        time.sleep(hold)
        self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)
        return sent

    def close(self):
        self.x.XCloseDisplay(self.display)


def write_projects(work):
    """The 32-cue show whose first cue has 32 tracks, and the 1,000-cue show
    whose first 50 cues hold a silent track each and whose 51st is that cue."""
    level = os.path.join(work, "level.wav")
    silence = os.path.join(work, "silence.wav")
    ffmpeg(level, f"{LEVEL}|{LEVEL}", CUE_SECONDS)
    ffmpeg(silence, "0|0", HOLD_SECONDS)
    first, along = "AfterPreviousWithDelay", "WithPreviousWithDelay"
    frames = int(CUE_SECONDS * RATE)

    def many(number):
        return cue_xml("many", number, [audio_xml(f"many-{i}", level, first if i == 0 else along, frames)
                                        for i in range(TRACKS)])

    def single(n):
        return cue_xml(f"more-{n}", n + 1, [audio_xml(f"more-{n}", level, first, frames)])

    def show(path, cues):
        with open(path, "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<project><settings defaultoutput="main"/>'
                    '<tags/><outputs><output name="Main" id="main" type="PulseAudio" mix="Stereo" '
                    f'offset="0" device="pulse:{SINK}" backup="" volume="1"/></outputs>'
                    f'<cues>{"".join(cues)}</cues></project>\n')

    small = os.path.join(work, "small.qvproj")
    show(small, [many(1)] + [single(n) for n in range(1, 32)])
    big = os.path.join(work, "big.qvproj")
    holds = [cue_xml(f"hold-{n}", n + 1, [audio_xml(f"hold-{n}", silence, first, HOLD_SECONDS * RATE)])
             for n in range(HOLDING)]
    show(big, holds + [many(HOLDING + 1)] + [single(n) for n in range(HOLDING + 1, BIG_SHOW)])
    return small, big


def log_times(path, *words):
    """Wall-clock times of the program's log lines holding all these words."""
    times = []
    for line in open(path, errors="replace"):
        found = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)Z ", line)
        if found and all(word in line for word in words):
            whole = calendar.timegm(time.strptime(found.group(1), "%Y-%m-%dT%H:%M:%S"))
            times.append(whole + float(found.group(2)))
    return times


def measure(quorvelle, project, work, gos, holding=0, settle=10.0, shots=None):
    """Opens the program on `project`, waits `settle` s, GOs the first
    `holding` cues, then the selected 32-track cue `gos` times; the key
    times, the recording's clock, the log's times and the tree's figures.
    With `shots`, the screen is saved there idle and with the cues held."""
    os.makedirs(work)
    server = PrivateServer(work)
    recorder = None
    program = None
    figures = {}
    try:
        recorder = Recorder(server, os.path.join(work, "monitor.raw"))
        if not recorder.wait_frames(RATE // 10):
            raise Failure("the monitor recording never started")
        first_recorded = recorder.frames()
        clicks = reference_clicks(server)
        program, window = launch(quorvelle, project, server, work)
        wall_minus_monotonic = time.time() - time.monotonic()
        time.sleep(settle)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
        keys = Keyboard()
        reference = ReferenceStream(server)
        try:
            if holding:
                if shots:
                    subprocess.run(["import", "-window", "root", os.path.join(shots, "show-idle.png")])
                figures["idle_memory"] = memory(program.pid)
                figures["idle_cpu"] = share(program.pid, 10.0)[0]
                log(f"{holding} cues started by the Space key")
                output = os.path.join(work, "program.log")
                presses = 0
                # A press the window took late can meet the GO guard's 250 ms
                # beside the next one and be refused; the selection then stays,
                # and a further press starts the cue it missed.
                started = lambda: len(log_times(output, "cue playback scheduled", "cue=hold-"))  # noqa: E731
                for step in ROW_STEPS:
                    while started() < min(step, holding):
                        if presses == 2 * holding:
                            raise Failure(f"{presses} Space presses started only {started()} cues")
                        keys.press("space")
                        presses += 1
                        time.sleep(0.45)
                    if step < holding:
                        # Each row's times change at their own moments, as the
                        # cues were started one by one.
                        time.sleep(2.0)
                        figures[f"rows_{step}_cpu"] = share(program.pid, 10.0)[0]
                    else:
                        break
                figures["refused"] = len(log_times(output, "GO from the keyboard", "played=dropped"))
                time.sleep(2.0)
                if shots:
                    subprocess.run(["import", "-window", "root", os.path.join(shots, "show-playing.png")])
                figures["holding_memory"] = memory(program.pid)
                figures["holding_cpu"] = share(program.pid, 10.0)[0]
                # A window over the whole screen (no compositor: the X server
                # tells the main window it is wholly covered).
                cover = subprocess.Popen(["xmessage", "-geometry", "1280x1024+0+0", "covering"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    time.sleep(2.0)
                    if cover.poll() is not None:
                        raise Failure("xmessage, the covering window, ended at once")
                    figures["covered_cpu"] = share(program.pid, 10.0)[0]
                finally:
                    cover.kill()
                    cover.wait()
                subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
            time.sleep(1.5)
            log(f"{gos} GOs of the 32-track cue by the Space key")
            sent = []
            for _ in range(gos):
                sent.append(keys.press("space"))
                time.sleep(CUE_SECONDS + 0.4)
                clicks.append(reference.click())
                # Back to the cue, left to be prepared ahead as a show's next cue is.
                keys.press("Up")
                time.sleep(1.5)
        finally:
            keys.close()
            reference.close()
        clicks += reference_clicks(server)
        time.sleep(0.3)
        left = recorder.stop()[:, 0]
        recorder = None
    finally:
        if program is not None:
            stop_program(program)
        if recorder is not None:
            recorder.stop()
        server.stop()
    heard, clock = first_samples(left, clicks, first_recorded, sent)
    with open(os.path.join(work, "keys.json"), "w") as f:
        json.dump({"sent": sent, "heard_ms": heard, "wall_minus_monotonic": wall_minus_monotonic}, f)
    to_scheduled, _ = key_to_scheduled(os.path.join(work, "program.log"), sent, wall_minus_monotonic)
    return {"heard_ms": heard, "scheduled_ms": to_scheduled, "clock": clock, **figures}


def key_to_scheduled(path, sent, wall_minus_monotonic):
    """Milliseconds from each key to the program's own "cue playback
    scheduled" line of the measured cue after it (None where there is none
    before the next key), and the line's own setup_ms: the part of the GO
    spent in playback rather than on the key's way to it."""
    lines = [t - wall_minus_monotonic for t in log_times(path, "cue playback scheduled", "cue=many ")]
    setups = [int(m.group(1)) for m in (re.search(r"setup_ms=(\d+)", line) for line in open(path, errors="replace")
                                        if "cue playback scheduled" in line and "cue=many " in line) if m]
    to_scheduled, setup = [], []
    for n, t in enumerate(sent):
        upto = sent[n + 1] if n + 1 < len(sent) else float("inf")
        after = [i for i, s in enumerate(lines) if t <= s < upto]
        to_scheduled.append((lines[after[0]] - t) * 1e3 if after else None)
        setup.append(setups[after[0]] if after and after[0] < len(setups) else None)
    return to_scheduled, setup


def stop_program(program):
    if program.poll() is None:
        program.terminate()
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def wait_ready(program, work, limit=60.0):
    """Waits until the program's log says its output is open and its window
    has mounted the show, as an operator sees it ready."""
    path = os.path.join(work, "program.log")
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if log_times(path, "audio multiplex started") and log_times(path, READY_LINE):
            return
        if program.poll() is not None:
            raise Failure("the program ended: " + open(path, errors="replace").read()[-2000:])
        time.sleep(0.02)
    raise Failure(f"the program was not ready in {limit:.0f} s: " + open(path, errors="replace").read()[-2000:])


def measure_starts(quorvelle, project, work, starts, quiet_s):
    """Opens the program on `project` `starts` times, on one server and
    settings folder. Each time: Space as soon as it is ready (its first GO),
    Up back to the cue, then `quiet_s` s with no key, no pointer and no
    sound, and Space again (a GO after a quiet spell). The key times, the
    recording's clock and the log's times of both."""
    os.makedirs(work)
    server = PrivateServer(work)
    recorder = None
    program = None
    keys = None
    reference = None
    first, quiet, ready_s, first_log, quiet_log, clocks = [], [], [], [], [], []
    try:
        recorder = Recorder(server, os.path.join(work, "monitor.raw"))
        if not recorder.wait_frames(RATE // 10):
            raise Failure("the monitor recording never started")
        first_recorded = recorder.frames()
        clicks = reference_clicks(server)
        reference = ReferenceStream(server)
        keys = Keyboard()
        for n in range(starts):
            log(f"start {n + 1} of {starts}: first GO, then one after {quiet_s:.0f} s of quiet")
            began = time.monotonic()
            program, window = launch(quorvelle, project, server, work)
            wall_minus_monotonic = time.time() - time.monotonic()
            clocks.append(wall_minus_monotonic)
            wait_ready(program, work)
            ready_s.append(time.monotonic() - began)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
            sent = [keys.press("space")]
            time.sleep(CUE_SECONDS + 0.4)
            clicks.append(reference.click())
            keys.press("Up")
            time.sleep(quiet_s)
            sent.append(keys.press("space"))
            time.sleep(CUE_SECONDS + 0.4)
            clicks.append(reference.click())
            stop_program(program)
            program = None
            shutil.copy(os.path.join(work, "program.log"), os.path.join(work, f"program-{n}.log"))
            timings = key_to_scheduled(os.path.join(work, "program.log"), sent, wall_minus_monotonic)
            first.append(sent[0])
            quiet.append(sent[1])
            first_log.append([column[0] for column in timings])
            quiet_log.append([column[1] for column in timings])
        keys.close()
        keys = None
        reference.close()
        reference = None
        clicks += reference_clicks(server)
        time.sleep(0.3)
        left = recorder.stop()[:, 0]
        recorder = None
    finally:
        if program is not None:
            stop_program(program)
        if keys is not None:
            keys.close()
        if reference is not None:
            reference.close()
        if recorder is not None:
            recorder.stop()
        server.stop()
    first_heard, clock = first_samples(left, clicks, first_recorded, first)
    quiet_heard, _ = first_samples(left, clicks, first_recorded, quiet)
    with open(os.path.join(work, "keys.json"), "w") as f:
        json.dump({"first": first, "quiet": quiet, "first_ms": first_heard, "quiet_ms": quiet_heard,
                   "ready_s": ready_s, "first_log": first_log, "quiet_log": quiet_log,
                   "wall_minus_monotonic": clocks}, f)
    return {"first": {"heard_ms": first_heard, "log": first_log},
            "quiet": {"heard_ms": quiet_heard, "log": quiet_log}, "ready_s": ready_s, "clock": clock}


def first_samples(left, clicks, first_recorded, sent):
    """Milliseconds from each key time to the first frame of the cue heard
    after it; None where nothing was heard within 2 s."""
    origin_near, near, placed, drift_ms = recording_clock(left, clicks, first_recorded)
    found = []
    for t in sent:
        start = max(0, int(round((t - origin_near(t)) * RATE)))
        loud = np.flatnonzero(left[start:start + 2 * RATE] > HEARD)
        found.append((origin_near(t) + (start + int(loud[0])) / RATE - t) * 1e3 if loud.size else None)
    return found, (near, placed, drift_ms)


def p90(values):
    return float(np.percentile(values, 90, method="higher"))


def latency_rows(task, result, gos, p90_goal, max_goal):
    """Rows of one run's key-to-first-sample figures, a note on the program's
    own log times, and whether a GO was not heard."""
    heard = [v for v in result["heard_ms"] if v is not None]
    missing = len(result["heard_ms"]) - len(heard)
    if not heard:
        return [(task, "failed", "-", "-", "nothing heard")], "", True
    rows = [(f"{task}, p90 of {gos}", f"{p90(heard):.1f} ms", "-", "-",
             f"no peer ({p90_goal}; median {statistics.median(heard):.1f} ms"
             + (f"; {missing} GOs not heard" if missing else "") + ")"),
            ("  max", f"{max(heard):.1f} ms", "-", "-", f"no peer ({max_goal})")]
    scheduled = [v for v in result["scheduled_ms"] if v is not None]
    # The line is written once the tracks are handed over: a feeder worker
    # woken then can hold the UI thread back past the first sample.
    note = (f"key to the program's \"cue playback scheduled\" log line median "
            f"{statistics.median(scheduled):.1f}, p90 {p90(scheduled):.1f}, max {max(scheduled):.1f} ms"
            if scheduled else "")
    return rows, note, missing > 0


def start_rows(starts, running, quiet_s):
    """Rows of the first GO after each start and of the GOs after a quiet
    spell, each beside the running GOs' figure; their notes; what failed."""
    rows, notes, failed = [], [], []
    for key, what in (("first", "first Space after the program is ready"),
                      ("quiet", f"Space after {quiet_s:.0f} s of quiet, window and output idle")):
        values = starts[key]["heard_ms"]
        heard = [v for v in values if v is not None]
        missing = len(values) - len(heard)
        if not heard:
            rows.append((f"  {what}", "failed", "-", "-", "nothing heard"))
            failed.append(f"desktop {what}")
            continue
        if missing:
            failed.append(f"desktop {what}")
        for name, ours, theirs, goal in (
                (f"  {what}, median of {len(values)}", statistics.median(heard),
                 running and statistics.median(running), "goal: as quick as a GO on a running stream"
                 + (f"; {missing} GOs not heard" if missing else "")),
                ("    p90", p90(heard), running and p90(running), "goal <= 50 ms" if key == "quiet" else "the same"),
                ("    max", max(heard), running and max(running), "the same")):
            rows.append((name, f"{ours:.1f} ms", f"{theirs:.1f} ms" if theirs else "-",
                         f"{ours / theirs:.2f}" if theirs else "-",
                         f"the 32-cue show's GOs above ({goal})" if running else f"no peer ({goal})"))
        to_scheduled = [t for t, _ in starts[key]["log"] if t is not None]
        # What the GO spent in playback, from its own line; the rest of the
        # way to that line is the key's way through the window to the store.
        on_the_way = [t - s for t, s in starts[key]["log"] if t is not None and s is not None]
        notes.append(f"  desktop {what}: every key time in ms to its first sample: "
                     + ", ".join("-" if v is None else f"{v:.0f}" for v in values)
                     + (f"; key to \"cue playback scheduled\" median {statistics.median(to_scheduled):.1f}, "
                        f"p90 {p90(to_scheduled):.1f}, max {max(to_scheduled):.1f} ms" if to_scheduled else "")
                     + (f"; of it before playback began (the key's way through the window) median "
                        f"{statistics.median(on_the_way):.1f}, p90 {p90(on_the_way):.1f}, "
                        f"max {max(on_the_way):.1f} ms" if on_the_way else ""))
    near, placed, drift = starts["clock"]
    notes.append(f"  desktop starts: a fresh program each time on the same settings, its first Space sent once "
                 f"its log says the output opened and the main window started (median "
                 f"{statistics.median(starts['ready_s']):.1f} s after launch); then Up back to the cue and "
                 f"{quiet_s:.0f} s without a key, a pointer move or a sound before the next Space; reference "
                 f"clicks: {near} of {placed} within 0.5 ms of their neighbours, T0 moved {drift:.1f} ms")
    return rows, notes, failed


def main():
    sys.setswitchinterval(0.0005)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quorvelle")
    parser.add_argument("--gos", type=int, default=20)
    parser.add_argument("--work", help="keep the inputs, the recordings and the program's logs here")
    parser.add_argument("--small-only", action="store_true", help="only the 32-cue show")
    parser.add_argument("--shots", help="save screenshots of the large show idle and playing here")
    parser.add_argument("--starts", type=int, default=STARTS, help="starts of the program, each with a first "
                        "GO and a GO after a quiet spell")
    parser.add_argument("--quiet", type=float, default=QUIET_SECONDS, help="seconds of quiet before the second GO")
    parser.add_argument("--starts-only", action="store_true", help="only the starts and quiet spells")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qv-desktop-go-bench-")
    os.makedirs(work, exist_ok=True)
    rows, notes, failed = [], [], []
    try:
        small, big = write_projects(work)
        if not args.starts_only:
            log("the 32-cue show")
            result = measure(args.quorvelle, small, os.path.join(work, "small"), args.gos)
            found, small_note, bad = latency_rows("Space key to first sample, 32-track cue, main window", result,
                                                  args.gos, "goal <= 50 ms", "goal <= 100 ms")
            rows += found
            if bad:
                failed.append("Space key to first sample")
        log(f"{args.starts} starts of the 32-cue show")
        starts = measure_starts(args.quorvelle, small, os.path.join(work, "starts"), args.starts, args.quiet)
        running = None if args.starts_only else [v for v in result["heard_ms"] if v is not None]
        found, starts_notes, bad = start_rows(starts, running, args.quiet)
        rows += found
        notes += starts_notes
        failed += bad
        if args.small_only or args.starts_only:
            if not args.starts_only:
                notes.append(f"  desktop Space key, 32-cue show: {small_note}")
            print(json.dumps({"rows": rows, "notes": notes, "failed": failed}))
            return 0
        log(f"the {BIG_SHOW}-cue show")
        result_big = measure(args.quorvelle, big, os.path.join(work, "big"), args.gos, holding=HOLDING,
                             settle=20.0, shots=args.shots)
        # Beside cues that sound, a GO is heard behind the stream's whole
        # queue: no rewind over what they play.
        found, big_note, bad = latency_rows(f"  same, {BIG_SHOW}-cue show, {HOLDING} cues playing", result_big,
                                            args.gos, "goal: answered", "goal <= 100 ms")
        rows += found
        if bad:
            failed.append(f"Space key with {BIG_SHOW} cues")
        for what, key in (("idle", "idle"), (f"{HOLDING} cues playing", "holding")):
            taken = result_big[f"{key}_memory"]
            cpu = result_big[f"{key}_cpu"]
            rows.append((f"desktop program + WebKit processes, {BIG_SHOW}-cue show, {what}: memory",
                         memory_text(taken), "-", "-", "no peer (goal: linear in the show)"))
            rows.append(("  CPU", f"{sum(cpu.values()):.1f} % of a core", "-", "-", "no peer"))
            notes.append(f"  desktop {BIG_SHOW}-cue show, {what}: {memory_note(taken)}; CPU "
                         + ", ".join(f"{name} {v:.1f}" for name, v in sorted(cpu.items(), key=lambda i: -i[1])
                                     if v >= 0.05))
        covered = result_big["covered_cpu"]
        web = sum(v for name, v in covered.items() if name.startswith("WebKitWebProces"))
        rows.append((f"  {HOLDING} cues playing, main window covered: CPU", f"{sum(covered.values()):.1f} % of a core",
                     "-", "-", f"no peer (goal: the window draws nothing; web process {web:.1f} %)"))
        for count in ROW_STEPS:
            cpu = result_big[f"rows_{count}_cpu" if count < HOLDING else "holding_cpu"]
            web = sum(v for name, v in cpu.items() if name.startswith("WebKitWebProces"))
            own = sum(v for name, v in cpu.items() if name.startswith("quorvelle"))
            rows.append((f"  {count} cues playing: web process per playing row", f"{web / count:.2f} % of a core",
                         "-", "-", f"no peer (goal: flat as rows grow; web {web:.1f} %, "
                                   f"program {own:.1f} %, tree {sum(cpu.values()):.1f} %)"))
        notes.append(f"  desktop Space key, {BIG_SHOW}-cue show: {result_big['refused']} of the Space presses that "
                     f"started the {HOLDING} cues refused by the GO guard (taken within 250 ms of the one before)")
        for name, result_of, note in (("32-cue", result, small_note), (f"{BIG_SHOW}-cue", result_big, big_note)):
            near, placed, drift = result_of["clock"]
            notes.append(f"  desktop Space key, {name} show: every key time in ms to its first sample: "
                         + ", ".join("-" if v is None else f"{v:.0f}" for v in result_of["heard_ms"])
                         + f"; {note}; reference clicks: {near} of {placed} within 0.5 ms of their neighbours, "
                         f"T0 moved {drift:.1f} ms")
        notes.append("  desktop Space key: the release program under Xvfb (software rendering) on a private "
                     "PulseAudio null sink recorded from its monitor; the key pressed through XTest to the "
                     "focused main window, timed as the press leaves for the X server; the first sample is "
                     "the first recorded frame of the cue (32 tracks of a constant level, ramped in), placed "
                     "in time by reference clicks (bench/show_pulse_bench.py); the cue selected again by the "
                     f"Up key and left 1.5 s to be prepared ahead before each GO; {BIG_SHOW}-cue show: "
                     f"{HOLDING} cues of one silent {HOLD_SECONDS} s track each started by the Space key first, "
                     f"0.45 s apart, the tree's CPU also taken 2 s after {ROW_STEPS[0]} and after "
                     f"{ROW_STEPS[1]} had started, and with the {HOLDING} playing while an xmessage window covers the "
                     "whole screen; "
                     "memory: " + ("resident pages of the tree counted once (pagemap)" if os.geteuid() == 0
                                   else "the sum of PSS (smaps_rollup)") + ", CPU from schedstat over 10 s")
    except (Failure, OSError, subprocess.SubprocessError) as error:
        log(f"failed: {error}")
        notes.append(f"desktop Space key rows failed: {error} (see {work})")
        failed.append("desktop Space key rows")
    print(json.dumps({"rows": rows, "notes": notes, "failed": failed}))
    if not failed and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
