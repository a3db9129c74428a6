"""Measures a sample-rate conversion against a reference, with numpy and scipy.
All files are raw little-endian float32, mono. Prints one JSON object.

  resample_quality.py compare OURS.raw REFERENCE.raw
      {"shift": s, "difference_db": d}: the integer shift (frames) that best
      aligns ours with the reference (group delay), and the RMS of the
      difference over the middle of the signal, in dB below the reference's RMS.
  resample_quality.py level IN.raw OUT.raw
      {"level_db": l}: the RMS level of the output relative to the input's,
      both over the middle half.
  resample_quality.py tone OUT.raw RATE FREQ
      {"tone_db": t}: the amplitude at FREQ Hz in a Kaiser-windowed spectrum of
      the middle half, in dB relative to full scale (a sine of amplitude 1 is 0 dB).
"""
import json
import sys

import numpy as np
from scipy import signal


def load(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def middle(x):
    n = len(x)
    return x[n // 4 : n - n // 4]


def rms(x):
    return float(np.sqrt(np.mean(x * x)))


def compare(ours, reference):
    n = min(len(ours), len(reference))
    lo, hi = n // 4, n - n // 4
    ref = reference[lo:hi]
    best = None
    for shift in range(-64, 65):
        test = ours[lo + shift : hi + shift]
        err = rms(test - ref)
        if best is None or err < best[1]:
            best = (shift, err)
    shift, err = best
    return {"shift": shift, "difference_db": 20 * np.log10(max(err, 1e-300) / rms(ref))}


def level(inp, out):
    return {"level_db": 20 * np.log10(rms(middle(out)) / rms(middle(inp)))}


def tone(out, rate, freq):
    x = middle(out)
    # Kaiser beta 20: side lobes near -190 dB, far below what is measured.
    w = signal.windows.kaiser(len(x), 20.0)
    spectrum = np.abs(np.fft.rfft(x * w)) * 2.0 / np.sum(w)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    near = np.abs(freqs - freq) < 50.0
    return {"tone_db": 20 * np.log10(max(float(np.max(spectrum[near])), 1e-300))}


mode = sys.argv[1]
if mode == "compare":
    result = compare(load(sys.argv[2]), load(sys.argv[3]))
elif mode == "level":
    result = level(load(sys.argv[2]), load(sys.argv[3]))
elif mode == "tone":
    result = tone(load(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
else:
    sys.exit("unknown mode " + mode)
print(json.dumps(result))
