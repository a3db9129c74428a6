#!/usr/bin/python3
"""GO timing, whole beeps, skew and idle cost of `qvtool show`, heard through a
private PulseAudio server's null sink and recorded from its monitor.

    bench/show_pulse_bench.py QVTOOL [--gos 20] [--work DIR]

Prints progress on stderr and, last on stdout, one JSON object:
{"rows": [[task, ours, peer, ratio, peer is], ...], "notes": [...],
 "failed": [task, ...]}, which scripts/bench.sh adds to its table.

The server is our own (its runtime, home and socket in a temp folder) with
one null sink, "qv_bench", 48 kHz float stereo; the user's sound server is
never asked anything. Inputs are made here with ffmpeg.

Times of heard samples: the monitor's recording (parec) is one stream of the
sink's frames, and a null sink plays on the monotonic clock, so a recorded
frame's play time is T0 + frame / 48000. T0 comes from reference clicks
written by a stream of our own through libpulse-simple: a click's play time
is the time its write's latency was asked plus that latency, as the server
reports it. A click follows every beep, and each GO takes the median T0 of
the clicks nearest it: the sink's timeline shifts a few ms over a run on a
busy machine, and a latency read late is outvoted. The recorder's own delay
(buffering, fragments, the pipe) drops out of every figure.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 48000
# The show's device buffer, in frames: the settings' default; and a larger
# one the idle cost is also measured with.
BUFFER = 512
LARGE_BUFFER = 2048
# Idle turns of the show and of paplay at the same sink latency.
IDLE_TURNS = 3
# The GOs after a quiet spell: the program's own quiet interval (12 s, after
# which a Virtual device's clock sleeps; a PulseAudio stream keeps running)
# shortened to this, and a GO this long after it.
QUIET_AFTER_MS = 1000
QUIET_PAST_S = 0.5
QUIET_GOS = 20
# Starts of the show, each with a GO as soon as it says it is ready.
START_GOS = 20
SINK = "qv_bench"
BEEP_FRAMES = RATE // 2
# Every beep sample lies in [0.1, 0.5]: a frame below this is silence.
HEARD = 0.05


def log(*words):
    print("show bench:", *words, file=sys.stderr, flush=True)


class Failure(Exception):
    pass


# --- the private sound server ---------------------------------------------------------------


class PrivateServer:
    """pulseaudio with a unix socket in a temp folder and one null sink."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        runtime = os.path.join(self.dir, "runtime")
        home = os.path.join(self.dir, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home)
        self.address = "unix:" + os.path.join(runtime, "native")
        self.env = {
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "PULSE_RUNTIME_PATH": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "PULSE_SERVER": self.address,
            "PATH": "/usr/bin:/bin",
        }
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        try:
            self.process = subprocess.Popen(
                # As a desktop's server runs: its I/O threads at real-time
                # priority (rtkit gives a user's server SCHED_RR 5; as root
                # it takes it itself), its main thread at nice -11.
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                 "--realtime=yes", "--high-priority=yes",
                 "--use-pid-file=false", "--disallow-module-loading=false", "--log-target=stderr",
                 "--load=module-native-protocol-unix auth-anonymous=1",
                 f"--load=module-null-sink sink_name={SINK} rate={RATE} format=float32le channels=2",
                 # As a desktop's default.pa loads it (PipeWire suspends an
                 # idle node alike): a sink whose every stream is corked or
                 # gone is suspended after 5 s, and its thread sleeps.
                 "--load=module-suspend-on-idle"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        except OSError as error:
            raise Failure(f"pulseaudio cannot start: {error}")
        for _ in range(400):
            if self.process.poll() is not None:
                break
            if os.path.exists(os.path.join(runtime, "native")) and self.pactl("info") is not None:
                return
            time.sleep(0.05)
        self.stop()
        raise Failure("the private pulseaudio did not answer: " + open(self.log.name).read()[-2000:])

    def pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    def spawn(self, argv, **kwargs):
        return subprocess.Popen(argv, env=self.env, **kwargs)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Recorder:
    """parec on the sink's monitor, written to a file by a thread that keeps
    reading, so the server never drops what it recorded."""

    def __init__(self, server, path):
        self.path = path
        # A fragment far longer than the show's buffer: the monitor must not
        # drive the sink's latency below what the show's stream asks.
        self.process = server.spawn(["parec", f"--device={SINK}.monitor", "--format=float32le",
                                     f"--rate={RATE}", "--channels=2", "--raw", "--latency-msec=50"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        # (monotonic time, bytes recorded) after each read.
        self.reads = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        with open(self.path, "wb") as out:
            while True:
                chunk = os.read(self.process.stdout.fileno(), 1 << 16)
                if not chunk:
                    return
                now = time.monotonic()
                out.write(chunk)
                total += len(chunk)
                self.reads.append((now, total))

    def frames(self):
        return self.reads[-1][1] // 8 if self.reads else 0

    def wait_frames(self, frames, limit=20.0):
        end = time.monotonic() + limit
        while self.frames() < frames and time.monotonic() < end:
            time.sleep(0.01)
        return self.frames() >= frames

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join()
        return np.fromfile(self.path, dtype="<f4").reshape(-1, 2)


# --- reference clicks through libpulse-simple ----------------------------------------------------


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


PA_STREAM_PLAYBACK = 1
PA_SAMPLE_FLOAT32LE = 5


# A reference click: one sample below anything a beep holds, so it is told
# apart from them and never taken for one.
CLICK = -0.9


class ReferenceStream:
    """A playback stream of our own through libpulse-simple, writing silence
    in 10 ms writes from a thread, and a click on request: the click is the
    last frame of a write, so its play time is the time the latency is asked
    plus the latency the server reports for the stream. It asks for 100 ms in
    all, more than the show's stream, so the sink's latency stays the show's."""

    CHUNK = RATE // 100

    def __init__(self, server):
        # libpulse reads its client files from these: the private ones, never the user's.
        os.environ.update({k: v for k, v in server.env.items() if k != "PATH"})
        lib = ctypes.CDLL("libpulse-simple.so.0")
        lib.pa_simple_new.restype = ctypes.c_void_p
        lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                      ctypes.c_char_p, ctypes.POINTER(SampleSpec), ctypes.c_void_p,
                                      ctypes.POINTER(BufferAttr), ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_get_latency.restype = ctypes.c_uint64
        lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_free.argtypes = [ctypes.c_void_p]
        self.lib = lib
        spec = SampleSpec(PA_SAMPLE_FLOAT32LE, RATE, 2)
        none = 0xFFFFFFFF
        attr = BufferAttr(none, RATE // 10 * 8, none, none, none)
        error = ctypes.c_int(0)
        self.stream = lib.pa_simple_new(server.address.encode(), b"qv-bench-reference", PA_STREAM_PLAYBACK,
                                        SINK.encode(), b"reference clicks", ctypes.byref(spec), None,
                                        ctypes.byref(attr), ctypes.byref(error))
        if not self.stream:
            raise Failure(f"the reference stream cannot open (error {error.value})")
        self.wanted = 0
        self.played = []  # monotonic play time of each click, in order
        self.failure = None
        self.stopping = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._write, daemon=True)
        self.thread.start()

    def _write(self):
        silence = bytes(self.CHUNK * 8)
        chunk = np.zeros((self.CHUNK, 2), dtype="<f4")
        chunk[-1] = CLICK
        click = chunk.tobytes()
        error = ctypes.c_int(0)
        while not self.stopping:
            clicking = len(self.played) < self.wanted
            if self.lib.pa_simple_write(self.stream, click if clicking else silence, len(silence),
                                        ctypes.byref(error)) < 0:
                self.failure = f"the reference stream failed (error {error.value})"
                break
            if clicking:
                # The latency is that of the moment it is asked, inside the call.
                before = time.monotonic()
                latency_us = self.lib.pa_simple_get_latency(self.stream, ctypes.byref(error))
                after = time.monotonic()
                with self.changed:
                    self.played.append((before + after) / 2 + latency_us / 1e6 - 1 / RATE)
                    self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def click(self):
        """Plays one click; its play time once the latency was asked."""
        with self.changed:
            self.wanted += 1
            want = self.wanted
            while len(self.played) < want and self.failure is None and self.thread.is_alive():
                self.changed.wait(1.0)
            if self.failure or len(self.played) < want:
                raise Failure(self.failure or "the reference stream stopped writing")
            return self.played[-1]

    def close(self):
        self.stopping = True
        self.thread.join()
        error = ctypes.c_int(0)
        self.lib.pa_simple_drain(self.stream, ctypes.byref(error))
        self.lib.pa_simple_free(self.stream)


def reference_clicks(server, count=8):
    """`count` clicks 200 ms apart on a fresh stream, once it has run 1.5 s
    (its latency and libpulse's clock settle): their play times."""
    stream = ReferenceStream(server)
    try:
        time.sleep(1.5)
        played = []
        for _ in range(count):
            played.append(stream.click())
            time.sleep(0.2)
        return played
    finally:
        stream.close()


def click_frames(left, played, origin):
    """The recorded frame of each click played at those times (in order),
    looked for within 20 ms of where the click before it puts it (the first:
    where `origin` does), then within 90 ms, less than half the clicks'
    spacing: a busy sink's timeline can jump further between two clicks.
    None where none was heard."""
    found = []
    for t in played:
        guess = int(round((t - origin) * RATE))
        frame = None
        for reach in (RATE // 50, RATE * 9 // 100):
            low = max(0, guess - reach)
            near = np.flatnonzero(left[low:guess + reach] < CLICK / 2)
            if near.size:
                # The one nearest the guess.
                frame = low + int(near[np.argmin(np.abs(near + low - guess))])
                break
        found.append(frame)
        if frame is not None:
            origin = t - frame / RATE
    return found


# --- inputs and the project ---------------------------------------------------------------------


def ffmpeg(out, expression, seconds, channels_layout="stereo"):
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                           "-i", f"aevalsrc={expression}:s={RATE}:c={channels_layout}:d={seconds}",
                           "-c:a", "pcm_f32le", out], capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"ffmpeg cannot make {out}: {done.stderr}")


def read_wav(path):
    """Interleaved float frames of `path`, decoded by ffmpeg."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2)


# A sweep from 500 Hz up: no stretch of it repeats another, so a heard stretch
# has one place in it.
BEEP = "0.3+0.2*sin(2*PI*(500*t+2000*t*t))"


def make_inputs(work):
    files = {name: os.path.join(work, name + ".wav")
             for name in ("beep", "left", "right", "many", "silence")}
    ffmpeg(files["beep"], f"{BEEP}|{BEEP}", 0.5)
    ffmpeg(files["left"], f"{BEEP}|0", 0.5)
    ffmpeg(files["right"], f"0|{BEEP}", 0.5)
    ffmpeg(files["many"], "0.01*sin(2*PI*440*t)|0.01*sin(2*PI*440*t)", 10)
    ffmpeg(files["silence"], "0|0", 14)
    return files


def audio_xml(track_id, path, trigger, frames):
    return (f'<audio name="{track_id}" id="{track_id}" trigger="{trigger}" delay="00:00:00" '
            f'marker="0" path="{path}" output="main" outputname="Main" volume="1" '
            'start="00:00:00" end="00:00:00" fadein="00:00:00" fadeout="00:00:00">'
            f'<sourceinfo channels="2" samplerate="{RATE}" bitdepth="32" codec="pcm_f32le" '
            f'frames="{frames}"/></audio>')


def cue_xml(cue_id, number, tracks):
    return (f'<cue name="{cue_id}" id="{cue_id}" number="{number}" loop="False" randomize="False" '
            'autostart="False" starttime="00:00:00" endtime="00:00:00" text="">'
            f'<tracks>{"".join(tracks)}</tracks></cue>')


# Cue positions in the list.
BEEP_CUE, PAIR_CUE, MANY_CUE = 0, 1, 2
CUES = 32
MANY_TRACKS = 32


def write_project(path, files):
    first, along = "AfterPreviousWithDelay", "WithPreviousWithDelay"
    cues = [cue_xml("beep", 1, [audio_xml("beep", files["beep"], first, BEEP_FRAMES)]),
            cue_xml("pair", 2, [audio_xml("left", files["left"], first, BEEP_FRAMES),
                                audio_xml("right", files["right"], along, BEEP_FRAMES)]),
            cue_xml("many", 3, [audio_xml(f"many-{i}", files["many"], first if i == 0 else along,
                                          10 * RATE) for i in range(MANY_TRACKS)])]
    cues += [cue_xml(f"more-{n}", n + 1, [audio_xml(f"more-{n}", files["beep"], first, BEEP_FRAMES)])
             for n in range(len(cues), CUES)]
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<project><settings defaultoutput="main"/>'
                '<tags/><outputs><output name="Main" id="main" type="PulseAudio" mix="Stereo" '
                f'offset="0" device="pulse:{SINK}" backup="" volume="1"/></outputs>'
                f'<cues>{"".join(cues)}</cues></project>\n')


# --- the show -------------------------------------------------------------------------------------


class Show:
    """qvtool show on the project, a client of the private server; its JSON
    lines kept with the time each was read."""

    def __init__(self, qvtool, project, server, work, buffer=BUFFER, options=()):
        env = dict(os.environ)
        env.update({k: v for k, v in server.env.items() if k != "PATH"})
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.stderr = open(os.path.join(work, "show.err"), "w")
        self.process = subprocess.Popen([qvtool, "show", project, "--buffer-size", str(buffer), *options], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                        text=True, bufsize=1)
        self.lines = []  # (time read, parsed line)
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if self.wait(lambda e: e.get("event") == "ready", limit=60) is None:
            raise Failure("qvtool show never became ready: " + self.printed())

    def wait_playing(self):
        """Waits until the output's frame clock moves on steadily: the null
        sink plays a new stream once the block it rendered ahead has passed."""
        moving = 0
        last = self.frames()
        for _ in range(100):
            time.sleep(0.2)
            now = self.frames()
            if last is None or now is None:
                raise Failure("the show's PulseAudio output did not open: " + self.printed())
            moving = moving + 1 if now - last >= RATE * 15 // 100 else 0
            last = now
            if moving == 3:
                return
        raise Failure("the show's output clock never moved: " + self.printed())

    def _read(self):
        for text in self.process.stdout:
            try:
                line = json.loads(text)
            except ValueError:
                line = {"event": "unparsed", "text": text}
            with self.changed:
                self.lines.append((time.monotonic(), line))
                self.changed.notify_all()
        with self.changed:
            self.lines.append((time.monotonic(), {"event": "exit"}))
            self.changed.notify_all()

    def send(self, command):
        """Writes one command line; the monotonic time just before."""
        now = time.monotonic()
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return now

    def wait(self, wanted, since=0.0, limit=30.0):
        """The first (time, line) read at or after `since` that `wanted` takes."""
        end = time.monotonic() + limit
        with self.changed:
            while True:
                for at, line in self.lines:
                    if at >= since and wanted(line):
                        return at, line
                    if line.get("event") == "exit":
                        return None
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def frames(self):
        since = self.send("frames")
        got = self.wait(lambda e: e.get("event") == "frames", since)
        outputs = got[1].get("outputs", {}) if got else {}
        return next(iter(outputs.values()), None)

    def printed(self, last=40):
        with self.changed:
            return "\n".join(json.dumps(line) for _, line in self.lines[-last:])

    def quit(self):
        try:
            self.send("quit")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()


def corked_inputs(server):
    """Playback streams the server holds corked."""
    return (server.pactl("list", "sink-inputs") or "").count("Corked: yes")


def cue_event(kind, cue):
    return lambda e: e.get("event") == kind and e.get("cue") == cue


def scheduled(cue):
    return lambda e: (e.get("event") == "log" and e.get("message") == "cue playback scheduled"
                      and e.get("fields", {}).get("cue") == cue)


# --- CPU from /proc --------------------------------------------------------------------------------


def threads(pid):
    """Thread "name (tid)" → (ns on a core, context switches, preemptions) so
    far: its time on a core as the scheduler counts it (/proc/…/schedstat, not
    the 10 ms ticks of /proc/…/stat), its wakeups (with preemptions) and the
    times it lost its core while it could still run."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            status = open(f"/proc/{pid}/task/{tid}/status").read()
            ns = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        n = sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", status, re.M))
        preempted = int(re.search(r"^nonvoluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
        counts[f"{name} ({tid})"] = (ns, n, preempted)
    return counts


def idle_share(pids, seconds):
    """Per pid, the share of one core its threads used over `seconds`; the
    first pid's threads: name → (share of a core, wakeups per second); and the
    last pid's: name → preemptions per second."""
    before = {pid: threads(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    after = {pid: threads(pid) for pid in pids}
    spent = time.monotonic() - start
    shares = []
    for pid in pids:
        used = sum(ns - before[pid].get(name, (0, 0, 0))[0] for name, (ns, _, _) in after[pid].items())
        shares.append(100.0 * used / 1e9 / spent)
    by_thread = {}
    for name, (ns, switches, _) in after[pids[0]].items():
        was_ns, was_switches, _ = before[pids[0]].get(name, (0, 0, 0))
        by_thread[name] = (100.0 * (ns - was_ns) / 1e9 / spent, (switches - was_switches) / spent)
    preempted = {}
    for name, (_, _, count) in after[pids[-1]].items():
        was = before[pids[-1]].get(name, (0, 0, 0))[2]
        preempted[name] = (count - was) / spent
    return shares, by_thread, preempted


def scheduling(pid):
    """How the process's threads are scheduled: "name policy[/priority]", each
    kind once (SCHED_OTHER with its nice value)."""
    policies = {0: "other", 1: "fifo", 2: "rr", 3: "batch", 5: "idle"}
    seen = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            fields = open(f"/proc/{pid}/task/{tid}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields after the name, from 0: nice is 16, rt_priority 37, policy 38.
        policy = policies.get(int(fields[38]), fields[38])
        how = f"{policy}/{fields[37]}" if policy in ("fifo", "rr") else f"{policy} nice {fields[16]}"
        if f"{name} {how}" not in seen:
            seen.append(f"{name} {how}")
    return ", ".join(seen)


# --- what the capture shows -----------------------------------------------------------------------


# The show ramps each track in and out over 256 frames against clicks; the
# probes that place a heard beep in the known one stay clear of them.
RAMP = 300
PROBE = 16


def beep_heard(channel, expected, start, within=2 * RATE):
    """The beep on `channel` beginning at or after frame `start`:
    "origin", the frame its sample 0 is placed on; "head", its samples missing
    before the first heard one; "inside", those missing inside it or at its
    end (silence put in, or samples left out). A ramp from gain 0 counts as
    heard. None when nothing loud came."""
    window = channel[start:start + within]
    loud = np.flatnonzero(window > HEARD)
    if loud.size == 0:
        return None
    first = start + int(loud[0])
    # The beep and up to 250 ms of silence put into it; the next sound comes
    # later than that.
    loud = np.flatnonzero(channel[first:first + BEEP_FRAMES + RATE // 4] > HEARD)
    last = first + int(loud[loud.size - 1])
    if last - first < 2 * RAMP + 2 * PROBE:
        return None
    windows = np.lib.stride_tricks.sliding_window_view(expected, PROBE)

    def origin_at(frame):
        error = np.max(np.abs(windows - channel[frame:frame + PROBE]), axis=1)
        best = int(np.argmin(error))
        return frame - best if error[best] < 1e-5 else None

    # A probe that meets a gap or a damaged stretch tries further in.
    origin = next((o for k in range(8) if (o := origin_at(first + RAMP + k * 1000)) is not None), None)
    end_origin = next((o for k in range(8) if (o := origin_at(last - RAMP - PROBE - k * 1000)) is not None),
                      None)
    if origin is None or end_origin is None:
        return None
    n = expected.size
    got = channel[origin:origin + n]
    if got.size < n:
        return None
    # Each sample's gain against the known one (all of which are >= 0.1).
    gain = got / expected
    silent = np.abs(got) <= 1e-7

    def missing(gains, zeros):
        count = int(np.argmin(zeros)) if not zeros.all() else zeros.size
        # A ramp starting from gain 0: its first frame is the ramp's.
        if 0 < count < zeros.size and gains[count] < 0.5:
            count -= 1
        return count

    head = missing(gain, silent)
    tail = missing(gain[::-1], silent[::-1])
    if origin == end_origin:
        middle = slice(head + RAMP, n - tail - RAMP)
        inside = int(np.count_nonzero(np.abs(got[middle] - expected[middle]) > 1e-6))
    else:
        # Silence put in delays the rest; samples left out bring it forward.
        inside = int(np.count_nonzero(channel[first:last + 1] <= HEARD)) + max(origin - end_origin, 0)
    return {"origin": origin, "first": origin + head, "head": head, "inside": inside + tail}


# --- the run ---------------------------------------------------------------------------------------


def median_max(values):
    return (statistics.median(values), max(values)) if values else (None, None)


def p90(values):
    return float(np.percentile(values, 90, method="higher")) if values else None


def measure(qvtool, gos, work):
    """Runs everything; the times and figures the recording is read with."""
    files = make_inputs(work)
    project = os.path.join(work, "bench.qvproject")
    write_project(project, files)

    server = PrivateServer(work)
    recorder = None
    show = None
    try:
        recorder = Recorder(server, os.path.join(work, "monitor.raw"))
        if not recorder.wait_frames(RATE // 10):
            raise Failure("the monitor recording never started")
        log("reference clicks")
        # Twice: a fresh server's first stream reports its latency worst.
        first_recorded = recorder.frames()
        clicks = reference_clicks(server) + reference_clicks(server)

        log("starting qvtool show")
        show = Show(qvtool, project, server, work, options=())
        show.wait_playing()
        sinks = server.pactl("list", "sinks") or ""
        found = re.search(r"Latency: (\d+) usec, configured (\d+) usec", sinks)
        sink_latency_ms = int(found.group(2)) / 1000 if found else None
        inputs = server.pactl("list", "sink-inputs") or ""
        buffers = re.search(r"Buffer Latency: (\d+) usec", inputs)
        stream_buffer_ms = int(buffers.group(1)) / 1000 if buffers else None

        log("idle, 32 cues loaded, 10 s")
        # The selected cue's preparation ahead settles, and the harness's
        # report loop, quick for 2 s after the last command, slows down.
        time.sleep(3.0)
        (ours_idle, server_beside_ours), wakeups, _ = idle_share([show.process.pid, server.process.pid], 10.0)
        scheduled_as = {"server": scheduling(server.process.pid), "show": scheduling(show.process.pid)}

        # A click in the gap after every beep places the recording's frames in
        # time near each GO, however the sink's timeline shifts over the run.
        reference = ReferenceStream(server)
        time.sleep(1.5)
        log(f"{gos} GOs of a 0.5 s beep, each beside a paplay of it")
        # What the show's stream was configured to hold in all, as the server
        # reports it: its own queue plus the sink's latency (with latency
        # adjustment the server splits the stream's tlength between the two).
        if stream_buffer_ms is None or sink_latency_ms is None:
            raise Failure("pactl did not report the show's stream or the sink: " + inputs + sinks)
        tlength_ms = stream_buffer_ms + sink_latency_ms
        beep_gos, peer_gos = [], []
        for _ in range(gos):
            sent = show.send(f"go {BEEP_CUE}")
            if show.wait(cue_event("cue_ended", "beep"), sent) is None:
                raise Failure("the beep cue never ended: " + show.printed())
            beep_gos.append(sent)
            clicks.append(reference.click())
            time.sleep(0.4)
            started = time.monotonic()
            subprocess.run(["paplay", f"--device={SINK}", f"--latency-msec={tlength_ms:.0f}", files["beep"]],
                           env=server.env, check=True)
            peer_gos.append(started)
            clicks.append(reference.click())
            time.sleep(0.4)

        log(f"{gos} GOs of two tracks on two channels")
        pair_gos = []
        for _ in range(gos):
            sent = show.send(f"go {PAIR_CUE}")
            if show.wait(cue_event("cue_ended", "pair"), sent) is None:
                raise Failure("the pair cue never ended: " + show.printed())
            pair_gos.append(sent)
            clicks.append(reference.click())
            time.sleep(0.4)
        reference.close()

        def many_gos(count, select):
            """GO to the scheduled line of the 32-track cue; its setup_ms."""
            walls, setups = [], []
            for n in range(count):
                show.send(f"select {select}")
                # The tick prepares the selected cue every 500 ms at most, its
                # tracks at once; a new selection's first round takes longest.
                time.sleep(3.0 if n == 0 else 1.5)
                sent = show.send(f"go {MANY_CUE}")
                got = show.wait(scheduled("many"), sent)
                if got is None:
                    raise Failure("the 32-track cue was never scheduled: " + show.printed())
                walls.append(got[0] - sent)
                setups.append(float(got[1]["fields"].get("setup_ms", "nan")))
                stopped = show.send(f"stop {MANY_CUE}")
                if show.wait(cue_event("cue_ended", "many"), stopped) is None:
                    raise Failure("the 32-track cue never stopped: " + show.printed())
            return walls, setups

        log(f"{gos} GOs of a 32-track cue kept prepared")
        prepared_walls, prepared_setups = many_gos(gos, MANY_CUE)
        log(f"{gos // 2} GOs of it while another cue is selected")
        cold_walls, cold_setups = many_gos(gos // 2, BEEP_CUE)

        show.quit()
        with open(os.path.join(work, "show.jsonl"), "w") as out:
            out.writelines(f"{at:.6f} {json.dumps(line)}\n" for at, line in show.lines)
        dropouts = [line.get("message") for _, line in show.lines
                    if line.get("event") == "notification" and "ropout" in line.get("message", "")]
        late = sum(1 for _, line in show.lines
                   if line.get("event") == "log" and "started late" in line.get("message", ""))
        show = None

        log(f"idle with --buffer-size {LARGE_BUFFER}, 10 s")
        show = Show(qvtool, project, server, work, buffer=LARGE_BUFFER, options=())
        show.wait_playing()
        time.sleep(3.0)
        (large_idle, server_beside_large), _, _ = idle_share([show.process.pid, server.process.pid], 10.0)
        show.quit()
        show = None

        log("idle peer: paplay of silence, 10 s")
        paplay = server.spawn(["paplay", f"--device={SINK}", files["silence"]])
        time.sleep(2.0)
        (peer_idle, server_beside_peer), _, _ = idle_share([paplay.pid, server.process.pid], 10.0)
        paplay.wait()

        # The sink's period sets most of the server's idle cost, and paplay of
        # silence asks for none: the sink then runs at the latency parec asks.
        # The same paplay with a latency whose quarter goes to the sink (pacat
        # keeps the rest queued) runs the sink at about our period. The
        # server's share swings with the machine's load by more than the
        # client beside it changes it, so the two take turns.
        same_sink = []
        for turn in range(IDLE_TURNS):
            log(f"idle turn {turn + 1} of {IDLE_TURNS}: paplay of silence at our sink's latency, then the show, "
                "10 s each")
            paplay = server.spawn(["paplay", f"--device={SINK}", f"--latency-msec={4 * sink_latency_ms:.0f}",
                                   files["silence"]])
            time.sleep(2.0)
            found = re.search(r"Latency: (\d+) usec, configured (\d+) usec", server.pactl("list", "sinks") or "")
            peer_sink_ms = int(found.group(2)) / 1000 if found else None
            (peer_same_idle, server_beside_peer_same), _, peer_preempted = idle_share(
                [paplay.pid, server.process.pid], 10.0)
            paplay.wait()
            show = Show(qvtool, project, server, work, options=())
            show.wait_playing()
            time.sleep(3.0)
            (_, server_beside_show), _, show_preempted = idle_share([show.process.pid, server.process.pid], 10.0)
            show.quit()
            show = None
            same_sink.append({"paplay": (peer_same_idle, server_beside_peer_same, peer_sink_ms, peer_preempted),
                              "ours": (server_beside_show, show_preempted)})

        def beep_go(show):
            """GOs the beep cue, then a reference click once it ended; when the GO was sent."""
            sent = show.send(f"go {BEEP_CUE}")
            if show.wait(cue_event("cue_ended", "beep"), sent) is None:
                raise Failure("the beep cue never ended: " + show.printed())
            clicks.append(reference.click())
            return sent

        log(f"{QUIET_GOS} GOs of a 0.5 s beep, each after a quiet spell")
        show = Show(qvtool, project, server, work, options=["--quiet-after", str(QUIET_AFTER_MS)])
        show.wait_playing()
        reference = ReferenceStream(server)
        time.sleep(1.5)
        quiet_gos, corked = [], 0
        for _ in range(QUIET_GOS):
            time.sleep(QUIET_AFTER_MS / 1000 + QUIET_PAST_S)
            corked = max(corked, corked_inputs(server))
            quiet_gos.append(beep_go(show))
        reference.close()
        show.quit()
        show = None

        log(f"{START_GOS} starts of qvtool show, each with a GO of the beep once it is ready")
        reference = ReferenceStream(server)
        time.sleep(1.5)
        start_gos, start_ready = [], []
        for _ in range(START_GOS):
            began = time.monotonic()
            show = Show(qvtool, project, server, work)
            start_ready.append(time.monotonic() - began)
            start_gos.append(beep_go(show))
            # The beep's end is heard a stream's queue after its cue ended:
            # a quit before that cuts it.
            time.sleep(0.2)
            show.quit()
            show = None
            time.sleep(0.3)
        reference.close()

        log("reference clicks again")
        clicks += reference_clicks(server)
        time.sleep(0.3)
        recorder.stop()
        recorder = None

        # The recorder on the sink's monitor costs the server at the sink's
        # period whatever the show does: these turns run without it, as a
        # show does, each past the program's own quiet interval.
        quiet_turns = []
        for turn in range(IDLE_TURNS):
            log(f"idle turn {turn + 1} of {IDLE_TURNS}: past the quiet interval, no recorder, 10 s")
            show = Show(qvtool, project, server, work)
            show.wait_playing()
            time.sleep(13.0)
            (running_idle, server_beside_running), quiet_wakeups, _ = idle_share(
                [show.process.pid, server.process.pid], 10.0)
            corked = max(corked, corked_inputs(server))
            show.quit()
            show = None
            quiet_turns.append({"running": (running_idle, server_beside_running)})
    finally:
        if show is not None:
            show.quit()
        if recorder is not None:
            recorder.stop()
        server.stop()
    return {
        "gos": gos, "first_recorded": first_recorded, "clicks": clicks, "beep_gos": beep_gos, "peer_gos": peer_gos,
        "pair_gos": pair_gos, "prepared_ms": [w * 1e3 for w in prepared_walls],
        "prepared_setup_ms": prepared_setups, "cold_ms": [w * 1e3 for w in cold_walls],
        "cold_setup_ms": cold_setups, "idle": (ours_idle, peer_idle, server_beside_ours, server_beside_peer),
        "idle_large": (large_idle, server_beside_large),
        "quiet_turns": quiet_turns, "quiet_wakeups": quiet_wakeups,
        "quiet_gos": quiet_gos, "corked": corked,
        "start_gos": start_gos, "start_ready": start_ready,
        "idle_same_sink": same_sink,
        "wakeups": wakeups, "scheduled_as": scheduled_as, "sink_latency_ms": sink_latency_ms, "stream_buffer_ms": stream_buffer_ms,
        "tlength_ms": tlength_ms, "dropouts": dropouts, "late": late,
    }


def recording_clock(left, clicks, first_recorded):
    """Places the recording in time by the reference clicks played at
    `clicks` (in order), the first recorded after frame `first_recorded`:
    origin_near(t), the monotonic time of the recording's frame 0 near time
    t; how many clicks lie within 0.5 ms of their neighbours' median; how
    many were placed; and how far the origin moved over the run, in ms."""
    # The first click is the first one recorded after the frames recorded
    # when it began; it places the others within 20 ms.
    after = np.flatnonzero(left[first_recorded:] < CLICK / 2)
    if after.size == 0:
        raise Failure("no reference click was recorded")
    rough = clicks[0] - (first_recorded + int(after[0])) / RATE
    placed = [(t, t - f / RATE) for t, f in zip(clicks, click_frames(left, clicks, rough)) if f is not None]
    if len(placed) < len(clicks) // 2:
        raise Failure(f"{len(placed)} of {len(clicks)} reference clicks were recorded")

    # T0 near a time: the median of the 7 clicks played nearest it. A click
    # whose latency was read off on a busy machine is outvoted.
    def origin_near(t):
        nearest = sorted(placed, key=lambda click: abs(click[0] - t))[:7]
        return statistics.median(o for _, o in nearest)

    # How well they agree: each click against its neighbours', and the drift
    # of T0 over the run.
    deviations = [abs(o - origin_near(t)) for t, o in placed]
    drift_ms = (max(origin_near(t) for t, _ in placed) - min(origin_near(t) for t, _ in placed)) * 1e3
    near = sum(1 for d in deviations if d <= 0.5e-3)
    return origin_near, near, len(placed), drift_ms


def analyse(work, measured):
    """Places every beep of the recording; `measured` with the figures added."""
    beep = read_wav(os.path.join(work, "beep.wav"))[:, 0].copy()
    capture = np.fromfile(os.path.join(work, "monitor.raw"), dtype="<f4").reshape(-1, 2)
    left = capture[:, 0]
    clicks = measured["clicks"]
    origin_near, near, placed, drift_ms = recording_clock(left, clicks, measured["first_recorded"])

    def frame_at(t):
        return max(0, int(round((t - origin_near(t)) * RATE)))

    def starts(sent_times, channel):
        """The beeps placed; and how many were too damaged to place."""
        found = []
        for sent in sent_times:
            heard = beep_heard(channel, beep, frame_at(sent))
            if heard is not None:
                found.append((sent, heard))
        return found, len(sent_times) - len(found)

    ours, ours_unplaced = starts(measured["beep_gos"], capture[:, 0])
    peers, peer_unplaced = starts(measured["peer_gos"], capture[:, 0])
    latency = lambda found: [(origin_near(sent) + h["first"] / RATE - sent) * 1e3 for sent, h in found]
    ours_ms, peer_ms = latency(ours), latency(peers)
    quiet, quiet_unplaced = starts(measured.get("quiet_gos", []), capture[:, 0])
    quiet_ms = latency(quiet)
    started, start_unplaced = starts(measured.get("start_gos", []), capture[:, 0])
    start_ms = latency(started)

    skews = []
    pair_lost = 0
    pair_unplaced = 0
    for sent in measured["pair_gos"]:
        a = beep_heard(capture[:, 0], beep, frame_at(sent))
        b = beep_heard(capture[:, 1], beep, frame_at(sent))
        if a is None or b is None:
            pair_unplaced += 1
            continue
        skews.append(b["origin"] - a["origin"])
        pair_lost += a["head"] + b["head"] + a["inside"] + b["inside"]

    return dict(measured, ours_ms=ours_ms, peer_ms=peer_ms, quiet_ms=quiet_ms, quiet_unplaced=quiet_unplaced,
                quiet_lost=[(h["head"], h["inside"]) for _, h in quiet],
                start_ms=start_ms, start_unplaced=start_unplaced,
                start_lost=[(h["head"], h["inside"]) for _, h in started],
                ours_lost=[(h["head"], h["inside"]) for _, h in ours],
                peer_lost=[(h["head"], h["inside"]) for _, h in peers],
                unplaced=(ours_unplaced, peer_unplaced, pair_unplaced),
                skews=skews, pair_lost=pair_lost, clicks_near=near, clicks=placed,
                clicks_sent=len(clicks), drift_ms=drift_ms)


def table(result, gos):
    rows, notes = [], []
    ours_med, ours_max = median_max(result["ours_ms"])
    peer_med, peer_max = median_max(result["peer_ms"])
    sink = result["sink_latency_ms"]
    goal = f"{12 + sink:.1f} ms" if sink is not None else "12 ms + the sink's latency"
    peer_is = f"paplay --latency-msec={result['tlength_ms']:.0f} of the beep, its start included"

    def ms(value):
        return "failed" if value is None else f"{value:.1f} ms"

    def ratio(a, b):
        return f"{a / b:.2f}" if a is not None and b else "-"

    # A GO's first frame waits behind what the stream keeps queued: its queue
    # in the server and the sink's latency, both as configured.
    stream_ms = result["tlength_ms"]
    rows.append((f"show GO to first sample, PulseAudio null sink, median of {len(result['ours_ms'])}",
                 ms(ours_med), ms(peer_med), ratio(ours_med, peer_med),
                 f"{peer_is} (goal <= {goal}: 12 ms + the sink's configured latency; ours less its "
                 f"stream's configured {stream_ms:.1f} ms = queue {result['stream_buffer_ms']:.1f} + sink "
                 f"{sink:.1f}: {ms(ours_med and ours_med - stream_ms)})"))
    rows.append(("  max", ms(ours_max), ms(peer_max), ratio(ours_max, peer_max),
                 f"the same (goal <= 2 x our median = {ms(ours_med and 2 * ours_med)})"))
    rows.append(("  p90", ms(p90(result["ours_ms"])), ms(p90(result["peer_ms"])),
                 ratio(p90(result["ours_ms"]), p90(result["peer_ms"])), "the same"))
    # A GO after a quiet spell, and the first one after a start, are as quick
    # as any other: nothing is woken or opened on their way.
    for key, what, peer_note in (
            ("start", "the first GO after qvtool show says it is ready", "its output opened before that"),
            ("quiet", f"the same GO after a quiet spell ({QUIET_AFTER_MS / 1000 + QUIET_PAST_S:.1f} s of "
                      f"silence, --quiet-after {QUIET_AFTER_MS})", "the stream kept running")):
        if f"{key}_ms" not in result or not result[f"{key}_ms"]:
            continue
        values = result[f"{key}_ms"]
        med, most = median_max(values)
        lost_head = sum(h for h, _ in result[f"{key}_lost"])
        lost_inside = sum(i for _, i in result[f"{key}_lost"])
        rows.append((f"  {what}, median of {len(values)}", ms(med), ms(ours_med), ratio(med, ours_med),
                     f"ours on a running stream, above (goal: as quick; {peer_note}; "
                     f"{lost_head} samples lost at the beeps' heads, {lost_inside} inside, "
                     f"{result[f'{key}_unplaced']} unplaced)"))
        rows.append(("    p90", ms(p90(values)), ms(p90(result["ours_ms"])),
                     ratio(p90(values), p90(result["ours_ms"])), "the same"))
        rows.append(("    max", ms(most), ms(ours_max), ratio(most, ours_max), "the same"))

    ours_unplaced, peer_unplaced, pair_unplaced = result["unplaced"]

    def lost(pairs, which, unplaced):
        values = [p[which] for p in pairs]
        text = f"{sum(values)} ({sum(1 for v in values if v)} beeps)"
        return text + (f" +{unplaced} unplaced" if unplaced else "")

    rows.append((f"  samples lost at the head of a 0.5 s beep, {gos} GOs",
                 lost(result["ours_lost"], 0, ours_unplaced), lost(result["peer_lost"], 0, peer_unplaced), "-",
                 "the same (goal 0; unplaced: too damaged to find in the known beep)"))
    rows.append(("  samples lost inside it or at its end", lost(result["ours_lost"], 1, ours_unplaced),
                 lost(result["peer_lost"], 1, peer_unplaced), "-", "the same (goal 0)"))
    skews = result["skews"]
    rows.append((f"skew between two tracks of one cue, {gos} GOs",
                 f"{max(abs(s) for s in skews)} frames" if skews else "failed", "-", "-",
                 f"no peer (most of {len(skews)}; {sum(1 for s in skews if s)} not 0; "
                 f"{result['pair_lost']} samples lost in its tracks"
                 + (f"; {pair_unplaced} GOs unplaced" if pair_unplaced else "") + "; goal 0 frames)"))
    med, most = median_max(result["prepared_ms"])
    setup, setup_most = median_max(result["prepared_setup_ms"])
    rows.append((f"GO to scheduled, 32-track cue kept prepared, median of {gos}", f"{med:.1f} ms", "-", "-",
                 f"no peer (goal <= 50 ms; setup_ms of its log line: median {setup:.0f}, max {setup_most:.0f})"))
    rows.append(("  max", f"{most:.1f} ms", "-", "-", "no peer"))
    med, most = median_max(result["cold_ms"])
    setup, setup_most = median_max(result["cold_setup_ms"])
    rows.append((f"  same GO, cue not prepared ahead, median of {len(result['cold_ms'])}", f"{med:.1f} ms",
                 "-", "-", f"no peer (max {most:.0f} ms; setup_ms median {setup:.0f}, max {setup_most:.0f})"))
    ours_idle, peer_idle, server_ours, server_peer = result["idle"]
    total_wakeups = sum(w for _, w in result["wakeups"].values())
    rows.append(("idle CPU, 32 cues loaded, nothing playing, 10 s", f"{ours_idle:.1f} %",
                 f"{peer_idle:.1f} %", f"{ours_idle / peer_idle:.2f}" if peer_idle else "-",
                 f"paplay of silence (ours {total_wakeups:.0f} wakeups/s)"))
    stream = [(share, rate) for name, (share, rate) in result["wakeups"].items()
              if name.startswith("pulse-output")]
    beside = ours_idle - sum(share for share, _ in stream)
    rows.append(("  beside the stream thread (pulse-output)", f"{beside:.2f} %", "-", "-",
                 f"goal <= 1 % of a core; the stream thread {sum(s for s, _ in stream):.2f} %, "
                 f"{sum(r for _, r in stream):.0f} wakeups/s"))
    rows.append(("  the sound server's share beside it", f"{server_ours:.1f} %", f"{server_peer:.1f} %",
                 f"{server_ours / server_peer:.2f}" if server_peer else "-",
                 "the same server beside paplay of silence (goal: near it)"))
    # Times kept by a run before the turns have one paplay reading instead.
    turns = [t for t in result.get("idle_same_sink", []) if isinstance(t, dict)]
    if turns:
        server_same_ours = statistics.median(t["ours"][0] for t in turns)
        server_same = statistics.median(t["paplay"][1] for t in turns)
        same_idle = statistics.median(t["paplay"][0] for t in turns)
        same_sink = turns[0]["paplay"][2]
        rows.append((f"  the same, paplay at the sink's latency ({same_sink or 0:.1f} ms; ours {sink:.1f} ms), "
                     f"median of {len(turns)} turns",
                     f"{server_same_ours:.1f} %", f"{server_same:.1f} %",
                     f"{server_same_ours / server_same:.2f}" if server_same else "-",
                     f"the server beside paplay --latency-msec={4 * sink:.0f} of silence, the two in turn "
                     f"(paplay itself {same_idle:.1f} %)"))
    if "quiet_turns" in result:
        turns_q = result["quiet_turns"]
        show_idle = statistics.median(t["running"][0] for t in turns_q)
        server_idle = statistics.median(t["running"][1] for t in turns_q)
        rows.append((f"idle CPU past the quiet interval, no recorder: the show, median of {len(turns_q)} turns",
                     f"{show_idle:.2f} %", "-", "-",
                     "no peer (goal <= 1 % of a core; its stream keeps running; turn by turn show + server: "
                     + "; ".join(f"{t['running'][0]:.2f} + {t['running'][1]:.2f} %" for t in turns_q)
                     + f"; streams the server held corked at any look: {result.get('corked', 0)})"))
        rows.append(("  the sound server's share beside it", f"{server_idle:.2f} %", "-", "-", "no peer"))
    large_idle, server_large = result["idle_large"]
    rows.append((f"  idle CPU, --buffer-size {LARGE_BUFFER}", f"{large_idle:.1f} %", f"{peer_idle:.1f} %",
                 f"{large_idle / peer_idle:.2f}" if peer_idle else "-", "paplay of silence"))
    rows.append(("  the sound server's share beside it", f"{server_large:.1f} %", f"{server_peer:.1f} %",
                 f"{server_large / server_peer:.2f}" if server_peer else "-", "the same server beside paplay of silence"))

    busiest = sorted(result["wakeups"].items(), key=lambda kv: -kv[1][1])[:6]
    notes.append("show rows: a private pulseaudio (its own temp runtime dir) with one null sink, "
                 f"48 kHz float stereo, recorded from its monitor by parec; qvtool show --buffer-size {BUFFER}, "
                 f"its stream's buffer latency (pactl) {result['stream_buffer_ms'] or 0:.1f} ms, "
                 f"the sink's configured latency {sink if sink is not None else 0:.1f} ms.")
    notes.append("  GO: the time qvtool's stdin gets the line; a sample's play time: the recorded frame "
                 "over 48000 plus T0, where T0 is placed by reference clicks written through "
                 "libpulse-simple (the time the stream's latency was asked + that latency, as the server "
                 "reports it), so the recorder's own delay is subtracted. A reference click follows each "
                 f"beep; T0 of a GO is "
                 f"the median of the 7 clicks nearest it: {result['clicks_near']} of {result['clicks']} "
                 f"clicks lie within 0.5 ms of their neighbours' median ({result['clicks_sent']} played), "
                 f"and T0 moved {result['drift_ms']:.1f} ms over the run.")
    notes.append("  lost samples: the recording against the beep's known samples (0.5 s, all in "
                 "[0.1, 0.5]); skew: a cue whose tracks play the beep on the left and on the right "
                 "channel, each placed by its first heard sample's index in the beep.")
    notes.append("  GO to scheduled: the GO's stdin line to the harness's \"cue playback scheduled\" log line "
                 "read back (its setup_ms: from the play's start in the show); the cue selected and left "
                 "1.5 s to be prepared ahead (select N; 3 s before the first GO), or another cue selected.")
    if "quiet_turns" in result:
        quiet_busiest = sorted(result["quiet_wakeups"].items(), key=lambda kv: -kv[1][1])[:6]
        notes.append("  past the quiet interval: a show at the program's own interval (12 s without sound or "
                     "command), 13 s after its stream began, after the recording ended (parec on the monitor "
                     "costs the server some 1-2 % at the sink's period); every thread of the show and of the "
                     "server from /proc/<pid>/task/<tid>/schedstat over 10 s; the show's busiest: "
                     + ", ".join(f"{name} {rate:.0f}/s {share:.2f} %" for name, (share, rate) in quiet_busiest)
                     + f". GOs after a quiet spell: a show with --quiet-after {QUIET_AFTER_MS}, each GO "
                     f"{QUIET_AFTER_MS / 1000 + QUIET_PAST_S:.1f} s after the beep before it ended. First GO "
                     "after a start: a fresh qvtool show each time, its GO sent as its \"ready\" line is read "
                     + (f"(ready {statistics.median(result['start_ready']):.1f} s after the start, median)"
                        if result.get("start_ready") else "")
                     + "; both timed as the GOs above.")
    notes.append("  idle: each thread's time on a core from /proc/<pid>/task/<tid>/schedstat over 10 s with "
                 "the output open; by thread (\"qvtool\" also runs the harness's own report loop, every "
                 "250 ms while idle), wakeups/s and share of a core: "
                 + ", ".join(f"{name} {rate:.0f}/s {share:.2f} %" for name, (share, rate) in busiest))

    def preemptions(counts):
        return ", ".join(f"{name.split(' (')[0]} {rate:.0f}/s" for name, rate in sorted(counts.items()))

    if turns:
        notes.append("  the server's share beside us / beside paplay at the same sink latency, turn by turn: "
                     + "; ".join(f"{t['ours'][0]:.1f} / {t['paplay'][1]:.1f} %" for t in turns)
                     + "; its threads preempted (lost their core while runnable) beside us: "
                     + "; ".join(preemptions(t["ours"][1]) for t in turns)
                     + "; beside paplay: " + "; ".join(preemptions(t["paplay"][3]) for t in turns))
    scheduled_as = result.get("scheduled_as")
    if scheduled_as:
        notes.append(f"  scheduling: the server (pulseaudio --realtime=yes --high-priority=yes) "
                     f"{scheduled_as['server']}; qvtool {scheduled_as['show']}")
    if result["dropouts"]:
        notes.append("  dropouts reported by the show: " + "; ".join(result["dropouts"][:5]))
    if result["late"]:
        notes.append(f"  \"track started late\" lines from the show: {result['late']}")
    return rows, notes


def main():
    # Line and read times are taken by threads: each gets the interpreter soon.
    sys.setswitchinterval(0.0005)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("qvtool")
    parser.add_argument("--gos", type=int, default=20)
    parser.add_argument("--work", help="keep the inputs, the recording and the times in this folder")
    parser.add_argument("--again", action="store_true",
                        help="only read the recording and the times kept in --work again")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qv-show-bench-")
    os.makedirs(work, exist_ok=True)
    times = os.path.join(work, "times.json")
    try:
        if args.again:
            measured = json.load(open(times))
        else:
            measured = measure(args.qvtool, args.gos, work)
            json.dump(measured, open(times, "w"))
        result = analyse(work, measured)
        rows, notes = table(result, measured["gos"])
        print(json.dumps({"rows": rows, "notes": notes, "failed": []}))
    except (Failure, OSError, subprocess.CalledProcessError) as error:
        log(f"failed: {error}; the inputs, the recording and the times are kept in {work}")
        print(json.dumps({"rows": [], "notes": [f"show rows failed: {error} (see {work})"],
                          "failed": ["show rows"]}))
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
