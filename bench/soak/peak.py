#!/usr/bin/env python3
"""Judges a raw float32 recording (48 kHz stereo) of one tone in 20 ms windows, over the whole recording.

    peak.py FILE EXPECTED  -> "LOUDEST SETTLED LOUDER_MS", e.g. "0.5000 0.0900 20"

LOUDEST is the peak of the loudest window, SETTLED the median peak of the windows that sound (the level the
tone settles at), LOUDER_MS how long the tone was heard louder than EXPECTED (3 % allowed).
"""
import statistics
import struct
import sys

WINDOW = 960 * 2  # 20 ms of interleaved stereo samples
SOUNDING = 0.001

with open(sys.argv[1], "rb") as f:
    data = f.read()
expected = float(sys.argv[2])
count = len(data) // 4
samples = struct.unpack(f"<{count}f", data[: count * 4])
peaks = [max(abs(s) for s in samples[i : i + WINDOW]) for i in range(0, count - WINDOW + 1, WINDOW)]
sounding = [p for p in peaks if p > SOUNDING]
if not sounding:
    print("0.0000 0.0000 0")
    sys.exit(0)
louder = sum(1 for p in peaks if p > expected * 1.03)
print(f"{max(sounding):.4f} {statistics.median(sounding):.4f} {louder * 20}")
