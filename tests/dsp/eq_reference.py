#!/usr/bin/python3
"""Writes eq_reference.inc: independent EQ designs for the C++ tests.

Cuts come from scipy.signal.butter (bilinear transform, prewarped at the
corner); Linkwitz-Riley is two such filters in series. Peaks, shelves, notch
and tilt are the Audio EQ Cookbook formulas, written out here in float64.
Each case names the band as the user set it and the values the design must
use after limiting, so the limits are checked against numbers typed in here.

Run: /usr/bin/python3 tests/dsp/eq_reference.py > tests/dsp/eq_reference.inc

With --curves it answers the EQ editor's curve test instead: standard input
holds the frequencies on the first line, then one band per line ("kind cut
slope freq gain q", designed at 48 kHz within the design's limits, then "|"
and the stages the C++ design made, five coefficients each); for each band
it prints two lines of dB at those frequencies: the response of this
script's design, then sosfreqz over the C++ stages.
"""
import math
import sys

import numpy as np
from scipy import signal

# (kind, cut, slope, freq, gain, q, rate, design freq, design gain, design q)
CASES = [
    ("Peak", "Butterworth", 12, 1000, 6, 1, 48000, 1000, 6, 1),
    ("Peak", "Butterworth", 12, 100, -12, 4, 44100, 100, -12, 4),
    ("Peak", "Butterworth", 12, 1000, 0, 1, 48000, 1000, 0, 1),
    ("Peak", "Butterworth", 12, 1000, 30, 1, 48000, 1000, 24, 1),
    ("Peak", "Butterworth", 12, 1000, -30, 1, 48000, 1000, -24, 1),
    ("Peak", "Butterworth", 12, 2000, 6, 0.05, 48000, 2000, 6, 0.1),
    ("Peak", "Butterworth", 12, 2000, 6, 20, 48000, 2000, 6, 10),
    ("Peak", "Butterworth", 12, 10, 6, 1, 48000, 20, 6, 1),
    ("Peak", "Butterworth", 12, 30000, 6, 1, 48000, 20000, 6, 1),
    ("Peak", "Butterworth", 12, 30000, 6, 1, 32000, 14400, 6, 1),
    ("LowShelf", "Butterworth", 12, 200, 6, 0.707, 48000, 200, 6, 0.707),
    ("LowShelf", "Butterworth", 12, 80, -9, 1.5, 44100, 80, -9, 1.5),
    ("HighShelf", "Butterworth", 12, 8000, -9, 0.5, 48000, 8000, -9, 0.5),
    ("HighShelf", "Butterworth", 12, 5000, 12, 0.707, 44100, 5000, 12, 0.707),
    ("Notch", "Butterworth", 12, 3000, 18, 2, 48000, 3000, 0, 2),
    ("Tilt", "Butterworth", 12, 1000, 6, 7, 48000, 1000, 6, 0),
    ("Tilt", "Butterworth", 6, 1000, -4, 1, 48000, 1000, -4, 0),
    ("Tilt", "Butterworth", 18, 500, 3, 1, 44100, 500, 3, 0),
    ("Tilt", "Butterworth", 24, 2000, 5, 1, 48000, 2000, 5, 0),
    ("LowCut", "Butterworth", 0, 100, 0, 1, 48000, 100, 0, 1),
    ("LowCut", "Butterworth", 6, 100, 0, 1, 48000, 100, 0, 1),
    ("LowCut", "Butterworth", 12, 100, 0, 1, 48000, 100, 0, 1),
    ("LowCut", "Butterworth", 18, 150, 0, 1, 44100, 150, 0, 1),
    ("LowCut", "Butterworth", 24, 80, 0, 1, 48000, 80, 0, 1),
    ("LowCut", "Butterworth", 36, 80, 0, 1, 48000, 80, 0, 1),
    ("HighCut", "Butterworth", 12, 5000, 0, 1, 48000, 5000, 0, 1),
    ("HighCut", "Butterworth", 9, 5000, 0, 1, 48000, 5000, 0, 1),
    ("HighCut", "Butterworth", 24, 12000, 0, 1, 44100, 12000, 0, 1),
    ("LowCut", "LinkwitzRiley", 0, 200, 0, 1, 48000, 200, 0, 1),
    ("LowCut", "LinkwitzRiley", 12, 200, 0, 1, 48000, 200, 0, 1),
    ("LowCut", "LinkwitzRiley", 18, 200, 0, 1, 48000, 200, 0, 1),
    ("LowCut", "LinkwitzRiley", 24, 200, 0, 1, 44100, 200, 0, 1),
    ("HighCut", "LinkwitzRiley", 24, 3000, 0, 1, 48000, 3000, 0, 1),
    ("HighCut", "LinkwitzRiley", 48, 3000, 0, 1, 48000, 3000, 0, 1),
]

