#!/usr/bin/python3
"""CPU and memory of the desktop program and its WebKit processes, idle with
a 32-cue show and with 8 tracks playing, on a private PulseAudio server's
null sink.

    bench/desktop_cpu_bench.py QUORVELLE [--seconds 10] [--settle 20] [--shots DIR]

Runs under a display (scripts/bench.sh runs it under xvfb-run and
dbus-run-session, software rendering). Prints progress on stderr and, last on
stdout, one JSON object: {"rows": [[task, ours, peer, ratio, peer is], ...],
"notes": [...], "failed": [task, ...]}, as bench/show_pulse_bench.py does.

The process tree is the program and every process below it (WebKit's web and
network processes); its CPU is the sum of every thread's time on a core from
/proc/<pid>/task/<tid>/schedstat over the window, as a share of one core. Its
memory is the physical pages its processes hold, each counted once however
many of them map it (a shared library's pages too); as root only, since
/proc/<pid>/pagemap shows frame numbers to root alone, else the sum of PSS.
"""
import argparse
import os
import json
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from show_pulse_bench import (BEEP, BEEP_FRAMES, RATE, SINK, Failure, PrivateServer,  # noqa: E402
                              audio_xml, cue_xml, ffmpeg)

CUES = 32
PLAYING = 8
MANY = 32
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
    cues.append(cue_xml("thirty-two", 2, [audio_xml(f"many-{i}", quiet, first if i == 0 else along,
                                                     LONG_SECONDS * RATE) for i in range(MANY)]))
    cues += [cue_xml(f"more-{n}", n + 1, [audio_xml(f"more-{n}", beep, first, BEEP_FRAMES)])
             for n in range(2, CUES)]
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


def rollup(pid):
    """/proc/<pid>/smaps_rollup's sizes, in bytes."""
    sizes = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            found = re.match(r"(\w+):\s+(\d+) kB", line)
            if found:
                sizes[found.group(1)] = int(found.group(2)) * 1024
    return sizes


