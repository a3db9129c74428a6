#!/usr/bin/env bash
# Builds the benchmarks (release preset), makes the shared 10-minute inputs
# once, runs each benchmark and its peer tool on the same input in the same
# run, and prints one table: task, ours, peer, ratio (ours/peer, lower is
# better). Figures are medians: of --benchmark_repetitions for ours, of
# repeated runs for the peers.
#
#   scripts/bench.sh                      # build/release, 3 repetitions
#   BENCH_BUILD_DIR=build/mine BENCH_REPETITIONS=5 scripts/bench.sh
#   BENCH_ONLY='ui|log' BENCH_JOBS=3 scripts/bench.sh   # only the benchmarks
#                                                      # matching, built with 3 jobs
#
# Inputs live in ${XDG_CACHE_HOME:-~/.cache}/quorvelle-bench and are reused;
# the JSON of every run and the benchmarks' own logs go to <build>/bench-results.
# A row that could not be measured reads "failed" (a remote row's clients
# refused or dropped, a driver that crashed, hung past its time limit or
# printed JSON the table cannot read), never a figure; the other rows are
# still measured. Then the script lists the failed rows and why under the
# table, and exits 1. The table, with those lines, is always printed and also
# kept there as table.txt. The time limits are set in one place (LIMITS,
# below), well above what each driver takes on a busy two-core machine;
# BENCH_TIME_SCALE=2 doubles them all for a slower one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --bench

build_dir=${BENCH_BUILD_DIR:-build/release}
repetitions=${BENCH_REPETITIONS:-3}
results="$build_dir/bench-results"
started=$(date +%s)

targets=(qv_bench_fixtures_make qv_audio_file_bench qv_wma_bench qv_bounce_bench qv_mixer_bench
  qv_project_bench qv_eq_bench qv_ltc_bench qv_feeder_bench qv_waveform_bench qv_ui_core_bench
  qv_cue_text_bench qv_remote_server_bench qv_remote_wrk_server qv_bench_source_addresses qv_eq_window_bench qv_log_bench qv_space_key_bench
  qv_keystroke_render_bench qv_engine_messages_bench qv_ui_page_bench qv_sha256_file_bench
  qv_ui_list_bench qvtool qv_missing_files_bench quorvelle)
only=${BENCH_ONLY:-}
jobs=${BENCH_JOBS:-$(nproc)}
wanted=()
for target in "${targets[@]}"; do
  # wrk's target, and what spreads wrk's connections over many addresses,
  # come with the server benchmark.
  named=$target
  if [[ $target == qv_remote_wrk_server || $target == qv_bench_source_addresses ]]; then
    named=qv_remote_server_bench
  fi
  # qvtool serves the show rows on a private PulseAudio server.
  if [[ $target == qvtool ]]; then named=show_pulse_bench; fi
  # The desktop program serves its own CPU rows.
  if [[ $target == quorvelle ]]; then named="desktop_cpu_bench desktop_go_bench"; fi
  if [[ -z $only || $target == qv_bench_fixtures_make || $named =~ $only ]]; then wanted+=("$target"); fi
done
cmake --preset release -B "$build_dir" >/dev/null
mkdir -p "$results"
cmake --build "$build_dir" -j "$jobs" --target "${wanted[@]}" >"$results/build.log" ||
  { cat "$results/build.log"; exit 1; }
built=$(date +%s)

# The benchmarks must not touch the user's settings; only the fixture cache
# is shared between runs.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"

# The browser remote's page benchmark drives headless Chromium against the
# real server with its scripted engine, a test program of the dev build.
if [[ -z $only || remote_page_bench =~ $only ]]; then
  cmake --preset dev >/dev/null
  cmake --build build/dev -j "$jobs" --target qv_remote_fixture >>"$results/build.log" ||
    { cat "$results/build.log"; exit 1; }
  export QV_REMOTE_FIXTURE=$PWD/build/dev/tests/remote/qv_remote_fixture
fi

echo "bench: making the inputs (first run only) ..." >&2
"$build_dir/bench/qv_bench_fixtures_make" >"$results/fixtures.txt"
made=$(date +%s)

/usr/bin/python3 - "$build_dir/bench" "$results" "$repetitions" "$started" "$built" "$made" <<'PY'
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import traceback

bench_dir, results = sys.argv[1], sys.argv[2]
started, built, made = (int(t) for t in sys.argv[4:7])
# Google Benchmark reports medians only from two repetitions on.
repetitions = max(int(sys.argv[3]), 2)
peer_runs = repetitions
fixtures = dict(line.split(" ", 1) for line in open(f"{results}/fixtures.txt").read().splitlines() if " " in line)
log = open(f"{results}/bench.log", "w")
seconds_per_unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
failed = []
only = os.environ.get("BENCH_ONLY")
# The WebKitGTK benchmarks need a display and a session bus, as the page tests do.
display = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--",
           "env", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"]
runs_done = {}
# Why a benchmark failed, by (binary, name): its own error message, or how it ended.
errors = {}

# Time limits in seconds, each well above what its driver takes on a busy
# two-core machine, so that only a hung driver meets one: it is ended with
# everything it started, its rows read "failed" with the limit as why, and
# the run goes on. A Google Benchmark driver's limit is per repetition (one
# run of a filter holds `repetitions` of them), on top of START's.
START = 60  # xvfb-run's server, a session bus, the binary's own set-up
PER_REPETITION = {
    # A pass over 10 minutes of audio, 1-5 s.
    "qv_audio_file_bench": 120, "qv_wma_bench": 120,
    # 6.5 s of CPU at the lowest priority; on a loaded machine the bounce
    # once waited 462 s for a core.
    "qv_bounce_bench": 900,
    # Microbenchmarks, about a second a repetition, or fixed iteration
    # counts of a few ms each.
    "qv_mixer_bench": 120, "qv_project_bench": 120, "qv_eq_bench": 120, "qv_ltc_bench": 120,
    "qv_waveform_bench": 120, "qv_ui_core_bench": 120, "qv_log_bench": 120,
    "qv_engine_messages_bench": 120, "qv_keystroke_render_bench": 120, "qv_sha256_file_bench": 120,
    # 5 s under stress-ng on every core, GOs of 64 converted tracks.
    "qv_feeder_bench": 300,
    # 200 clients from 200 addresses with their connections' set-up.
    "qv_remote_server_bench": 300,
    # Makes and moves 2,000 files first.
    "qv_missing_files_bench": 300,
    # WebKitGTK or Chromium pages under Xvfb: start, load, then up to 60 s
    # of playing (the cue list's UI-thread CPU).
    "qv_cue_text_bench": 300, "qv_eq_window_bench": 300, "qv_space_key_bench": 300,
    "qv_ui_page_bench": 300, "qv_ui_list_bench": 300,
}
LIMITS = {
    # One run of a peer tool on the same 10-minute input, 1-10 s.
    "peer": 300,
    # ffmpeg | flac at the bounce's lowest priority.
    "bounce peer": 900,
    # numpy, scipy or json.dumps timing itself with timeit.
    "python peer": 300,
    # wrk's 10 s run; the wrk target's start, until it prints its port.
    "wrk": 120, "wrk target": 60,
    # bench/remote_clients_bench.py: 1,000 connections held, 32 curls, 3 s of guesses.
    "remote clients": 600,
    # bench/remote_page_bench.mjs: 200 rounds in Chromium slowed four times.
    "remote page": 900,
    # bench/show_pulse_bench.py: GOs, whole beeps and idle windows, a few minutes.
    "show": 1200,
    # bench/desktop_cpu_bench.py: two starts, 20 s of settling and 10 s windows.
    "desktop cpu": 600,
    # bench/desktop_go_bench.py: about 7 minutes of starts and quiet alone, and
    # the 32- and 1,000-cue shows' GOs.
    "desktop go": 2700,
}
time_scale = float(os.environ.get("BENCH_TIME_SCALE") or 1)


