#!/usr/bin/env bash
# Runs `qvtool show` many times and quits it in the middle of a busy show:
# a cue of rate-converted tracks whose feeders underrun while CPU
# hogs run on every core, and an SQ console on loopback that accepts the
# show's connection and closes it again and again, so the show is
# reconnecting when `quit` comes. Prints the count of each exit status; any
# status but 0 (a crash, a hang killed after 30 s, a sanitizer report) is a
# failure, and the run's output is kept.
#
#   scripts/quit_soak.sh [RUNS] [QVTOOL]     # RUNS defaults to 500
#   QUIT_SOAK_HOGS=2 scripts/quit_soak.sh    # fewer CPU hogs than cores
set -euo pipefail

runs=${1:-500}
qvtool=${2:-build/dev/tools/qvtool}
[[ -x $qvtool ]] || { echo "no qvtool at $qvtool (build it first)" >&2; exit 2; }
qvtool=$(realpath "$qvtool")

work=$(mktemp -d)
hogs=()
console=
cleanup() {
  [[ -n $console ]] && kill "$console" 2>/dev/null || true
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data

# 44.1 kHz files on a 48 kHz output: every track goes through a converter.
ffmpeg -v error -f lavfi -i "sine=f=440:r=44100:d=20" -ac 2 -c:a pcm_s16le "$work/tone.wav"
frames=$((44100 * 20))

# The fake console: accepts, reads a little, closes (FIN), forever.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$port" <<'PY' &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
while True:
    conn, _ = server.accept()
    conn.settimeout(0.05)
    try:
        conn.recv(64)
    except OSError:
        pass
    conn.close()
PY
console=$!

python3 - "$work" "$frames" <<'PY'
import sys
work, frames = sys.argv[1], sys.argv[2]
tracks = "".join(
    f'<audio name="t{i}" id="t{i}" trigger="WithPreviousWithDelay" delay="00:00:00" marker="0" '
    f'path="{work}/tone.wav" output="main" outputname="Main" volume="0.03">'
    f'<sourceinfo channels="2" samplerate="44100" bitdepth="16" codec="pcm_s16le" '
    f'frames="{frames}" soundstart="00:00:00" soundend="00:00:20"/></audio>'
    for i in range(8))
open(f"{work}/soak.qvproject", "w").write(f'''<?xml version="1.0" encoding="utf-8"?>
<project>
  <settings defaultoutput="main"/>
  <tags/>
  <groups/>
  <outputs>
    <output name="Main" id="main" editable="True" type="Virtual" mix="Stereo" offset="0" device="virtual:soak" backup="" volume="1"/>
  </outputs>
  <control_devices>
    <control_device id="sq" name="SQ" type="AllenHeathSQ" ip="127.0.0.1" midi_transport="true"/>
  </control_devices>
  <timecodes/>
  <cues>
    <cue name="Busy" id="busy" number="1" loop="False" randomize="False" locked="False" autostart="False" starttime="00:00:00" endtime="00:00:00" text="" group="">
      <tracks>{tracks}</tracks>
    </cue>
  </cues>
</project>
''')
PY

for _ in $(seq "${QUIT_SOAK_HOGS:-$(nproc)}"); do
  (while :; do :; done) &
  hogs+=($!)
done

declare -A statuses=()
failed=0
for run in $(seq "$runs"); do
  wait_ms=$((RANDOM % 1500))
  status=0
  printf 'go 0\nwait %d\nstate\nquit\n' "$wait_ms" |
    timeout -s KILL 30 "$qvtool" show "$work/soak.qvproject" --wav-dir "$work/out" \
      --sq-port "$port" >"$work/run.log" 2>&1 || status=$?
  statuses[$status]=$((${statuses[$status]:-0} + 1))
  if ((status != 0)); then
    failed=$((failed + 1))
    cp "$work/run.log" "$work/failed-$run.log"
    echo "run $run: exit status $status (output kept in $work/failed-$run.log)" >&2
  fi
done

echo "runs: $runs"
for status in "${!statuses[@]}"; do echo "exit status $status: ${statuses[$status]}"; done
if ((failed > 0)); then
  echo "failed runs' output is in $work" >&2
  exit 1
fi
rm -rf "$work"
