#!/usr/bin/env bash
# Builds the benchmarks (release preset), makes the shared 10-minute inputs
# once, runs each benchmark and its peer tool on the same input in the same
# run, and prints one table: task, ours, peer, ratio (ours/peer, lower is
# better). Figures are medians: of --benchmark_repetitions for ours, of
# repeated runs for the peers.
#
#   scripts/bench.sh                      # build/release, 3 repetitions
#   BENCH_BUILD_DIR=build/mine BENCH_REPETITIONS=5 scripts/bench.sh
#
# Inputs live in ${XDG_CACHE_HOME:-~/.cache}/quorvelle-bench and are reused;
# the JSON of every run and the benchmarks' own logs go to <build>/bench-results.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=${BENCH_BUILD_DIR:-build/release}
repetitions=${BENCH_REPETITIONS:-3}
results="$build_dir/bench-results"
started=$(date +%s)

targets=(qv_bench_fixtures_make qv_audio_file_bench qv_wma_bench qv_bounce_bench qv_mixer_bench
  qv_project_bench qv_eq_bench qv_ltc_bench qv_feeder_bench qv_waveform_bench)
cmake --preset release -B "$build_dir" >/dev/null
mkdir -p "$results"
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}" >"$results/build.log" ||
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
cmake --preset dev >/dev/null
cmake --build build/dev -j "$(nproc)" --target qv_remote_fixture >>"$results/build.log" ||
  { cat "$results/build.log"; exit 1; }
npm --prefix tests/page ci --no-audit --no-fund >/dev/null
export QV_REMOTE_FIXTURE=$PWD/build/dev/tests/remote/qv_remote_fixture

echo "bench: making the inputs (first run only) ..." >&2
"$build_dir/bench/qv_bench_fixtures_make" >"$results/fixtures.txt"
made=$(date +%s)

/usr/bin/python3 - "$build_dir/bench" "$results" "$repetitions" "$started" "$built" "$made" <<'PY'
import json
import os
import statistics
import subprocess
import sys
import time

bench_dir, results = sys.argv[1], sys.argv[2]
started, built, made = (int(t) for t in sys.argv[4:7])
# Google Benchmark reports medians only from two repetitions on.
repetitions = max(int(sys.argv[3]), 2)
peer_runs = repetitions
fixtures = dict(line.split(" ", 1) for line in open(f"{results}/fixtures.txt").read().splitlines())
log = open(f"{results}/bench.log", "w")
seconds_per_unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
failed = []


def ours(binary, name, runs=None):
    """Median aggregate of the benchmark called `name`, or of the one whose
    name starts with `name` when it ends in "/". With runs=1, the one run
    (for benchmarks that already average several iterations of their own)."""
    runs = runs or repetitions
    out = f"{results}/{binary}-{name.strip('/').replace('/', '-').replace(':', '')}.json"
    print(f"bench: {binary} {name}", file=sys.stderr, flush=True)
    pattern = f"^{name}" if name.endswith("/") else f"^{name}$"
    command = [f"{bench_dir}/{binary}", f"--benchmark_filter={pattern}",
               f"--benchmark_repetitions={runs}",
               "--benchmark_report_aggregates_only=true",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    if subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log).returncode != 0:
        return None
    for run in json.load(open(out))["benchmarks"]:
        named = run["run_name"] == name or (name.endswith("/") and run["run_name"].startswith(name))
        wanted = run.get("aggregate_name") == "median" if runs > 1 else run["run_type"] == "iteration"
        if wanted and named:
            if run.get("error_occurred"):
                return None
            run["seconds"] = run["real_time"] * seconds_per_unit[run["time_unit"]]
            return run
    return None


def peer(command):
    """Median wall time of the command, in seconds; None when it failed."""
    print(f"bench: peer {command[0]}", file=sys.stderr, flush=True)
    times = []
    for _ in range(peer_runs):
        start = time.perf_counter()
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        except OSError as error:
            print(f"{command[0]}: {error}", file=log, flush=True)
            return None
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            return None
    return statistics.median(times)


