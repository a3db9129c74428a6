"""Reads a PCM WAV file with Python's own wave module and writes its samples
as raw little-endian float32, interleaved, scaled as FFmpeg scales integers
(x / 2^(bits-1); 8-bit is unsigned). Usage: wav_to_f32.py IN.wav OUT.raw"""
import sys
import wave

import numpy as np

with wave.open(sys.argv[1], "rb") as w:
    width = w.getsampwidth()
    data = w.readframes(w.getnframes())

if width == 1:
    samples = (np.frombuffer(data, dtype=np.uint8).astype(np.float64) - 128.0) / 128.0
elif width == 2:
    samples = np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0
elif width == 3:
    raw = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    value = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    value = np.where(value >= 1 << 23, value - (1 << 24), value)
    samples = value.astype(np.float64) / float(1 << 23)
elif width == 4:
    samples = np.frombuffer(data, dtype="<i4").astype(np.float64) / float(1 << 31)
else:
    sys.exit("unsupported sample width %d" % width)

samples.astype("<f4").tofile(sys.argv[2])