TILT_DIVISOR = {6: 1.0, 18: 2.0, 24: 2.82}


def cookbook(kind, f, gain, fs, alpha):
    w = 2 * math.pi * f / fs
    c = math.cos(w)
    a = 10 ** (gain / 40)
    if kind == "Peak":
        b = [1 + alpha * a, -2 * c, 1 - alpha * a]
        den = [1 + alpha / a, -2 * c, 1 - alpha / a]
    elif kind == "Notch":
        b = [1, -2 * c, 1]
        den = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "LowShelf":
        r = 2 * math.sqrt(a) * alpha
        b = [a * ((a + 1) - (a - 1) * c + r), 2 * a * ((a - 1) - (a + 1) * c),
             a * ((a + 1) - (a - 1) * c - r)]
        den = [(a + 1) + (a - 1) * c + r, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - r]
    else:  # HighShelf
        r = 2 * math.sqrt(a) * alpha
        b = [a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c),
             a * ((a + 1) + (a - 1) * c - r)]
        den = [(a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - r]
    return [b[0] / den[0], b[1] / den[0], b[2] / den[0], 1.0, den[1] / den[0], den[2] / den[0]]


def design(kind, cut, slope, f, gain, q, fs):
    """Rows of [b0, b1, b2, 1, a1, a2] in the order the stages run."""
    w = 2 * math.pi * f / fs
    if kind in ("Peak", "Notch", "LowShelf", "HighShelf"):
        return np.array([cookbook(kind, f, gain, fs, math.sin(w) / (2 * q))])
    if kind == "Tilt":
        alpha = math.sin(w) / TILT_DIVISOR.get(slope, 1.414)
        return np.array([cookbook("LowShelf", f, -gain, fs, alpha),
                         cookbook("HighShelf", f, gain, fs, alpha)])
    order = 1 if slope < 6 else min(slope // 6, 4)
    btype = "highpass" if kind == "LowCut" else "lowpass"
    if cut == "Butterworth":
        return signal.butter(order, f, btype=btype, fs=fs, output="sos")
    half = signal.butter(max(order // 2, 1), f, btype=btype, fs=fs, output="sos")
    return np.vstack([half, half])


def magnitude_db(sos, f, fs):
    _, h = signal.sosfreqz(sos, worN=[f], fs=fs)
    return 20 * math.log10(abs(h[0]))


def main():
    print("// Written by tests/dsp/eq_reference.py; do not edit.")
    for kind, cut, slope, freq, gain, q, fs, df, dg, dq in CASES:
        sos = design(kind, cut, slope, df, dg, dq, fs)
        probes = [df / 2, df, min(df * 2, 0.49 * fs)]
        mags = ", ".join(f"{{{float(p)!r}, {magnitude_db(sos, p, fs)!r}}}" for p in probes)
        # scipy spreads the gain of orders three and four differently over
        # the sections; those are checked by their response alone.
        order = 1 if slope < 6 else min(slope // 6, 4)
        unique = kind not in ("LowCut", "HighCut") or cut == "LinkwitzRiley" or order <= 2
        stages = ", ".join(
            "{" + ", ".join(repr(float(v)) for v in (s[0], s[1], s[2], s[4], s[5])) + "}"
            for s in sos)
        print(f"{{BandKind::{kind}, CutType::{cut}, {slope}, {float(freq)!r}f, {float(gain)!r}f, "
              f"{float(q)!r}f, {float(fs)!r}f, {len(sos)}, {{{{{mags}}}}}, {str(unique).lower()}, "
              f"{{{{{stages}}}}}}},")


def curves():
    fs = 48000.0
    lines = sys.stdin.read().strip().splitlines()
    freqs = [float(v) for v in lines[0].split()]
    for line in lines[1:]:
        band, stages = line.split("|")
        kind, cut, slope, f, gain, q = band.split()
        f = min(max(float(f), 20.0), min(0.45 * fs, 20000.0))
        gain = min(max(float(gain), -24.0), 24.0)
        q = min(max(float(q), 0.1), 10.0)
        ours = [float(v) for v in stages.split()]
        ours_sos = [[c[0], c[1], c[2], 1.0, c[3], c[4]]
                    for c in (ours[i:i + 5] for i in range(0, len(ours), 5))]
        for sos in (design(kind, cut, int(slope), f, gain, q, fs), np.array(ours_sos)):
            _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
            with np.errstate(divide="ignore"):
                db = 20 * np.log10(np.abs(h))
            print(" ".join(repr(float(v)) for v in db))


if __name__ == "__main__":
    if sys.argv[1:] == ["--curves"]:
        curves()
    else:
        main()