def ms(seconds):
    return "failed" if seconds is None else f"{seconds * 1e3:.0f} ms"


rows = []


def row(task, our_text, peer_text, ratio, against):
    rows.append((task, our_text, peer_text, ratio, against))


def compare(task, binary, name, peer_command, against):
    run = ours(binary, name)
    theirs = peer(peer_command)
    mine = run["seconds"] if run else None
    if mine is None or theirs is None:
        failed.append(task)
    ratio = f"{mine / theirs:.2f}" if mine is not None and theirs else "-"
    row(task, ms(mine), ms(theirs), ratio, against)


def ffmpeg_null(path, *filters):
    return ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path, *filters, "-f", "null", "-"]


compare("decode FLAC, 10 min", "qv_audio_file_bench", "BM_DecodeFlac/",
        ffmpeg_null(fixtures["flac"]), "ffmpeg -f null")
compare("decode MP3, 10 min", "qv_audio_file_bench", "BM_DecodeMp3/",
        ffmpeg_null(fixtures["mp3"]), "ffmpeg -f null")
compare("decode WMA v2, 10 min (file)", "qv_audio_file_bench", "BM_DecodeWma/",
        ffmpeg_null(fixtures["wma"]), "ffmpeg -f null")
compare("decode WMA v2, 10 min (decoder)", "qv_wma_bench", "BM_DecodeTenMinutesWmaV2/",
        ffmpeg_null(fixtures["wma"]), "ffmpeg -f null")
compare("resample 44.1->48 kHz, 10 min WAV", "qv_audio_file_bench", "BM_ConvertWav44To48/",
        ["sox", "-V1", fixtures["wav"], "-n", "rate", "-v", "48000"], "sox rate -v (goal: ratio <= 1.2)")
compare("analysis (R128, true peak), 10 min FLAC", "qv_audio_file_bench", "BM_AnalyzeFlac/",
        ffmpeg_null(fixtures["flac"], "-af", "ebur128=peak=true"), "ffmpeg ebur128=peak=true")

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
    run = ours("qv_waveform_bench", name)
    if run is None:
        failed.append(task)
    row(task, f"{run['seconds'] * 1e3:.3f} ms" if run else "failed", "-", "-", f"no peer ({goal})")

# The bounce benchmark times `flac -5` itself, on the bounce's own output;
# the like-for-like peer decodes the source, applies one gain and encodes.
bounce = ours("qv_bounce_bench", "BM_Bounce/")
flac = ours("qv_bounce_bench", "BM_FlacCommandLine/")
pipeline = peer(["bash", "-c", "set -o pipefail; ffmpeg -nostdin -hide_banner -v error -i \"$0\" "
                 "-af volume=-3dB -c:a pcm_s24le -f wav - | "
                 "flac -s -f -5 -b 4096 -o \"$1\" -",
                 fixtures["wav48"], f"{results}/bounce-pipeline.flac"])
if bounce is None or flac is None or pipeline is None:
    failed.append("bounce")
row("bounce 10 min 48 kHz to FLAC", ms(bounce and bounce["seconds"]), ms(pipeline),
    f"{bounce['seconds'] / pipeline:.2f}" if bounce and pipeline else "-",
    "ffmpeg -af volume | flac -5 -b 4096")
row("  same bounce, against the encoder alone", ms(bounce and bounce["seconds"]),
    ms(flac and flac["seconds"]),
    f"{bounce['seconds'] / flac['seconds']:.2f}" if bounce and flac else "-",
    "flac -5 -b 4096 (encode only)")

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

for task, name in (("project save, 2000 cues x 5 tracks", "BM_SaveLargeShow/"),
                   ("project load, 2000 cues x 5 tracks", "BM_LoadLargeShow/")):
    run = ours("qv_project_bench", name)
    if run is None:
        failed.append(task)
    row(task, ms(run and run["seconds"]), "-", "-",
        f"no peer ({run['file_mb']:.1f} MB file)" if run else "no peer")

