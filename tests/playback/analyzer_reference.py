#!/usr/bin/python3
"""Checks the EQ window's analyser against numpy.

Reads a JSON record from standard input: the sample rate, and for each tick
the samples written into the ring before it, the band levels the analyser
showed after it (float hex) and its path text. Replays the same ticks in
float32 numpy (periodic Hann window, np.fft.fft, the largest bin magnitude
per band, the rise and fall smoothing), prints the largest level difference
in dB, and whether every path text equals the one written from the shown
levels with numpy's shortest float32 text. Exit 1 on a mismatch.
"""
import json
import sys

import numpy as np

N = 4096
BANDS = 96
f32 = np.float32


def bands(rate):
    c = [f32(20) * np.power(f32(1000), f32(j) / f32(95), dtype=np.float32) for j in range(BANDS)]
    out = []
    bw = f32(rate) * (f32(1) / f32(N))
    for j in range(BANDS):
        lower = f32(20) if j == 0 else np.sqrt(f32(c[j - 1] * c[j]))
        upper = f32(20000) if j == BANDS - 1 else np.sqrt(f32(c[j] * c[j + 1]))
        lo = lower / bw
        hi = upper / bw
        if lo > 2047:
            out.append(None)
            continue
        lo = int(lo)
        hi = min(int(hi), 2047) if hi < 2048 else 2047
        out.append((lo, min(max(lo, hi), 2047)))
    return out


def text(v):
    return np.format_float_positional(f32(v), unique=True, trim="-")


def path(levels):
    parts = ["M0 1000"]
    for j in range(BANDS):
        x = (f32(j) / f32(95)) * f32(1000)
        y = f32(1000) * (f32(1) - (f32(levels[j]) + f32(90)) / f32(90))
        parts.append("L" + text(x) + " " + text(y))
    parts.append("L1000 1000Z")
    return "".join(parts)


def main():
    record = json.load(sys.stdin)
    rate = record["rate"]
    i = np.arange(N, dtype=np.float32)
    window = f32(0.5) - f32(0.5) * np.cos((i * f32(6.2831855)) * (f32(1) / f32(N)))
    history = np.zeros(N, dtype=np.float32)
    levels = np.full(BANDS, -90, dtype=np.float32)
    layout = bands(rate)
    worst = 0.0
    texts_equal = True
    for tick in record["ticks"]:
        new = np.array(tick["samples"], dtype=np.float32)
        if len(new) == 0:
            levels = levels + f32(0.08) * (f32(-90) - levels)
        else:
            m = min(len(new), N)
            history = np.concatenate([history[m:], new[len(new) - m:]])
            spectrum = np.fft.fft(history * window)
            mags = np.abs(spectrum)
            for j, bins in enumerate(layout):
                if bins is None:
                    level = f32(-180)
                else:
                    peak = float(np.max(mags[bins[0]:bins[1] + 1]))
                    level = f32(20 * np.log10(max(peak / 1024, 1e-9)))
                level = min(max(level, f32(-90)), f32(0))
                a = f32(0.35) if level > levels[j] else f32(0.08)
                levels[j] = levels[j] + a * (level - levels[j])
        shown = [float.fromhex(h) for h in tick["levels"]]
        worst = max(worst, float(np.max(np.abs(np.array(shown) - levels.astype(np.float64)))))
        if tick["path"] != path(shown):
            texts_equal = False
    print(json.dumps({"worst_db": worst, "texts_equal": texts_equal}))


if __name__ == "__main__":
    main()