def resident_frames(pid):
    """The physical page frames the process holds, from /proc/<pid>/pagemap;
    None where the frames are hidden (they are shown to root only)."""
    ranges = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            found = re.match(r"([0-9a-f]+)-([0-9a-f]+) ", line)
            if found:
                ranges.append([int(found.group(1), 16), int(found.group(2), 16), 0])
            elif line.startswith("Rss:"):
                ranges[-1][2] = int(line.split()[1])
    page = os.sysconf("SC_PAGE_SIZE")
    frames = []
    with open(f"/proc/{pid}/pagemap", "rb") as f:
        for low, high, rss in ranges:
            if rss == 0:
                continue
            f.seek(low // page * 8)
            entries = np.frombuffer(f.read((high - low) // page * 8), dtype="<u8")
            present = entries[(entries >> np.uint64(63)) == 1]
            frames.append(present & np.uint64((1 << 55) - 1))
    frames = np.concatenate(frames) if frames else np.zeros(0, dtype="<u8")
    return None if frames.size and not frames.any() else frames


def memory(root):
    """The tree's memory: "resident", its resident pages each counted once
    however many of its processes map them (None unless run as root); "pss"
    and "rss", the sums of its processes' own figures; and "processes":
    name -> (PSS, of which anonymous, file-backed, shared memory) in bytes."""
    frames, pss, rss, processes = [], 0, 0, {}
    for pid in tree(root):
        try:
            name = open(f"/proc/{pid}/comm").read().strip()
            sizes = rollup(pid)
            held = resident_frames(pid)
        except OSError:
            continue
        pss += sizes["Pss"]
        rss += sizes["Rss"]
        processes[f"{name} ({pid})"] = (sizes["Pss"], sizes.get("Pss_Anon", 0), sizes.get("Pss_File", 0),
                                        sizes.get("Pss_Shmem", 0))
        frames.append(held)
    page = os.sysconf("SC_PAGE_SIZE")
    resident = None if any(f is None for f in frames) else np.unique(np.concatenate(frames)).size * page
    return {"resident": resident, "pss": pss, "rss": rss, "processes": processes}


def memory_text(taken):
    """The tree's figure the goal is judged on: its resident pages counted
    once, else (not root) the sum of PSS."""
    return f"{(taken['resident'] or taken['pss']) / 2**20:.0f} MB"


def memory_note(taken):
    mb = lambda n: f"{n / 2**20:.0f}"  # noqa: E731
    parts = "; ".join(f"{name} PSS {mb(p)} (anon {mb(a)}, file {mb(f)}, shmem {mb(s)})"
                      for name, (p, a, f, s) in sorted(taken["processes"].items(), key=lambda i: -i[1][0]))
    whole = f"resident pages counted once {mb(taken['resident'])} MB, " if taken["resident"] else ""
    return f"{whole}PSS {mb(taken['pss'])} MB, RSS {mb(taken['rss'])} MB; {parts}"


# The program's default settings, but its remote on a port the system has
# free and without the discovery broadcast, which would go out on every
# network the machine is on.
SETTINGS = """(
    dark_mode: false,
    select_next_cue_on_play: true,
    multiplay: true,
    play_cue_min_interval_ms: 250,
    timecode_seek_frames: 3,
    target_loudness: -23.0,
    normalize_loudness_on_import: true,
    trim_silence_on_import: true,
    silence_threshold_db: -60.0,
    stop_fade_out_time: (secs: 1, nanos: 0),
    stop_fade_curve: EqualPower,
    crossfade_curve: EqualPower,
    buffer_size: 512,
    cue_text_visibility: Dynamic,
    preferred_samplerate: 48000,
    decode_ahead_time: (secs: 3, nanos: 0),
    device_open_timeout: (secs: 1, nanos: 0),
    backup_mode: Auto,
    server_port: {port},
    remote_password: "",
    broadcast_discovery: false,
    recent_projects: [],
    pad_view: false,
    ui_size: Normal,
    bridge_extra_ms: {{}},
)
"""


def write_settings(data_home):
    """SETTINGS where the program reads them, unless a start before wrote its own there."""
    path = os.path.join(data_home, "quorvelle", "settings.ron")
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(path, "w") as f:
        f.write(SETTINGS.format(port=port))


def launch(quorvelle, project, server, work):
    """The program on `project`, a client of the private server with its
    settings in `work`: the process and its shown window's id."""
    env = dict(os.environ)
    env.update({k: v for k, v in server.env.items() if k not in ("PATH", "HOME")})
    for name in ("data", "config", "cache", "state"):
        env[f"XDG_{name.upper()}_HOME"] = os.path.join(work, name)
    write_settings(env["XDG_DATA_HOME"])
    env["QUORVELLE_SERVER_URL"] = "http://127.0.0.1:9"
    output = os.path.join(work, "program.log")
    program = subprocess.Popen([quorvelle, project], env=env, stdin=subprocess.DEVNULL,
                               stdout=open(output, "w"), stderr=subprocess.STDOUT)
    for _ in range(600):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                               capture_output=True, text=True)
        if found.stdout.split():
            return program, found.stdout.split()[0]
        if program.poll() is not None:
            raise Failure("the program ended: " + open(output).read()[-2000:])
        time.sleep(0.1)
    program.kill()
    program.wait()
    raise Failure("the program's window never showed")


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
        program, window = launch(args.quorvelle, project, server, work)
        opened = time.monotonic()
        time.sleep(max(0.0, args.settle - (time.monotonic() - opened)))
        log("idle")
        idle = share(program.pid, args.seconds)
        idle_memory = memory(program.pid)
        if args.shots:
            subprocess.run(["import", "-window", "root", os.path.join(args.shots, "idle.png")])
        key(window, "space")
        time.sleep(2)
        log("playing")
        playing = share(program.pid, args.seconds)
        playing_memory = memory(program.pid)
        if args.shots:
            subprocess.run(["import", "-window", "root", os.path.join(args.shots, "playing.png")])
        # Escape stops everything; the GO moved the selection to the 32-track cue.
        key(window, "Escape")
        time.sleep(1)
        key(window, "space")
        time.sleep(2)
        log("playing many")
        many = share(program.pid, args.seconds)
        listed = lambda shares: ", ".join(f"{name} {v:.1f}" for name, v in  # noqa: E731
                                          sorted(shares.items(), key=lambda i: -i[1]) if v >= 0.05)
        for what, (shares, threads), goal in (("idle, 32-cue show, main window", idle, "goal <= 1 %"),
                                              (f"{PLAYING} tracks playing, 32-cue show", playing,
                                               "goal <= 15 %"),
                                              (f"{MANY} tracks playing, 32-cue show", many,
                                               "goal <= 15 %")):
            total = sum(shares.values())
            # The output streams' threads are the sound's, not the window's.
            streams = sum(v for name, v in threads.items() if name.startswith("pulse-output"))
            parts = listed(shares) + "; the program's threads: " + listed(threads)
            rows.append((f"desktop program + WebKit processes, {what}", f"{total:.1f} % of a core",
                         goal, "-", "schedstat of every thread, 10 s"))
            rows.append(("  same, less the output streams' threads", f"{total - streams:.1f} % of a core",
                         f"streams {streams:.1f} %", "-", "schedstat, pulse-output threads taken out"))
            notes.append(f"  desktop {what}: {parts}")
        for what, taken in (("idle, 32-cue show, main window", idle_memory),
                            (f"{PLAYING} tracks playing, 32-cue show", playing_memory)):
            rows.append((f"desktop program + WebKit processes, {what}: memory", memory_text(taken),
                         "goal <= 300 MB", "-", ""))
            notes.append(f"  desktop memory, {what}: {memory_note(taken)}")
        notes.append(f"  desktop: the release program under Xvfb (software rendering) on a private PulseAudio "
                     f"null sink, {args.settle:.0f} s after its window showed; every thread of the program "
                     f"and its child processes from /proc/<pid>/task/<tid>/schedstat over {args.seconds:.0f} s; "
                     f"playing: {PLAYING} tracks of one cue, then {MANY} of the next, GO by the Space key; memory right after each CPU "
                     "window: " + ("the tree's resident pages counted once (/proc/<pid>/pagemap), beside the "
                                   "sums of PSS and RSS" if os.geteuid() == 0 else "the sum of PSS (not root: "
                                   "the pages' frames are hidden)"))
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