class Overran(subprocess.SubprocessError):
    """A command ended at its time limit."""


class Failed(Exception):
    """A driver's own account of why it failed."""


def process_tree(pid):
    """pid and every process below it, from /proc's parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        tree.append(todo.pop())
        todo += children.get(tree[-1], [])
    return tree


def end_tree(process):
    """Ends a process and everything it started, which may have sessions of
    their own (a browser does): TERM, then KILL what is left after 5 s."""
    tree = process_tree(process.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in tree:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        tree += process_tree(process.pid) if process.poll() is None else []


def run_within(command, limit, capture_output=False, check=False, **options):
    """subprocess.run under LIMITS[limit] seconds, or a Google Benchmark
    binary's limit for `limit` repetitions: a command still running then is
    ended with all it started, and raises Overran."""
    seconds = time_scale * (START + PER_REPETITION[limit[0]] * limit[1] if isinstance(limit, tuple)
                            else LIMITS[limit])
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    options.setdefault("stdin", subprocess.DEVNULL)
    process = subprocess.Popen(command, **options)
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        end_tree(process)
        try:
            process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            pass  # something that escaped still holds the pipes
        raise Overran(f"{os.path.basename(command[0])} did not end within its limit of {seconds:.0f} s") from None
    except BaseException:
        end_tree(process)
        raise
    if check and process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command, out, err)
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def ours(binary, name, runs=None, on_display=False):
    """Median aggregate of the benchmark called `name`, or of the one whose
    name starts with `name` when it ends in "/". With runs=1, the one run
    (for benchmarks that already average several iterations of their own).
    A benchmark read by several rows runs once."""
    runs = runs or repetitions
    if (binary, name, runs, on_display) not in runs_done:
        runs_done[binary, name, runs, on_display] = run_ours(binary, name, runs, on_display)
    return runs_done[binary, name, runs, on_display]


def run_ours(binary, name, runs, on_display):
    out = f"{results}/{binary}-{name.strip('/').replace('/', '-').replace(':', '')}.json"
    print(f"bench: {binary} {name}", file=sys.stderr, flush=True)
    pattern = f"^{name}" if name.endswith("/") else f"^{name}$"
    # Every repetition is kept in the JSON: the median leaves out a
    # repetition that failed, and one that failed fails the row.
    command = (display if on_display else []) + [f"{bench_dir}/{binary}", f"--benchmark_filter={pattern}",
               f"--benchmark_repetitions={runs}",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    try:
        code = run_within(command, (binary, runs), stdout=log, stderr=log).returncode
    except (OSError, subprocess.SubprocessError) as error:
        errors[binary, name] = str(error)
        return None
    if code != 0:
        errors[binary, name] = f"exited with {code}"
        return None
    found = None
    try:
        for result in json.load(open(out))["benchmarks"]:
            named = result["run_name"] == name or (name.endswith("/") and result["run_name"].startswith(name))
            if named and result.get("error_occurred"):
                errors[binary, name] = result.get("error_message") or "failed"
                return None
            wanted = result.get("aggregate_name") == "median" if runs > 1 else result["run_type"] == "iteration"
            if wanted and named and found is None:
                result["seconds"] = result["real_time"] * seconds_per_unit[result["time_unit"]]
                found = result
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        errors[binary, name] = f"its JSON could not be read: {unreadable(error)}"
        return None
    if found is None:
        errors[binary, name] = "its JSON holds no such run"
    return found


def unreadable(error):
    """Why a row builder failed, in a line."""
    if isinstance(error, KeyError):
        return f"no {error}"
    if isinstance(error, (Failed, OSError, subprocess.SubprocessError)):
        return str(error)
    return f"{type(error).__name__}: {error}"


def measured(measure, result, binary, name):
    """measure(result), or None when the run failed or lacks what measure
    reads; then errors says why."""
    if result is None:
        return None
    try:
        return measure(result)
    except (KeyError, TypeError, ValueError, ZeroDivisionError, AttributeError) as error:
        errors[binary, name] = f"its JSON could not be read: {unreadable(error)}"
        return None


def why(binary, name):
    """", failed: <why>" when the benchmark failed and said why."""
    return f"; failed: {errors[binary, name]}" if (binary, name) in errors else ""


def peer(command, limit="peer"):
    """Median wall time of the command, in seconds; None when it failed,
    and errors says why."""
    print(f"bench: peer {command[0]}", file=sys.stderr, flush=True)
    times = []
    for _ in range(peer_runs):
        start = time.perf_counter()
        try:
            done = run_within(command, limit, stdout=subprocess.DEVNULL, stderr=log)
        except (OSError, subprocess.SubprocessError) as error:
            print(f"{command[0]}: {error}", file=log, flush=True)
            errors["peer", os.path.basename(command[0])] = str(error)
            return None
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            errors["peer", os.path.basename(command[0])] = f"exited with {done.returncode}"
            return None
    return statistics.median(times)


def ms(seconds):
    return "failed" if seconds is None else f"{seconds * 1e3:.0f} ms"


def duration(seconds):
    """Three significant digits in the unit that suits the figure."""
    if seconds is None:
        return "failed"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


rows = []
# Printed under the table: how the drivers measured, and why one failed.
notes = []


def row(task, our_text, peer_text, ratio, against):
    rows.append(tuple(str(text) for text in (task, our_text, peer_text, ratio, against)))


def compare(task, binary, name, peer_command, against):
    run = ours(binary, name)
    theirs = peer(peer_command)
    mine = measured(seconds, run, binary, name)
    if mine is None or theirs is None:
        failed.append(task)
    ratio = f"{mine / theirs:.2f}" if mine is not None and theirs else "-"
    row(task, ms(mine), ms(theirs), ratio, against)


def seconds(run):
    return run["seconds"]


def against_floor(task, binary, name, floor_name, against, measure=seconds, on_display=False):
    """Ours against a floor or baseline benchmark of the same binary."""
    run = ours(binary, name, on_display=on_display)
    floor = ours(binary, floor_name, on_display=on_display)
    mine = measured(measure, run, binary, name)
    theirs = measured(measure, floor, binary, floor_name)
    if mine is None or theirs is None:
        failed.append(task)
    ratio = f"{mine / theirs:.2f}" if mine is not None and theirs else "-"
    row(task, duration(mine), duration(theirs), ratio, against)


def alone(task, binary, name, goal, measure=seconds, shown=duration, on_display=False, runs=None):
    """A benchmark without a peer; `goal` gives the peer column's text from
    the run (None when it failed)."""
    run = ours(binary, name, runs=runs, on_display=on_display)
    # A counter the run could not take fails the row as the run would.
    value = measured(measure, run, binary, name)
    goal_text = measured(goal, run, binary, name) if value is not None else None
    if goal_text is None:
        value = None
        failed.append(task)
        try:
            goal_text = goal(None)
        except (KeyError, TypeError):
            goal_text = "-"
    row(task, "failed" if value is None else shown(value), "-", "-", f"no peer ({goal_text})")


# wrk's connections come from as many loopback addresses as a venue's
# phones would: one each, from 127.0.1.1 on. wrk cannot choose its source
# address, so a preloaded library binds each connection to the next one.
WRK_CONNECTIONS = 50
WRK = ["wrk", "-t2", f"-c{WRK_CONNECTIONS}", "-d10s"]
WRK_TEXT = f"{' '.join(WRK[1:])} from {WRK_CONNECTIONS} addresses"


def wrk(url):
    """Requests per second of WRK against url, and None; or None and why it failed."""
    print(f"bench: wrk {url}", file=sys.stderr, flush=True)
    spread = f"{bench_dir}/libqv_bench_source_addresses.so"
    if not os.path.exists(spread):
        return None, f"{spread} is missing"
    env = dict(os.environ, LD_PRELOAD=spread, QV_SOURCE_ADDRESSES=f"127.0.1.1 {WRK_CONNECTIONS}")
    try:
        done = run_within(WRK + [url], "wrk", capture_output=True, text=True, env=env)
    except (OSError, subprocess.SubprocessError) as error:
        print(f"wrk: {error} (scripts/setup.sh --bench installs wrk)", file=log, flush=True)
        return None, f"wrk: {error}"
    print(done.stdout + done.stderr, file=log, flush=True)
    found = re.search(r"^Requests/sec:\s+([0-9.]+)", done.stdout, re.M)
    refused = re.search(r"^\s*(Non-2xx or 3xx responses: \d+|Socket errors: .*)$", done.stdout, re.M)
    if refused:
        return None, refused.group(1).strip()
    if done.returncode != 0 or not found:
        return None, f"wrk exited with {done.returncode}: {done.stderr.strip()[:200]}"
    return float(found.group(1)), None


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wrk_rows(results):
    """"/api/state" and a 1 MB asset from our server and from nginx-light
    (one process, sendfile on as Debian configures it) serving the same files."""
    import tempfile
    # nginx reads a relative -c under its -p prefix, so both are absolute.
    folder = os.path.abspath(tempfile.mkdtemp(dir=results))
    paths = (("/api/state", "200-cue snapshot, /api/state"), ("/asset.bin", "1 MB asset"))
    import select
    server = subprocess.Popen([f"{bench_dir}/qv_remote_wrk_server", folder], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=log, text=True)
    start_limit = LIMITS["wrk target"] * time_scale
    try:
        line = server.stdout.readline() if select.select([server.stdout], [], [], start_limit)[0] else ""
        port = int(line.split()[1]) if line.startswith("port ") else None
        ours_rps = {path: wrk(f"http://127.0.0.1:{port}{path}") if port
                    else (None, f"the server printed no port within {start_limit:.0f} s")
                    for path, _ in paths}
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=start_limit)
        except subprocess.TimeoutExpired:
            end_tree(server)

    nginx_port = free_port()
    conf = f"{folder}/nginx.conf"
    with open(conf, "w") as f:
        f.write(f"daemon off;\nmaster_process off;\npid {folder}/nginx.pid;\nerror_log stderr;\n"
                "events { worker_connections 1024; }\n"
                "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                "  default_type application/octet-stream;\n"
                f"  server {{\n    listen 127.0.0.1:{nginx_port};\n    root {folder};\n"
                f"    location = /api/state {{ default_type application/json; alias {folder}/state.json; }}\n"
                "  }\n}\n")
    nginx_rps = {}
    try:
        nginx = subprocess.Popen(["nginx", "-p", folder, "-e", "stderr", "-c", conf],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    except OSError as error:
        print(f"nginx: {error} (scripts/setup.sh --bench installs nginx-light)", file=log, flush=True)
        nginx_rps = {path: (None, f"nginx: {error}") for path, _ in paths}
        nginx = None
    if nginx is not None:
        import socket
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", nginx_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        try:
            nginx_rps = {path: wrk(f"http://127.0.0.1:{nginx_port}{path}") for path, _ in paths}
        finally:
            nginx.terminate()
            try:
                nginx.wait(timeout=start_limit)
            except subprocess.TimeoutExpired:
                end_tree(nginx)
    for path, what in paths:
        task = f"remote server: wrk {WRK_TEXT}, {what}"
        (mine, my_why), (theirs, their_why) = ours_rps[path], nginx_rps[path]
        if mine is None or theirs is None:
            failed.append(task)
        reasons = "".join(f"; {side} failed: {reason}" for side, reason in (("ours", my_why), ("nginx", their_why))
                          if reason)
        row(task, f"{mine:.0f} req/s" if mine else "failed", f"{theirs:.0f} req/s" if theirs else "failed",
            f"{theirs / mine:.2f}" if mine and theirs else "-",
            f"nginx-light, the same file (ratio of request times){reasons}")


def clients_rows():
    """What a greedy or guessing client costs the others
    (bench/remote_clients_bench.py): curl's answers from another address,
    and from the greedy one, while one address holds 1,000 idle or slow
    connections; wrong passwords compared in 3 s."""
    task = ("remote server: another address's request while one holds 1,000 idle or slow connections "
            "and reopens each closed, slowest of 16")
    own = "  the holding address's own fresh request while it holds them, slowest of 16"
    guessed = "remote server: wrong passwords compared in 3 s from one address"

    def slowest(answers):
        refused = sum(status != 200 for status, _ in answers)
        return duration(max(t for _, t in answers)) if not refused else f"{refused} refused"

    try:
        done = run_within(["/usr/bin/python3", "bench/remote_clients_bench.py",
                           f"{bench_dir}/qv_remote_wrk_server"], "remote clients", capture_output=True, text=True)
        print(done.stderr, file=log, flush=True)
        try:
            result = json.loads(done.stdout.splitlines()[-1])
        except (IndexError, ValueError):
            ended = done.stderr.strip().splitlines() or [f"exited with {done.returncode}"]
            raise Failed(ended[-1]) from None
        # Every text first: one the JSON cannot give fails all three rows.
        held, guesses = result["held"], result["guesses"]
        other = guesses["other_right"][0]
        texts = [(task, slowest(held["other"]), "no peer (goal <= 1 s)"),
                 (own, slowest(held["own"]), "no peer (goal <= 5 s)"),
                 (guessed, f"{guesses['answered'].get('401', 0)}",
                  f"no peer ({guesses['answered'].get('429', 0)} answered 429 unseen; "
                  f"another address's right password {other[0]} in {duration(other[1])})")]
    except (OSError, subprocess.SubprocessError, ValueError, KeyError, IndexError, TypeError,
            AttributeError) as error:
        print(f"remote clients: {error}", file=log, flush=True)
        for name, goal in ((task, "goal <= 1 s"), (own, "goal <= 5 s"), (guessed, "-")):
            failed.append(name)
            row(name, "failed", "-", "-", f"no peer ({goal}); failed: {unreadable(error)}")
        return
    for name, text, against in texts:
        row(name, text, "-", "-", against)


def selected(*binaries):
    """Whether BENCH_ONLY, when set, matches one of these benchmarks."""
    return only is None or any(re.search(only, binary) for binary in binaries)


def ffmpeg_null(path, *filters):
    return ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path, *filters, "-f", "null", "-"]


def block(name, *binaries):
    """Runs the block of rows it decorates at once, when BENCH_ONLY selects
    one of `binaries`. An exception in it (a run's JSON without a field the
    rows read, say) fails the block's remaining rows, with why; the other
    blocks still run and the table is still printed."""
    def run_block(rows_of):
        if not selected(*binaries):
            return
        start = len(rows)
        try:
            rows_of()
        except Exception as error:
            print(f"{name}:", file=log, flush=True)
            traceback.print_exc(file=log)
            task = name if len(rows) == start else f"{name}: the rest of its rows"
            failed.append(task)
            row(task, "failed", "-", "-", f"failed: {unreadable(error)}")
    return run_block


# Each block runs only when its benchmark was built: BENCH_ONLY builds only
# the benchmarks it matches.
@block("decoding", "qv_audio_file_bench")
def _():
    compare("decode FLAC, 10 min", "qv_audio_file_bench", "BM_DecodeFlac/",
            ffmpeg_null(fixtures["flac"]), "ffmpeg -f null")
    compare("decode MP3, 10 min", "qv_audio_file_bench", "BM_DecodeMp3/",
            ffmpeg_null(fixtures["mp3"]), "ffmpeg -f null")
    compare("decode WMA v2, 10 min (file)", "qv_audio_file_bench", "BM_DecodeWma/",
            ffmpeg_null(fixtures["wma"]), "ffmpeg -f null (goal: ratio <= 1.3)")
@block("WMA decoder", "qv_wma_bench")
def _():
    compare("decode WMA v2, 10 min (decoder)", "qv_wma_bench", "BM_DecodeTenMinutesWmaV2/",
            ffmpeg_null(fixtures["wma"]), "ffmpeg -f null (goal: ratio <= 1.3)")
@block("resampling and analysis", "qv_audio_file_bench")
def _():
    compare("resample 44.1->48 kHz, 10 min WAV", "qv_audio_file_bench", "BM_ConvertWav44To48/",
            ["sox", "-V1", fixtures["wav"], "-n", "rate", "-v", "48000"], "sox rate -v (goal: ratio <= 1.2)")
    compare("analysis (R128, true peak), 10 min FLAC", "qv_audio_file_bench", "BM_AnalyzeFlac/",
            ffmpeg_null(fixtures["flac"], "-af", "ebur128=peak=true"), "ffmpeg ebur128=peak=true")

@block("waveform", "qv_waveform_bench")
def _():
    # The waveform outline of the visible 1920 columns of a one-hour 48 kHz track
    # (168 750 peaks): numpy reduces the same slice and writes every number as a
    # shortest f32 (its process start included).
    outline_peer = (
        "import numpy as np\n"
        "p = np.random.default_rng(1).random(168750, dtype=np.float32)\n"
        "cols = 1920; n = p.size\n"
        "starts = (np.arange(cols) * n) // cols\n"
        "v = np.maximum.reduceat(p, starts)\n"
        "c = np.float32(70)\n"
        "top = c - np.maximum(c * v * np.float32(0.85), np.float32(0.5))\n"
        "text = ' '.join(np.format_float_positional(t, unique=True, trim='-') for t in top)\n")
    compare("waveform outline, 1 h 48 kHz, zoom 1, 1920 px", "qv_waveform_bench",
            "BM_PeakPath/hz:48000/zoom:1/width:1920", ["/usr/bin/python3", "-c", outline_peer],
            "numpy maximum.reduceat + shortest f32 text")
    for task, name, goal in (
            ("waveform outline, 1 h 48 kHz, zoom 32, 1920 px", "BM_PeakPath/hz:48000/zoom:32/width:1920",
             "goal <= 0.2 ms"),
            ("waveform scroll step: render, diff, patch JSON", "BM_ScrollRedraw/zoom:1", "goal <= 4 ms"),
            ("waveform point drag step, 200 points", "BM_PointDragStep", "goal well under 16 ms")):
        alone(task, "qv_waveform_bench", name, lambda run, goal=goal: goal,
              shown=lambda seconds: f"{seconds * 1e3:.3f} ms")

@block("bounce", "qv_bounce_bench")
def _():
    # The bounce benchmark times `flac -5` itself, on the bounce's own output;
    # the like-for-like peer decodes the source, applies one gain and encodes.
    # Both run at the bounce's own (lowest) priority.
    bounce = ours("qv_bounce_bench", "BM_Bounce/")
    flac = ours("qv_bounce_bench", "BM_FlacCommandLine/")
    pipeline = peer(["nice", "-n", "19", "bash", "-c", "set -o pipefail; ffmpeg -nostdin -hide_banner -v error -i \"$0\" "
                     "-af volume=-3dB -c:a pcm_s24le -f wav - | "
                     "flac -s -f -5 -b 4096 -o \"$1\" -",
                     fixtures["wav48"], f"{results}/bounce-pipeline.flac"], limit="bounce peer")
    if bounce is None or flac is None or pipeline is None:
        failed.append("bounce")
    row("bounce 10 min 48 kHz to FLAC", ms(bounce and bounce["seconds"]), ms(pipeline),
        f"{bounce['seconds'] / pipeline:.2f}" if bounce and pipeline else "-",
        "ffmpeg -af volume | flac -5 -b 4096 (goal: ratio <= 1.5)")
    row("  same bounce, against the encoder alone", ms(bounce and bounce["seconds"]),
        ms(flac and flac["seconds"]),
        f"{bounce['seconds'] / flac['seconds']:.2f}" if bounce and flac else "-",
        "flac -5 -b 4096 (encode only)")
    # Louder in the middle: measured first, then encoded at the reducing gain.
    reduced = ours("qv_bounce_bench", "BM_BounceWithReduction/")
    if reduced is None:
        failed.append("bounce with a reduction")
    row("  same track 12 dB louder in the middle, reduced", ms(reduced and reduced["seconds"]),
        ms(pipeline), f"{reduced['seconds'] / pipeline:.2f}" if reduced and pipeline else "-",
        "ffmpeg -af volume | flac -5 -b 4096 (render measured, then encoded)")

@block("mixer render", "qv_mixer_bench")
def _():
    # The render routine has no peer: its budget is the block's period.
    period_us = 1e6 * 512 / 48000
    for task, name in (("render 64 tracks, 16-stage EQ, 512 frames", "BM_Render/tracks:64/frames:512/load:2/"),
                       ("render 256 tracks, no EQ, 512 frames", "BM_Render/tracks:256/frames:512/load:0/")):
        render = ours("qv_mixer_bench", name)
        if render is None:
            failed.append(task)
            row(task, "failed", f"{period_us:.0f} us", "-", "block period")
            continue
        row(task, f"{render['seconds'] * 1e6:.0f} us", f"{period_us:.0f} us",
            f"{render['mean_block_pct'] / 100:.2f}", "block period (mean block)")
        row("  slowest block of that run", f"{render['worst_block_pct'] * period_us / 100:.0f} us",
            f"{period_us:.0f} us", f"{render['worst_block_pct'] / 100:.2f}", "block period (worst block)")
        row("  mean block in thread CPU time", f"{render['mean_block_cpu_pct'] * period_us / 100:.0f} us",
            f"{period_us:.0f} us", f"{render['mean_block_cpu_pct'] / 100:.2f}", "block period (CPU time)")

@block("project save and load", "qv_project_bench")
def _():
    for task, name in (("project save, 2000 cues x 5 tracks", "BM_SaveLargeShow/"),
                       ("project load, 2000 cues x 5 tracks", "BM_LoadLargeShow/")):
        run = ours("qv_project_bench", name)
        if run is None:
            failed.append(task)
        row(task, ms(run and run["seconds"]), "-", "-",
            f"no peer ({run['file_mb']:.1f} MB file)" if run else "no peer")

@block("feeder", "qv_feeder_bench")
def _():
    # Three GOs of 64 converted tracks, averaged by the benchmark itself: one run is enough.
    # The selected cue is kept prepared, so its GO only hands the tracks over;
    # a GO of any other cue prepares them first.
    for task, ahead, goal in (
            ("feeder: GO of 64 converted tracks, all rings full", 1,
             "goal <= 2000 ms; last ring prefilled at {:.0f} ms, goal <= 150 ms"),
            ("  same GO, cue not prepared ahead", 0, "last ring prefilled at {:.0f} ms")):
        feeder = ours("qv_feeder_bench", f"BM_GoFillsConvertedRings/prepared_ahead:{ahead}/", runs=1)
        if feeder is None:
            failed.append(task)
        row(task, ms(feeder and feeder["seconds"]), "-", "-",
            "no peer (" + goal.format(feeder["prefilled_ms"]) + ")" if feeder else "no peer")

    # One 5-second run per decode-ahead; the count is the result.
    for ahead_ms in (3000, 200):
        task = f"feeder: underruns, 32 converted tracks, 5 s, stress-ng on all cores, {ahead_ms} ms ahead"
        run = ours("qv_feeder_bench", f"BM_UnderrunsWithAllCoresBusy/decode_ahead_ms:{ahead_ms}/", runs=1)
        if run is None:
            failed.append(task)
        row(task, f"{run['underrun_episodes']:.0f} episodes" if run else "failed", "-", "-",
            "no peer (goal 0 at the default 3000 ms)" if ahead_ms == 3000 else "no peer")

@block("EQ and LTC", "qv_eq_bench", "qv_ltc_bench")
def _():
    for task, binary, name, counter in (
            ("EQ, 16 stages, per stereo frame", "qv_eq_bench", "BM_EqStereo16Stages", "time_per_frame"),
            ("EQ, 16 stages, per stereo frame, one pass", "qv_eq_bench", "BM_EqStereo16StagesOnePass",
             "time_per_frame"),
            ("LTC encoder, per sample", "qv_ltc_bench", "BM_LtcEncoderPerSample", "time_per_sample")):
        if not selected(binary):
            continue
        run = ours(binary, name)
        if run is None:
            failed.append(task)
        row(task, f"{run[counter] * 1e9:.1f} ns" if run else "failed", "-", "-", "no peer")

@block("remote page", "remote_page_bench")
def _():
    # In Chromium with its CPU slowed four times; the floor is JSON.parse of
    # the same text in the same page.
    task = "remote page: 2000 cues, one changed, message to page patched, CPU x4"
    print("bench: remote page", file=sys.stderr, flush=True)
    try:
        done = run_within(["node", "bench/remote_page_bench.mjs", os.environ["QV_REMOTE_FIXTURE"]],
                          "remote page", capture_output=True, text=True, check=True)
        print(done.stderr, file=log, flush=True)
        page = json.loads(done.stdout.strip().splitlines()[-1])
        texts = [(f"{task}, {p}", page[f"{p}_ms"], page[f"parse_{p}_ms"]) for p in ("p50", "p99")]
        for name, ours_ms, floor_ms in texts:
            row(name, f"{ours_ms:.1f} ms", f"{floor_ms:.1f} ms",
                f"{ours_ms / floor_ms:.2f}" if floor_ms > 0 else "-",
                "JSON.parse of the text" + (" (goal p99 < 16 ms)" if name.endswith("p99") else ""))
    except (subprocess.SubprocessError, OSError, ValueError, KeyError, IndexError, TypeError) as error:
        print(f"remote page: {error}", file=log, flush=True)
        notes.append(f"remote page failed: {unreadable(error)}")
        for p in ("p50", "p99"):
            failed.append(f"{task}, {p}")
            row(f"{task}, {p}", "failed", "failed", "-", f"JSON.parse of the text; failed: {unreadable(error)}")

# The UI core, headless: the keyed rows against every row reading the whole
# registry, the split device meters against one component drawing every bar.
@block("UI core", "qv_ui_core_bench")
def _():
    alone("UI core: 10-row scroll, 5000 cues, 80 rows", "qv_ui_core_bench", "Scroll10",
          lambda run: f"{run['ops_per_scroll']:.0f} ops per scroll" if run else "-")
    against_floor("UI core: 50 ms tick, 32 playing rows", "qv_ui_core_bench", "Tick/0", "Tick/1",
                  "rows reading the whole registry (goal <= 1 ms)")
    against_floor("meters: 8 devices x 32 channels, 10 % moving, per publish", "qv_ui_core_bench",
                  "Meters/0", "Meters/1", "one component for every bar (goal <= 0.3 ms)")

@block("cue text", "qv_cue_text_bench")
def _():
    for task, name, goal in (
            ("cue text sanitiser, 2000 characters from the toolbar", "BM_SanitiseToolbarText", ""),
            ("cue text sanitiser, 20 KB, per keystroke", "BM_SanitiseKeystroke20KB", " (goal < 1 ms)"),
            ("cue text sanitiser, 1 MB of hostile markup", "BM_SanitiseHostileMegabyte", "")):
        against_floor(task, "qv_cue_text_bench", name, name.replace("Sanitise", "GumboParse"),
                      "gumbo parse alone" + goal)
    # Each run refits the text 20 times; the time is the mean fit.
    alone("cue text fit in WebKitGTK, 2000 characters, bound 2000 px", "qv_cue_text_bench",
          "BM_CueTextFitInWebKitGtk/",
          lambda run: f"{run['layout_passes']:.1f} layout passes, most {run['most_passes']:.0f}, goal <= 11"
          if run else "goal <= 11 layout passes", on_display=True)

# 200 event-stream clients from 200 loopback addresses and 1000 actions a
# second. A run where a client was refused or dropped, or an action not
# answered 204, fails and says so.
@block("remote server", "qv_remote_server_bench")
def _():
    # The goals are set for the 200-cue show; the 1000-cue one is reported beside it.
    for cues, goal in ((200, "goal "), (1000, "reported, at 200 cues the goal is ")):
        fan_out = f"EventFanOut/{cues}/"
        ours("qv_remote_server_bench", fan_out)
        against_floor(f"remote server: {cues}-cue snapshot to 200 clients from 200 addresses, p99",
                      "qv_remote_server_bench", fan_out, f"BareFanOut/{cues}/",
                      f"bare Asio fan-out ({goal}<= 20 ms){why('qv_remote_server_bench', fan_out)}",
                      measure=lambda run: run["fanout_p99_ms"] / 1e3)
        alone("  action round trip under that load, p99", "qv_remote_server_bench", fan_out,
              lambda run, goal=goal: f"{goal}<= 5 ms; every action 204, no client refused or dropped"
              if run else f"{goal}<= 5 ms",
              measure=lambda run: run["action_p99_ms"] / 1e3)
    # The benchmark leaves its snapshot's text where Python's json.dumps can
    # write the same document again: the peer's time is one dumps and the
    # compare, in the interpreter (no process start).
    snapshot_file = f"{results}/unchanged-snapshot.json"
    os.environ["QV_BENCH_SNAPSHOT_OUT"] = snapshot_file
    task = "remote server: unchanged snapshot, 1000 cues"
    run = ours("qv_remote_server_bench", "UnchangedSnapshot")
    dumps = None
    if run is not None:
        print("bench: peer python3 json.dumps", file=sys.stderr, flush=True)
        done = run_within(["/usr/bin/python3", "-c",
                               "import json, statistics, sys, time\n"
                               "text = open(sys.argv[1], encoding='utf-8').read()\n"
                               "snapshot = json.loads(text)\n"
                               "times = []\n"
                               "for _ in range(100):\n"
                               "    start = time.perf_counter()\n"
                               "    same = json.dumps(snapshot, ensure_ascii=False, separators=(',', ':')) == text\n"
                               "    times.append(time.perf_counter() - start)\n"
                               "assert same\n"
                               "print(statistics.median(times))\n", snapshot_file],
                              "python peer", capture_output=True, text=True)
        print(done.stderr, file=log, flush=True)
        dumps = float(done.stdout) if done.returncode == 0 else None
    mine = measured(seconds, run, "qv_remote_server_bench", "UnchangedSnapshot")
    if mine is None or dumps is None:
        failed.append(task)
    row(task, duration(mine), duration(dumps), f"{mine / dumps:.2f}" if mine is not None and dumps else "-",
        "Python json.dumps of the same text, and the compare (goal <= 1 ms)")

    # wrk against our server and against nginx serving the same files, both on
    # 127.0.0.1, one 10 s run each; a request's time is 1 / requests per second.
    wrk_rows(results)
    clients_rows()

# The EQ window's peers: the analyser's pass in numpy and the editor's curves
# through scipy's sosfreqz, each timed in the interpreter.
ANALYSER_PEER = r'''
import statistics, sys, timeit
import numpy as np
sys.path.insert(0, "tests/playback")
import analyzer_reference as ref
f32 = np.float32
N, BANDS = ref.N, ref.BANDS
layout = ref.bands(48000)
i = np.arange(N, dtype=f32)
window = f32(0.5) - f32(0.5) * np.cos((i * f32(6.2831855)) * (f32(1) / f32(N)))
new = (0.1 * np.sin(2 * np.pi * 1000 * np.arange(N) / 48000)).astype(f32)
state = {side: (np.zeros(N, f32), np.full(BANDS, -90, f32)) for side in ("post", "pre")}
def tick(side):
    history, levels = state[side]
    history = np.concatenate([history[len(new):], new])
    mags = np.abs(np.fft.fft(history * window))
    for j, bins in enumerate(layout):
        peak = 0.0 if bins is None else float(np.max(mags[bins[0]:bins[1] + 1]))
        level = min(max(f32(20 * np.log10(max(peak / 1024, 1e-9))), f32(-90)), f32(0))
        a = f32(0.35) if level > levels[j] else f32(0.08)
        levels[j] = levels[j] + a * (level - levels[j])
    state[side] = (history, levels)
    return ref.path(levels)
def one_pass():
    tick("post")
    tick("pre")
print(statistics.median(timeit.repeat(one_pass, number=20, repeat=5)) / 20)
'''
CURVES_PEER = r'''
import statistics, sys, timeit
import numpy as np
from scipy import signal
sys.path.insert(0, "tests/dsp")
import eq_reference as ref
W, H, FS = 940.0, 380.0, 48000.0
kinds = ["LowCut", "LowShelf", "Peak", "Peak", "Notch", "Peak", "HighShelf", "HighCut"]
freqs = 20.0 * 1000.0 ** (np.arange(161) / 160)
xs = W * np.arange(161) / 160
def path(sos):
    _, h = signal.sosfreqz(sos, worN=freqs, fs=FS)
    ys = H / 2 - np.clip(20 * np.log10(np.abs(h)), -18, 18) * (H / 36)
    return "".join(("M" if i == 0 else "L") + f"{x:.1f} {y:.1f}" for i, (x, y) in enumerate(zip(xs, ys)))
def curves():
    bands = [ref.design(k, "LinkwitzRiley", 24, 40.0 * 2 ** i, 4.0, 1.0, FS) for i, k in enumerate(kinds)]
    return [path(np.vstack(bands))] + [path(b) for b in bands]
print(statistics.median(timeit.repeat(curves, number=20, repeat=5)) / 20)
'''


def timed_in_python(code):
    """Seconds per call that `code` prints, having timed itself with timeit
    (no process start); None when it failed."""
    print("bench: peer python3 timeit", file=sys.stderr, flush=True)
    try:
        done = run_within(["/usr/bin/python3", "-c", code], "python peer", capture_output=True, text=True)
        print(done.stderr, file=log, flush=True)
        return float(done.stdout) if done.returncode == 0 else None
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        errors["peer", "python3 timeit"] = unreadable(error)
        return None


def against_python(task, binary, name, code, against):
    run = ours(binary, name)
    theirs = timed_in_python(code)
    mine = run["seconds"] if run else None
    if mine is None or theirs is None:
        failed.append(task)
    row(task, duration(mine), duration(theirs), f"{mine / theirs:.2f}" if mine is not None and theirs else "-",
        against)


@block("EQ window", "qv_eq_window_bench")
def _():
    against_floor("EQ window: analyser pass, 2 ticks of 4096 samples", "qv_eq_window_bench",
                  "BM_AnalyserPass", "BM_BareFft4096", "bare 4096-point fftwf_execute (goal <= 1 ms)")
    against_python("  same pass", "qv_eq_window_bench", "BM_AnalyserPass", ANALYSER_PEER,
                   "numpy: the same window, FFT, band maxima, smoothing and path text (timeit)")
    against_python("EQ window: editor curves, 8 bands", "qv_eq_window_bench", "BM_EditorCurvesAtEightBands",
                   CURVES_PEER, "scipy design + sosfreqz over the same 161 points, path text (goal <= 0.5 ms)")
    # 200 steps of one drag in WebKitGTK while the track plays, against the
    # same page's bare echo through C++ and back; page clock on both sides.
    drag = "BM_EqDragStepInWebKitGtk/iterations:1/manual_time"
    echo = "BM_EchoInWebKitGtk/iterations:1/manual_time"
    for p, goal in (("p50", ""), ("p99", " (goal <= 16 ms)")):
        against_floor(f"EQ window: drag step to patched curve, 8 bands, track playing, {p}",
                      "qv_eq_window_bench", drag, echo, f"bare page-to-C++ echo and back, WebKitGTK{goal}",
                      measure=lambda run, p=p: run[f"{p}_ms"] / 1e3, on_display=True)
    # The analyser's areas hold their last outlines while a handle is dragged
    # and catch up at its end: nothing is drawn during the drag.
    alone("  analyser areas drawn during the drag", "qv_eq_window_bench", drag,
          lambda run: "held for the drag, goal 0/s", measure=lambda run: run.get("rta_per_s"),
          shown=lambda v: f"{v:.1f}/s", on_display=True)
    against_floor("  page mousemove to the store write, p50", "qv_eq_window_bench", drag, echo,
                  "the echo's arrival in C++", measure=lambda run: run["to_cpp_p50_ms"] / 1e3,
                  on_display=True)
    # The CPU a step costs the UI process (WebKit's UI side taking in the
    # page's repaints included) and the web process, which a busy machine
    # does not inflate as it does the latencies.
    for side, key in (("UI", "ui"), ("web", "web")):
        against_floor(f"  {side} process CPU per step", "qv_eq_window_bench", drag, echo,
                      "the same per echo", measure=lambda run, key=key: run[f"{key}_cpu_ms_per_step"] / 1e3,
                      on_display=True)
    # With compositing off, the web process paints each update into a fresh
    # shared buffer the size of the area it covers, so the pages it touches
    # per step follow that area; the machine's load does not move them.
    task = "  web process page faults per step"
    faults = [run.get("web_faults_per_step") if run else None
              for run in (ours("qv_eq_window_bench", drag, on_display=True),
                          ours("qv_eq_window_bench", echo, on_display=True))]
    if None in faults:
        failed.append(task)
    row(task, *("failed" if f is None else f"{f:.0f}" for f in faults),
        f"{faults[0] / faults[1]:.2f}" if None not in faults and faults[1] else "-",
        "the same per echo (4 KiB pages; they follow the repainted area)")
    # What the drag costs the page's painting: the gaps between its animation
    # frames while the steps run, against those while the echoes run.
    for p in ("p50", "p99"):
        against_floor(f"  page frame gap during the drag, {p}", "qv_eq_window_bench", drag, echo,
                      "the same page's frames during the echoes",
                      measure=lambda run, p=p: run[f"frame_{p}_ms"] / 1e3, on_display=True)

@block("log", "qv_log_bench")
def _():
    against_floor("log: INFO line with three fields, calling thread", "qv_log_bench",
                  "BM_AppLogInfoThreeFields/iterations:200000",
                  "BM_SpdlogAsyncInfoThreeFields/iterations:200000", "spdlog async logger to a file")
    against_floor("  same line with the queue full (dropped)", "qv_log_bench",
                  "BM_AppLogInfoQueueFull/iterations:200000",
                  "BM_SpdlogAsyncInfoThreeFields/iterations:200000", "spdlog async logger to a file")

@block("Space key", "qv_space_key_bench")
def _():
    against_floor("Space keydown in the page to GO, WebKitGTK", "qv_space_key_bench",
                  "BM_SpaceKeydownToGo/iterations:200", "BM_IdleRoundTrip",
                  "bare g_idle_add round trip (goal well under 10 ms)", on_display=True)

# 2000 cues and 10000 tracks; the baseline leaves out the title and the status bar's walk.
@block("keystroke render", "qv_keystroke_render_bench")
def _():
    for p, goal in (("p50", 16), ("p99", 50)):
        against_floor(f"cue name keystroke to render, 2000 cues, {p}", "qv_keystroke_render_bench",
                      "BM_KeystrokeToRender/iterations:300",
                      "BM_KeystrokeToRenderWithoutTitleAndWalk/iterations:300",
                      f"without title and walk (goal < {goal} ms)",
                      measure=lambda run, p=p: run[f"{p}_ms"] / 1e3)

@block("engine messages", "qv_engine_messages_bench")
def _():
    against_floor("engine messages: burst of 1000, render every 16 ms", "qv_engine_messages_bench",
                  "BM_EngineMessageBurst/manual_time", "BM_PostRoundTrip", "1000 bare posts")
    alone("  oldest message of the burst", "qv_engine_messages_bench", "BM_EngineMessageBurst/manual_time",
          lambda run: "goal <= 50 ms", measure=lambda run: run["oldest_ms"] / 1e3)

# The benchmark makes the moved tree and its path list first; the peers
# read the same tree.
@block("missing files", "qv_missing_files_bench")
def _():
    task = "missing files: 10 000 tracks on 2 000 moved files, one pick"
    run = ours("qv_missing_files_bench", "BM_FindMovedFiles")
    tree = os.path.join(os.environ["XDG_CACHE_HOME"], "quorvelle-bench", "missing-files")
    isfile = peer(["/usr/bin/python3", "-c",
                   "import os, sys\nfor p in open(sys.argv[1]).read().splitlines(): os.path.isfile(p)",
                   f"{tree}/paths.txt"])
    find = peer(["bash", "-c", "find \"$0\" -type f | wc -l", tree])
    mine = run["seconds"] if run else None
    if mine is None or isfile is None or find is None:
        failed.append(task)
    row(task, ms(mine), ms(isfile), f"{mine / isfile:.2f}" if mine and isfile else "-",
        "python3 os.path.isfile over 20 000 paths, start included (goal: ratio <= 2)")
    row("  same search, against find", ms(mine), ms(find), f"{mine / find:.2f}" if mine and find else "-",
        "find ROOT -type f | wc -l")
    for counter, text in (("first_dialog_ms", "  to the first dialog"), ("after_pick_ms", "  from the pick to the end")):
        row(text, f"{run[counter]:.0f} ms" if run else "failed", "-", "-", "no peer")

# Each run loads the page and measures 3 s of the fill loop's passes.
@block("page fill loop", "qv_ui_page_bench")
def _():
    for loops, installations in ((1, "1 installation"), (3, "3 installations")):
        alone(f"page fill loop's script time per pass, {installations}", "qv_ui_page_bench",
              f"BM_FillLoopsInWebKitGtk/{loops}/",
              lambda run: f"goal <= 1 ms; {run['passes']:.0f} passes in 3 s (at most 16), "
              f"{run['messages_per_mousemove']:.0f} messages per mousemove"
              if run else "goal <= 1 ms", on_display=True)
    # The same page in headless Chromium, timed by the browser's performance
    # trace instead of the page's own clock; its thread time beside it.
    for loops, installations in ((1, "1 installation"), (3, "3 installations")):
        alone(f"page fill loop's script time per pass, {installations}, Chromium trace",
              "qv_ui_page_bench", f"BM_FillLoopsInChromium/{loops}/",
              lambda run: f"goal <= 1 ms; {run['cpu_ms_per_pass'] * 1e3:.0f} us thread time, "
              f"{run['passes']:.0f} passes in 3 s, "
              f"{run['messages_per_mousemove']:.0f} messages per mousemove" if run else "goal <= 1 ms")

# The page's keydown through the bridge to the C++ handler, 400 keys a run,
# against the same message posted straight onto the bridge's channel.
@block("page keydown", "qv_ui_page_bench")
def _():
    for arg, load in ((0, "idle"), (1, "32 rows at 20 Hz + 120 Hz mouse moves")):
        for p, goal in (("p50", "goal < 1 ms above it"), ("p99", "goal < 5 ms")):
            against_floor(f"page keydown to C++ handler, {load}, {p}", "qv_ui_page_bench",
                          f"BM_KeydownToHandler/{arg}/iterations:1/manual_time",
                          f"BM_EchoToHandler/{arg}/iterations:1/manual_time",
                          f"postMessage echo through the same handler ({goal})",
                          measure=lambda run, p=p: run[f"{p}_ms"] / 1e3, on_display=True)

# The main window's cue list: headless render + diff, then WebKitGTK against
# the same rows as static HTML, and the UI thread's share of a core while
# 32 cues play for 60 s.
@block("cue list", "qv_ui_list_bench")
def _():
    for n in (500, 5000):
        alone(f"cue list mount, {n} cues, render + diff", "qv_ui_list_bench", f"Mount/{n}",
              lambda run: f"{run['elements']:.0f} elements, {run['patch_bytes'] / 1024:.0f} KiB of patch"
              if run else "-")
        alone(f"  10-row scroll, {n} cues", "qv_ui_list_bench", f"Scroll10/{n}",
              lambda run: f"{run['ops_per_scroll']:.0f} ops per scroll (10 rows made, 10 removed, 2 spacers)"
              if run else "-")
        alone(f"  50 ms tick, 32 playing, {n} cues", "qv_ui_list_bench", f"Tick/{n}",
              lambda run: f"{run['rows_per_tick']:.0f} rows, {run['bytes_per_tick']:.0f} bytes per tick"
              if run else "-")
        against_floor(f"  mount laid out in WebKitGTK, {n} cues", "qv_ui_list_bench",
                      f"WebKitMount/{n}/iterations:3/real_time", f"WebKitStatic/{n}/iterations:3/real_time",
                      "the same rows, all drawn, as static HTML", on_display=True)
    alone("cue list: UI-thread CPU, 32 cues playing for 60 s, WebKitGTK", "qv_ui_list_bench",
          "WebKitPlaying/60/iterations:1/manual_time",
          lambda run: f"{run['cpu_percent']:.1f} % of a core, goal < 10 %" if run else "goal < 10 %",
          on_display=True, runs=1)

@block("SHA-256", "qv_sha256_file_bench")
def _():
    against_floor("SHA-256 of a 200 MB file", "qv_sha256_file_bench", "BM_Sha256File/real_time",
                  "BM_Sha256sum/real_time", "sha256sum (goal: ratio <= 2)")


# Runs a driver that prints, as its last line, a JSON object of its rows,
# notes and failed rows, and takes them in. A driver that fails, outlasts
# LIMITS[limit] or prints no such line is logged as `what` and its row
# `task` fails with why; a row of its that is not five texts fails alone.
def driver_rows(command, limit, what, task):
    try:
        done = run_within(command, limit, capture_output=True, text=True)
        print(done.stderr, file=log, flush=True)
        lines = done.stdout.strip().splitlines()
        if not lines:
            ended = done.stderr.strip().splitlines()
            raise Failed(f"exited with {done.returncode} and printed no JSON" + (f": {ended[-1]}" if ended else ""))
        driven = json.loads(lines[-1])
        taken, said, their_failed = driven["rows"], driven["notes"], driven["failed"]
        if not all(isinstance(part, list) for part in (taken, said, their_failed)):
            raise Failed("its JSON's rows, notes and failed are not all lists")
    except (subprocess.SubprocessError, OSError, ValueError, KeyError, TypeError, Failed) as error:
        print(f"{what}: {error}", file=log, flush=True)
        notes.append(f"{what} failed: {unreadable(error)}")
        failed.append(task)
        row(task, "failed", "-", "-", f"failed: {unreadable(error)}")
        return
    for taken_row in taken:
        if isinstance(taken_row, list) and len(taken_row) == 5:
            row(*taken_row)
            continue
        fields = len(taken_row) if isinstance(taken_row, list) else 1
        name = taken_row[0] if fields and isinstance(taken_row, list) and isinstance(taken_row[0], str) else task
        failed.append(name)
        row(name, "failed", "-", "-", f"failed: {what} gave this row {fields} fields, not 5")
    notes.extend(str(note) for note in said)
    failed.extend(str(name) for name in their_failed)


# `qvtool show` through a private PulseAudio server's null sink, recorded
# from its monitor: GO to first sample, whole beeps, skew, GO to scheduled and
# idle cost. The driver prints its rows and how it measured them.
@block("show on a PulseAudio null sink", "show_pulse_bench")
def _():
    print("bench: qvtool show on a PulseAudio null sink", file=sys.stderr, flush=True)
    driver_rows(["/usr/bin/python3", "bench/show_pulse_bench.py",
                 os.path.join(os.path.dirname(bench_dir), "tools", "qvtool")],
                "show", "show rows", "qvtool show on a PulseAudio null sink")

# The desktop program and its WebKit processes under Xvfb on a private
# PulseAudio null sink: the tree's CPU and memory idle with a 32-cue show and
# with 8 tracks playing. The driver prints its rows and how it measured them.
@block("desktop CPU", "desktop_cpu_bench")
def _():
    print("bench: the desktop program's CPU and memory, idle and playing", file=sys.stderr, flush=True)
    driver_rows(display + ["/usr/bin/python3", "bench/desktop_cpu_bench.py",
                           os.path.join(os.path.dirname(bench_dir), "src", "app", "quorvelle")],
                "desktop cpu", "desktop rows", "desktop CPU rows")

# The Space key through the main window to the first sample heard on a
# private PulseAudio null sink, with a 32-cue show and with a 1,000-cue show
# while 50 cues play; that show's memory and CPU beside it; the first Space
# after each of 20 starts and 20 Spaces after 15 s of quiet (some 7 minutes).
@block("desktop Space key", "desktop_go_bench")
def _():
    print("bench: the desktop program's Space key to first sample", file=sys.stderr, flush=True)
    driver_rows(display + ["/usr/bin/python3", "bench/desktop_go_bench.py",
                           os.path.join(os.path.dirname(bench_dir), "src", "app", "quorvelle")],
                "desktop go", "desktop Space key rows", "desktop Space key rows")

load = os.getloadavg()
report = [f"Quorvelle benchmarks: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"{os.cpu_count()} CPUs, load average {load[0]:.1f}; medians of {repetitions} "
          f"(ours) and {peer_runs} (peers) runs"]
header = ("task", "ours", "peer", "ratio", "peer is")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
for r in [header] + rows:
    report.append(f"{r[0]:<{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  {r[3]:>{widths[3]}}  {r[4]}")
report.append(f"ratio = ours / peer, lower is better; whole run {time.time() - started:.0f} s "
              f"(build {built - started} s, inputs {made - built} s, runs {time.time() - made:.0f} s)")
report += notes
if failed:
    report.append(f"failed: {', '.join(failed)} (see {results}/bench.log)")
    report += [f"  {binary} {name}: {message}" for (binary, name), message in errors.items()]
# Kept beside the JSON and the logs: the failed rows and why outlive the terminal.
with open(f"{results}/table.txt", "w") as f:
    f.write("\n".join(report) + "\n")
print()
print("\n".join(report))
if failed:
    sys.exit(1)
PY