# Three GOs of 64 converted tracks, averaged by the benchmark itself: one run is enough.
feeder = ours("qv_feeder_bench", "BM_GoFillsConvertedRings/", runs=1)
if feeder is None:
    failed.append("feeder")
row("feeder: GO of 64 converted tracks, all rings full", ms(feeder and feeder["seconds"]), "-", "-",
    f"no peer (goal <= 2000 ms; last ring prefilled at {feeder['prefilled_ms']:.0f} ms, goal <= 150 ms)"
    if feeder else "no peer")

# One 5-second run per decode-ahead; the count is the result.
for ahead_ms in (3000, 200):
    task = f"feeder: underruns, 32 converted tracks, 5 s, stress-ng on all cores, {ahead_ms} ms ahead"
    run = ours("qv_feeder_bench", f"BM_UnderrunsWithAllCoresBusy/decode_ahead_ms:{ahead_ms}/", runs=1)
    if run is None:
        failed.append(task)
    row(task, f"{run['underrun_episodes']:.0f} episodes" if run else "failed", "-", "-",
        "no peer (goal 0 at the default 3000 ms)" if ahead_ms == 3000 else "no peer")

for task, binary, name, counter in (
        ("EQ, 16 stages, per stereo frame", "qv_eq_bench", "BM_EqStereo16Stages", "time_per_frame"),
        ("EQ, 16 stages, per stereo frame, one pass", "qv_eq_bench", "BM_EqStereo16StagesOnePass",
         "time_per_frame"),
        ("LTC encoder, per sample", "qv_ltc_bench", "BM_LtcEncoderPerSample", "time_per_sample")):
    run = ours(binary, name)
    if run is None:
        failed.append(task)
    row(task, f"{run[counter] * 1e9:.1f} ns" if run else "failed", "-", "-", "no peer")

# In Chromium with its CPU slowed four times; the floor is JSON.parse of
# the same text in the same page.
task = "remote page: 2000 cues, one changed, message to page patched, CPU x4"
print("bench: remote page", file=sys.stderr, flush=True)
try:
    done = subprocess.run(["node", "bench/remote_page_bench.mjs", os.environ["QV_REMOTE_FIXTURE"]],
                          capture_output=True, text=True, timeout=900, check=True)
    print(done.stderr, file=log, flush=True)
    page = json.loads(done.stdout.strip().splitlines()[-1])
    for p in ("p50", "p99"):
        ours_ms, floor_ms = page[f"{p}_ms"], page[f"parse_{p}_ms"]
        row(f"{task}, {p}", f"{ours_ms:.1f} ms", f"{floor_ms:.1f} ms",
            f"{ours_ms / floor_ms:.2f}" if floor_ms > 0 else "-",
            "JSON.parse of the text" + (" (goal p99 < 16 ms)" if p == "p99" else ""))
except (subprocess.SubprocessError, OSError, ValueError, KeyError, IndexError) as error:
    print(f"remote page: {error}", file=log, flush=True)
    failed.append(task)

load = os.getloadavg()
print()
print(f"Quorvelle benchmarks: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
      f"{os.cpu_count()} CPUs, load average {load[0]:.1f}; medians of {repetitions} "
      f"(ours) and {peer_runs} (peers) runs")
header = ("task", "ours", "peer", "ratio", "peer is")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
for r in [header] + rows:
    print(f"{r[0]:<{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  {r[3]:>{widths[3]}}  {r[4]}")
print(f"ratio = ours / peer, lower is better; whole run {time.time() - started:.0f} s "
      f"(build {built - started} s, inputs {made - built} s, runs {time.time() - made:.0f} s)")
if failed:
    print(f"failed: {', '.join(failed)} (see {results}/bench.log)")
    sys.exit(1)
PY
