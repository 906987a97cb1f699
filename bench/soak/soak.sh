#!/usr/bin/env bash
# A day of use in a few minutes, on a private PipeWire session: 2,000 short sounds from 10 apps (each sound
# a new process, 50 ms apart, as notification sounds and chat pings are), 50 long-playing apps started and
# stopped, 20 default-output switches, 5 restarts of the session manager, and volume and mute changes
# through `brisvel ctl` throughout. Prints what Brisvel holds at the start, halfway and after the run has
# settled (RSS, PSS, threads, descriptors, its PipeWire nodes and links, routing entries), then plays each
# of the 10 apps alone and checks by recording that it is heard at the volume it was last given.
# Fails when memory is not back within 5 MiB of the start, when any count is not back to its start, or
# when an app is silent or at the wrong level.
#   bench/soak/soak.sh [build dir | path to a brisvel binary]     (default build/default)
#   SOAK_SOUNDS=n (default 2000)  SOAK_SETTLE_SECONDS=n (default 40: Qt's idle pool threads expire at 30 s)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
target="${1:-build/default}"
app="$target"
[[ -d "$target" ]] && app="$root/$target/src/brisvel"
[[ -x "$app" ]] || { echo "soak: build $app first" >&2; exit 1; }
for tool in pw-cat pw-dump pactl parec sox python3; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
sounds="${SOAK_SOUNDS:-2000}"
settle="${SOAK_SETTLE_SECONDS:-40}"

work=$(mktemp -d /tmp/brisvel-soak.XXXXXX)
export BRISVEL_PW_SESSION_DIR="$work/session"
app_pid=""
long_pids=()
cleanup() {
    local pid
    for pid in "${long_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
    pkill -f "$work/bin/" 2>/dev/null || true
    sleep 0.5
    scripts/pw-session.sh stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "soak: $*" >&2; exit 1; }

scripts/pw-session.sh start >/dev/null
eval "$(scripts/pw-session.sh env)"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
mkdir -p "$work/bin" "$work/sounds" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"

# install <id> <name>: a named copy of pw-cat that the app registry knows as a desktop application.
install() {
    cp "$(command -v pw-cat)" "$work/bin/$1"
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n' "$2" "$work/bin/$1" \
        >"$XDG_DATA_HOME/applications/org.brisvel.soak.$1.desktop"
}
for k in $(seq 0 9); do install "ping$k" "Ping $k"; done
for j in $(seq 0 49); do install "long$j" "Long $j"; done
sox -q -n -r 48000 -c 2 -b 16 "$work/sounds/short.wav" synth 0.2 sine 880 vol 0.3
sox -q -n -r 48000 -c 2 -b 16 "$work/sounds/long.wav" synth 8 sine 440 vol 0.3
sox -q -n -r 48000 -c 2 -b 16 "$work/sounds/check.wav" synth 1.6 sine 500 vol 0.5

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
sleep 5
kill -0 "$app_pid" 2>/dev/null || fail "Brisvel did not start (log: $work/app.log)"
ctl() { "$app" ctl "$@" >/dev/null 2>&1 || true; }
# During the day the commands run beside the sounds, as a script would, without holding up the next tick.
ctl_async() { "$app" ctl "$@" >/dev/null 2>&1 & }
measure() { # [--busy]: during the day, when the graph may never hold still long enough for pw-dump
    kill -0 "$app_pid" 2>/dev/null || fail "Brisvel is gone (log: $work/app.log)"
    python3 bench/soak/metrics.py "$app_pid" "$@" || fail "could not measure"
}

