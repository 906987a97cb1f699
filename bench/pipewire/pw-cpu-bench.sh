#!/usr/bin/env bash
# CPU cost of tapping on a private PipeWire session, measured side by side in one run:
#   - pipewire, pipewire-pulse and the tapping process with 0, 4 and 16 players, each for 20 s, beside the
#     same players without taps and beside pavucontrol-qt showing the same players (when installed);
#   - idle cost: players whose streams are open but paused (never started, as a paused media player keeps
#     them), and players that play silence, with and without taps (the passive output stream must let the
#     graph suspend when nothing plays);
#   - added latency of a tap: the sample-index end-to-end test measures it exactly (MixerEndToEndTest,
#     ATappedSignalArrivesWithNoGapDuplicateOrAddedDelay); this script does not repeat it.
# Figures are percent of one core (CPU ticks over the window / clock ticks per second / seconds).
#
#   bench/pipewire/pw-cpu-bench.sh <build dir> [seconds]
# The build dir must contain tests/pipewire/brisvel-stream-player and brisvel-tap-host (default preset).
set -euo pipefail

build="${1:?usage: $0 <build dir> [seconds]}"
window="${2:-20}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
player_tool="$build/tests/pipewire/brisvel-stream-player"
tap_host="$build/tests/pipewire/brisvel-tap-host"
[[ -x "$player_tool" && -x "$tap_host" ]] || { echo "build the test tools first" >&2; exit 1; }

export BRISVEL_PW_SESSION_DIR="${BRISVEL_PW_SESSION_DIR:-/tmp/brisvel-pw-bench-$(id -u)}"
session="$root/scripts/pw-session.sh"
work="$(mktemp -d)"
players=()
extra=()
cleanup() {
    for pid in "${extra[@]}" "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$session" stop >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$session" start >/dev/null
eval "$("$session" env)"
clk=$(getconf CLK_TCK)

ticks() { # utime + stime of a PID, 0 when it is gone
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
daemon_pid() { cat "$BRISVEL_PW_SESSION_DIR/pids/$1"; }

# Prints "pipewire% pulse% extra%" over the window.
measure() {
    local pw pulse ex=0 pw2 pulse2 ex2=0 pid
    pw=$(ticks "$(daemon_pid pipewire)")
    pulse=$(ticks "$(daemon_pid pipewire-pulse)")
    for pid in "${extra[@]}"; do ex=$((ex + $(ticks "$pid"))); done
    sleep "$window"
    pw2=$(ticks "$(daemon_pid pipewire)")
    pulse2=$(ticks "$(daemon_pid pipewire-pulse)")
    for pid in "${extra[@]}"; do ex2=$((ex2 + $(ticks "$pid"))); done
    awk -v a=$((pw2 - pw)) -v b=$((pulse2 - pulse)) -v c=$((ex2 - ex)) -v hz="$clk" -v s="$window" \
        'BEGIN { printf "%6.2f %6.2f %6.2f", 100*a/hz/s, 100*b/hz/s, 100*c/hz/s }'
}

start_players() { # count, tone (frequency:amplitude) or "--paused tone"
    local i
    players=()
    for ((i = 0; i < $1; i++)); do
        cp "$player_tool" "$work/bench-player-$i"
        # shellcheck disable=SC2086 # "--paused tone" is two arguments
        "$work/bench-player-$i" $2 >/dev/null 2>&1 &
        players+=($!)
    done
    sleep 1
}
stop_players() {
    for pid in "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
    players=()
    sleep 0.5
}
start_taps() {
    local list
    list=$(IFS=,; echo "${players[*]}")
    "$tap_host" "$list" 0.5 >"$work/tap-host.log" 2>&1 &
    extra=($!)
    for _ in $(seq 1 100); do grep -q tapped "$work/tap-host.log" 2>/dev/null && break; sleep 0.1; done
    sleep 1
}
stop_extra() {
    for pid in "${extra[@]}"; do kill "$pid" 2>/dev/null || true; done
    extra=()
    sleep 0.5
}

printf "%-40s %7s %7s %7s   (percent of one core over %s s)\n" "case" "pw" "pulse" "tapper" "$window"
for n in 0 4 16; do
    start_players "$n" "440:0.3"
    printf "%-40s %s\n" "$n players, no taps" "$(measure)"
    if ((n > 0)); then
        start_taps
        printf "%-40s %s\n" "$n players, $n taps" "$(measure)"
        stop_extra
    fi
    if ((n == 4)) && command -v pavucontrol-qt >/dev/null; then
        QT_QPA_PLATFORM=offscreen pavucontrol-qt >/dev/null 2>&1 &
        extra=($!)
        sleep 2
        printf "%-40s %s\n" "$n players, pavucontrol-qt open" "$(measure)"
        stop_extra
    fi
    stop_players
done

# Idle: streams that are open but paused. Nothing runs the graph; taps must not start it.
start_players 4 "--paused 440:0.3"
printf "%-40s %s\n" "4 paused players, no taps" "$(measure)"
start_taps
printf "%-40s %s\n" "4 paused players, 4 taps" "$(measure)"
stop_extra
stop_players

# Idle: streams that are open but send silence. Without a tap the graph keeps running for such players
# (nothing a mixer can change); the figure to watch is the difference that the taps add.
start_players 4 "0:0"
printf "%-40s %s\n" "4 silent players, no taps" "$(measure)"
start_taps
printf "%-40s %s\n" "4 silent players, 4 taps" "$(measure)"
stop_extra
stop_players
