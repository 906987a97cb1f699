#!/usr/bin/env python3
"""What PipeWire itself costs a sample-index signal that changes sinks, from brisvel-output-recorder files.

    index_runs.py DIR SINK...  -> "longest N | a->b silence S lost L; ..."

Each sink's recording (DIR/<sink>.f32 and .times) is cut into runs of heard frames whose index goes up by one
from frame to frame; the runs of every sink are laid on one time line. For each change from one run to the
next: the silence between them (frames at 48 kHz, negative where both sounded at once) and the samples lost
(the jump of the index less one; negative: repeated). The signal is 0.1 + 0.8 * (i mod 48000) / 48000.
"""
import array
import os
import sys

RATE = 48000
FRAME_NS = 1e9 / RATE
HEARD = 0.05


def index_of(value):
    return round((value - 0.1) / 0.8 * RATE)


def runs_of(directory, sink):
    samples_path = os.path.join(directory, sink + ".f32")
    if not os.path.exists(samples_path):
        return []
    samples = array.array("f")
    with open(samples_path, "rb") as f:
        samples.frombytes(f.read())
    runs, current, position = [], None, 0
    with open(os.path.join(directory, sink + ".times")) as times:
        for line in times:
            stamp, frames = (int(x) for x in line.split())
            for k in range(frames):
                value = samples[2 * (position + k)]
                t = stamp + k * FRAME_NS
                if value <= HEARD:
                    continue
                i = index_of(value)
                if current and t - current[1] < 1.5 * FRAME_NS and (i - current[3]) % RATE == 1:
                    current[1], current[3] = t, i
                else:
                    if current:
                        runs.append(current)
                    current = [t, t, i, i, sink]  # start, end, first index, last index, sink
            position += frames
    if current:
        runs.append(current)
    return runs


def main():
    directory, sinks = sys.argv[1], sys.argv[2:]
    runs = sorted(r for sink in sinks for r in runs_of(directory, sink))
    longest, changes = 0, []
    for before, after in zip(runs, runs[1:]):
        silence = round((after[0] - before[1]) / FRAME_NS - 1)
        lost = (after[2] - before[3] - 1) % RATE
        lost = lost - RATE if lost > RATE // 2 else lost
        longest = max(longest, silence)
        changes.append(f"{before[4]}->{after[4]} silence {silence} lost {lost}")
    print(f"longest {longest} | " + "; ".join(changes) if runs else "nothing heard")


if __name__ == "__main__":
    main()