# What each descriptor points at, so that one not given back can be named.
descriptors() {
    local fd
    for fd in /proc/"$app_pid"/fd/*; do readlink "$fd" 2>/dev/null || true; done |
        sed -E 's/:\[[0-9]+\]$/:[]/' | sort
}

echo "        RSS(KiB) PSS(KiB) threads descriptors nodes links routing-entries"
echo "launch  $(measure)"
# The start is taken after a first sound: what the first tapped app makes once and keeps (the watch on
# the application folders, caches) is not churn.
timeout 10 "$work/bin/ping0" --playback "$work/sounds/short.wav" >/dev/null 2>&1 || true
sleep 3
start=$(measure)
descriptors >"$work/fds.start"
echo "start   $start"

# The compressed day: one tick every 50 ms, a short sound at each tick; the rest at multiples of it.
next_long=0
sinks=(test-out-2 test-out)
switches=0
restarts=0
restart_pid=""
middle=""
for ((tick = 0; tick < sounds; tick++)); do
    # A sound that cannot play (no session manager for a moment) gives up instead of piling up.
    timeout 10 "$work/bin/ping$((tick % 10))" --playback "$work/sounds/short.wav" >/dev/null 2>&1 &
    if ((tick % 40 == 20 && next_long < 50)); then
        "$work/bin/long$next_long" --playback "$work/sounds/long.wav" >/dev/null 2>&1 &
        long_pids+=("$!")
        next_long=$((next_long + 1))
        # At most three long players at once: the oldest one stops.
        if ((${#long_pids[@]} > 3)); then
            kill "${long_pids[0]}" 2>/dev/null || true
            long_pids=("${long_pids[@]:1}")
        fi
    fi
    if ((tick % (sounds / 20) == sounds / 40 && switches < 20)); then
        pactl set-default-sink "${sinks[switches % 2]}" >/dev/null 2>&1 || true
        switches=$((switches + 1))
    fi
    # One restart at a time: the next waits until the last one has its default output back.
    if ((tick % (sounds / 5) == sounds / 10 && restarts < 5)) && ! kill -0 "$restart_pid" 2>/dev/null; then
        scripts/pw-session.sh restart-wireplumber >/dev/null 2>&1 &
        restart_pid=$!
        restarts=$((restarts + 1))
    fi
    if ((tick % 20 == 10)); then
        case $((tick / 20 % 3)) in
        0) ctl_async set "org.brisvel.soak.ping$((tick / 20 % 10))" $((20 + tick % 80)) ;;
        1) ctl_async mute "org.brisvel.soak.ping$((tick / 20 % 10))" ;;
        2) ctl_async unmute "org.brisvel.soak.ping$((tick / 20 % 10))" ;;
        esac
    fi
    if ((tick == sounds / 2)); then
        middle=$(measure --busy)
        echo "middle  $middle"
    fi
    sleep 0.05
done
for pid in "${long_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
long_pids=()
[[ -z "$restart_pid" ]] || wait "$restart_pid" || fail "the session manager did not come back"
sleep 1 # the last sounds and commands end
wait_for_session() {
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
wait_for_session || fail "the session did not come back after the restarts"
pactl set-default-sink test-out
echo "the day: $sounds short sounds, $next_long long players, $switches output switches, $restarts session-manager restarts"

# The last volume of each app: app k at 10 + 8k percent, unmuted.
for k in $(seq 0 9); do
    ctl unmute "org.brisvel.soak.ping$k"
    ctl set "org.brisvel.soak.ping$k" $((10 + 8 * k))
done
sleep "$settle"
after=$(measure)
descriptors >"$work/fds.after"
echo "after   $after"

status=0
read -r s_rss s_pss s_thr s_fds s_nodes s_links s_routes <<<"$start"
read -r a_rss a_pss a_thr a_fds a_nodes a_links a_routes <<<"$after"
printf '%-16s %10s %10s %10s\n' "" "start" "after" "back?"
check() { # check <label> <start> <after> <allowed difference>
    local verdict=yes
    if (($3 - $2 > $4 || $2 - $3 > $4)); then verdict=NO; status=1; fi
    printf '%-16s %10s %10s %10s\n' "$1" "$2" "$3" "$verdict"
}
check "RSS (KiB)" "$s_rss" "$a_rss" 5120
check "PSS (KiB)" "$s_pss" "$a_pss" 5120
check "threads" "$s_thr" "$a_thr" 0
check "descriptors" "$s_fds" "$a_fds" 0
check "own nodes" "$s_nodes" "$a_nodes" 0
check "own links" "$s_links" "$a_links" 0
check "routing entries" "$s_routes" "$a_routes" 0
if ! diff -q "$work/fds.start" "$work/fds.after" >/dev/null; then
    echo "descriptors (- only at the start, + only after):"
    diff "$work/fds.start" "$work/fds.after" | grep '^[<>]' | sed 's/^</  -/; s/^>/  +/' || true
fi

# Each app alone, as a new process, recorded on the default output in 20 ms windows: heard at its last
# volume (the tone's peak is 0.5) and never louder, from its first window on.
# The output is a new one, made after the day: WirePlumber 0.4.13, restarted after a sink has played,
# never activates that sink again (its adapter waits for ports that do not change; the same with pw-cat
# alone, without Brisvel), and a sink from pipewire.conf cannot be made again without restarting pipewire.
# The two outputs from pipewire.conf then go: the stuck one holds WirePlumber's linking up for every
# node (its policy waits for all outputs to activate), and losing outputs is one more event to follow.
pactl load-module module-null-sink sink_name=soak-check \
    sink_properties=device.description=Soak-Check >/dev/null || fail "could not make the check output"
pactl set-default-sink soak-check
for node in $(pw-cli ls Node | awk '/^\tid/ { id = $2 } /node.name = "test-out/ { sub(",", "", id); print id }'); do
    pw-cli destroy "$node" >/dev/null || fail "could not remove output $node"
done
sleep 1
for k in $(seq 0 9); do
    expected=$(awk -v v=$((10 + 8 * k)) 'BEGIN{printf "%.4f", 0.5 * v / 100}')
    parec -d soak-check.monitor --latency-msec=10 --raw --format=float32le --channels=2 --rate=48000 >"$work/rec$k.raw" 2>/dev/null &
    rec=$!
    sleep 0.3
    timeout 10 "$work/bin/ping$k" --playback "$work/sounds/check.wav" >/dev/null 2>&1 || true
    kill -INT "$rec" 2>/dev/null || true
    wait "$rec" 2>/dev/null || true
    read -r loudest settled louder_ms < <(python3 bench/soak/peak.py "$work/rec$k.raw" "$expected" || echo "0 0 0")
    # Heard at its volume once settled, and never louder than it, not even for one 20 ms window.
    verdict=$(awk -v s="$settled" -v e="$expected" -v l="$louder_ms" \
        'BEGIN { print (s > e * 0.97 && s < e * 1.03 && l == 0) ? "yes" : "NO" }')
    [[ "$verdict" == yes ]] || status=1
    printf 'Ping %s  volume %3s%%  expected %s  settled at %s  loudest %s  louder for %3s ms  %s\n' \
        "$k" $((10 + 8 * k)) "$expected" "$settled" "$loudest" "$louder_ms" "$verdict"
done
((status == 0)) || fail "something did not come back (log: $work/app.log)"
echo "soak: everything came back"
