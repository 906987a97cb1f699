#!/usr/bin/env python3
"""The peak magnitude of a raw float32 recording, skipping its first and last 0.2 s (48 kHz stereo).

    peak.py FILE  -> "0.2500"
"""
import struct
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
count = len(data) // 4
samples = struct.unpack(f"<{count}f", data[: count * 4])
edge = int(0.2 * 48000 * 2)
middle = samples[edge:-edge] if count > 2 * edge else ()
if not middle:
    sys.exit("peak: the recording is too short to measure")
print(f"{max(abs(s) for s in middle):.4f}")
