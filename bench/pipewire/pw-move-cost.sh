#!/usr/bin/env bash
# What PipeWire itself (no Brisvel) costs a stream that changes sinks, on a private session: a pw-play of a
# sample-index signal (i) on a null sink that is unloaded under it, so that the session manager moves it to
# the default output, and (ii) moved ten times between test-out and test-out-2 by its target.object. Every
# sink is recorded by brisvel-output-recorder; index_runs.py prints, per change of sink, the silence and the
# samples lost. docs/architecture.md ("PipeWire 0.3 and 1.4") has the figures of each Debian release.
#
#   bench/pipewire/pw-move-cost.sh <build dir> [runs] [pw-play option...]   e.g. ... build/default 3 --latency=1024
set -euo pipefail

build="${1:?usage: $0 <build dir> [runs] [pw-play option...]}"
runs="${2:-3}"
shift $(($# >= 2 ? 2 : 1))
recorder="$build/tests/pipewire/brisvel-output-recorder"
[[ -x "$recorder" ]] || { echo "build the test tools first" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
session="$here/../../scripts/pw-session.sh"
export BRISVEL_PW_SESSION_DIR="${BRISVEL_PW_SESSION_DIR:-/tmp/brisvel-pw-bench-$(id -u)}"
work="$(mktemp -d)"
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$session" stop >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$session" start >/dev/null
eval "$("$session" env)"
pw-cli info 0 | grep -m1 version

# 20 s of stereo float32 at 48 kHz, every sample its index.
python3 - "$work/index.wav" <<'PY'
import struct, sys
frames = 20 * 48000
data = b"".join(struct.pack("<ff", v, v) for v in (0.1 + 0.8 * (i % 48000) / 48000 for i in range(frames)))
fmt = struct.pack("<HHIIHH", 3, 2, 48000, 48000 * 8, 8, 32)  # IEEE float
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
PY

record() { # DIR SINK...: starts the recorder, returns once it records
    "$recorder" "$@" >"$1/log" 2>&1 &
    children+=($!)
    for _ in $(seq 50); do grep -q recording "$1/log" && return; sleep 0.1; done
    echo "the recorder did not start" >&2
    exit 1
}
stop_children() {
    for pid in "${children[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    children=()
}
player_node() {
    pw-dump | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {}) if o.get("type", "").endswith("Node") else {}
    if p.get("media.class") == "Stream/Output/Audio" and p.get("application.name", "").startswith("pw-"):
        print(o["id"])'
}

for run in $(seq "$runs"); do
    module=$(pactl load-module module-null-sink sink_name=brisvel-bench-gone \
        sink_properties=session.suspend-timeout-seconds=0)
    sleep 0.5
    mkdir -p "$work/gone-$run"
    record "$work/gone-$run" brisvel-bench-gone test-out test-out-2
    pw-play "$@" --target brisvel-bench-gone "$work/index.wav" &
    children+=($!)
    sleep 1.5
    pactl unload-module "$module"
    sleep 1.5
    stop_children
    echo "run $run, its sink unloaded: $(python3 "$here/index_runs.py" "$work/gone-$run" brisvel-bench-gone test-out test-out-2)"

    mkdir -p "$work/moved-$run"
    record "$work/moved-$run" test-out test-out-2
    pw-play "$@" --target test-out "$work/index.wav" &
    children+=($!)
    node=""
    for _ in $(seq 30); do node=$(player_node); [[ -n "$node" ]] && break; sleep 0.1; done
    sleep 1
    for _ in 1 2 3 4 5; do
        pw-metadata "$node" target.object test-out-2 >/dev/null
        sleep 0.6
        pw-metadata "$node" target.object test-out >/dev/null
        sleep 0.6
    done
    stop_children
    echo "run $run, moved ten times: $(python3 "$here/index_runs.py" "$work/moved-$run" test-out test-out-2)"
done
