#!/usr/bin/python3
"""CPU of the desktop program and its WebKit processes, idle with a 32-cue
show and with 8 tracks playing, on a private PulseAudio server's null sink.

    bench/desktop_cpu_bench.py QUORVELLE [--seconds 10] [--settle 20] [--shots DIR]

Runs under a display (scripts/bench.sh runs it under xvfb-run and
dbus-run-session, software rendering). Prints progress on stderr and, last on
stdout, one JSON object: {"rows": [[task, ours, peer, ratio, peer is], ...],
"notes": [...], "failed": [task, ...]}, as bench/show_pulse_bench.py does.

The process tree is the program and every process below it (WebKit's web and
network processes); its CPU is the sum of every thread's time on a core from
/proc/<pid>/task/<tid>/schedstat over the window, as a share of one core.
"""
import argparse
import os
import json
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from show_pulse_bench import (BEEP, BEEP_FRAMES, RATE, SINK, Failure, PrivateServer,  # noqa: E402
                              audio_xml, cue_xml, ffmpeg)

CUES = 32
PLAYING = 8
LONG_SECONDS = 120


def log(*words):
    print("desktop bench:", *words, file=sys.stderr, flush=True)


def write_project(path, work):
    beep = os.path.join(work, "beep.wav")
    quiet = os.path.join(work, "quiet.wav")
    ffmpeg(beep, f"{BEEP}|{BEEP}", 0.5)
    ffmpeg(quiet, "0.01*sin(2*PI*440*t)|0.01*sin(2*PI*440*t)", LONG_SECONDS)
    first, along = "AfterPreviousWithDelay", "WithPreviousWithDelay"
    cues = [cue_xml("eight", 1, [audio_xml(f"eight-{i}", quiet, first if i == 0 else along,
                                           LONG_SECONDS * RATE) for i in range(PLAYING)])]
    cues += [cue_xml(f"more-{n}", n + 1, [audio_xml(f"more-{n}", beep, first, BEEP_FRAMES)])
             for n in range(1, CUES)]
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<project><settings defaultoutput="main"/>'
                '<tags/><outputs><output name="Main" id="main" type="PulseAudio" mix="Stereo" '
                f'offset="0" device="pulse:{SINK}" backup="" volume="1"/></outputs>'
                f'<cues>{"".join(cues)}</cues></project>\n')


def tree(root):
    """The root and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = open(f"/proc/{name}/stat").read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def on_core_ns(pid):
    """Thread "name (tid)" -> ns on a core so far."""
    counts = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in tids:
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            counts[f"{name} ({tid})"] = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return counts


def share(root, seconds):
    """{process name: share of one core} over `seconds`, for the tree; and
    the same for the root's threads."""
    pids = tree(root)
    before = {pid: on_core_ns(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    spent = time.monotonic() - start
    shares, threads = {}, {}
    for pid in pids:
        try:
            name = open(f"/proc/{pid}/comm").read().strip()
        except OSError:
            continue
        after = on_core_ns(pid)
        used = {tid: ns - before[pid].get(tid, 0) for tid, ns in after.items()}
        shares[f"{name} ({pid})"] = 100.0 * sum(used.values()) / 1e9 / spent
        if pid == root:
            threads = {tid: 100.0 * ns / 1e9 / spent for tid, ns in used.items()}
    return shares, threads


def key(window, name):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "key", "--window", window, name], capture_output=True, timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quorvelle")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=20, help="seconds from opening to the idle window")
    parser.add_argument("--shots", help="save screenshots of the screen idle and playing here")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qv-desktop-bench-")
    rows, notes, failed = [], [], []
    server = None
    program = None
    try:
        server = PrivateServer(work)
        project = os.path.join(work, "show.qvproj")
        write_project(project, work)
        env = dict(os.environ)
        env.update({k: v for k, v in server.env.items() if k not in ("PATH", "HOME")})
        for name in ("data", "config", "cache", "state"):
            env[f"XDG_{name.upper()}_HOME"] = os.path.join(work, name)
        env["QUORVELLE_SERVER_URL"] = "http://127.0.0.1:9"
        program = subprocess.Popen([args.quorvelle, project], env=env, stdin=subprocess.DEVNULL,
                                   stdout=open(os.path.join(work, "program.log"), "w"),
                                   stderr=subprocess.STDOUT)
        window = None
        for _ in range(600):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                   capture_output=True, text=True)
            if found.stdout.split():
                window = found.stdout.split()[0]
                break
            if program.poll() is not None:
                raise Failure("the program ended: " + open(os.path.join(work, "program.log")).read()[-2000:])
            time.sleep(0.1)
        if window is None:
            raise Failure("the program's window never showed")
        opened = time.monotonic()
        time.sleep(max(0.0, args.settle - (time.monotonic() - opened)))
        log("idle")
        idle = share(program.pid, args.seconds)
        if args.shots:
            subprocess.run(["import", "-window", "root", os.path.join(args.shots, "idle.png")])
        key(window, "space")
        time.sleep(2)
        log("playing")
        playing = share(program.pid, args.seconds)
        if args.shots:
            subprocess.run(["import", "-window", "root", os.path.join(args.shots, "playing.png")])
        listed = lambda shares: ", ".join(f"{name} {v:.1f}" for name, v in  # noqa: E731
                                          sorted(shares.items(), key=lambda i: -i[1]) if v >= 0.05)
        for what, (shares, threads), goal in (("idle, 32-cue show, main window", idle, "goal <= 1 %"),
                                              (f"{PLAYING} tracks playing, 32-cue show", playing,
                                               "goal <= 15 %")):
            total = sum(shares.values())
            parts = listed(shares) + "; the program's threads: " + listed(threads)
            rows.append((f"desktop program + WebKit processes, {what}", f"{total:.1f} % of a core",
                         goal, "-", ""))
            notes.append(f"  desktop {what}: {parts}")
        notes.append(f"  desktop: the release program under Xvfb (software rendering) on a private PulseAudio "
                     f"null sink, {args.settle:.0f} s after its window showed; every thread of the program "
                     f"and its child processes from /proc/<pid>/task/<tid>/schedstat over {args.seconds:.0f} s; "
                     f"playing: {PLAYING} tracks of one cue, GO by the Space key")
    except (Failure, OSError, subprocess.SubprocessError) as error:
        log(f"failed: {error}")
        notes.append(f"desktop rows failed: {error} (see {work})")
        failed.append("desktop CPU rows")
    finally:
        if program is not None and program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        if server is not None:
            server.stop()
    print(json.dumps({"rows": rows, "notes": notes, "failed": failed}))
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
