#!/usr/bin/env bash
# Footprint of Brisvel beside pavucontrol-qt, measured in one run on the same private PipeWire session under
# the same Xvfb, with 0, 1, 4 and 16 looping players: RSS, PSS, threads and CPU with the window shown, for
# each count both apps one after the other; and the time from exec to a mapped window. A figure that was
# not measured (no window, fewer taps than players) stops the run with an error instead of printing.
#   bench/ui/footprint.sh [build dir]        (default build/default; needs scripts/install-deps.sh --bench)
#   FOOTPRINT_CPU_SECONDS=n                  CPU window per measurement (default 10)
#   FOOTPRINT_COUNTS="0 1 4 16"              player counts
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir="${1:-build/default}"
cpu_seconds="${FOOTPRINT_CPU_SECONDS:-10}"
counts="${FOOTPRINT_COUNTS:-0 1 4 16}"
app="$root/$build_dir/src/brisvel"
[[ -x "$app" ]] || { echo "footprint: build $app first (cmake --build $build_dir --target brisvel)" >&2; exit 1; }
command -v pavucontrol-qt >/dev/null || { echo "footprint: run scripts/install-deps.sh --bench" >&2; exit 1; }
command -v xwininfo >/dev/null || { echo "footprint: run scripts/install-deps.sh --bench" >&2; exit 1; }

work=$(mktemp -d /tmp/brisvel-footprint.XXXXXX)
export BRISVEL_PW_SESSION_DIR="$work/session"
groups=()
player_groups=()
cleanup() {
    local i
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${groups[i]}" 2>/dev/null || true; done
    sleep 0.5
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do kill -KILL -- "-${groups[i]}" 2>/dev/null || true; done
    scripts/pw-session.sh stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
start_group() { setsid "$@" & groups+=("$!"); }
fail() { echo "footprint: $*" >&2; exit 1; }

scripts/pw-session.sh start >/dev/null
eval "$(scripts/pw-session.sh env)"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$work/bin" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"

# Players 1..n, each a desktop application to the app registry (a named copy of pw-cat with an entry).
# pw-cat 1.x takes standard input for a sound file unless told it is raw (--raw, which 0.3 does not know).
raw_flag=""
if pw-cat --help 2>&1 | grep -q -- '--raw'; then raw_flag="--raw "; fi
start_players() {
    local i
    for ((i = 1; i <= $1; i++)); do
        cp "$(command -v pw-cat)" "$work/bin/player$i"
        printf '[Desktop Entry]\nType=Application\nName=Player %s\nExec=%s\n' "$i" "$work/bin/player$i" \
            >"$XDG_DATA_HOME/applications/org.brisvel.bench.player$i.desktop"
        setsid bash -c "while :; do sox -q -n -t raw -r 48000 -c 2 -e signed -b 16 - synth 30 sine $((200 + 20 * i)) vol 0.2; done \
            | '$work/bin/player$i' --playback $raw_flag--format s16 --rate 48000 --channels 2 - >/dev/null 2>&1" &
        player_groups+=("$!")
        groups+=("$!")
    done
}
stop_players() {
    local g
    for g in "${player_groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
    player_groups=()
    sleep 1
}

exec 3>"$work/display"
start_group Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp
exec 3>&-
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb

clk=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
pss_kib() { awk '$1 == "Pss:" {print $2}' "/proc/$1/smaps_rollup"; }

# A viewable top-level window whose title is $1 and, when $2 is given, whose size is $2 (WxH). The app may
# own other windows of the same title (Brisvel keeps an unmapped 1x1 one); only a mapped one counts.
window_shown() {
    local title=$1 size=${2:-} id info
    for id in $(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\":" 'index($0, t) {print $1}'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q "IsViewable" <<<"$info" || continue
        if [[ -n "$size" ]]; then
            local w h
            w=$(awk '/Width:/ {print $2}' <<<"$info")
            h=$(awk '/Height:/ {print $2}' <<<"$info")
            [[ "${w}x${h}" == "$size" ]] || continue
        fi
        return 0
    done
    return 1
}

# measure <label> <window title> <window size or ""> <taps expected or ""> <command...>: prints
# "label rss_kib pss_kib threads start_s cpu_percent"
measure() {
    local label=$1 title=$2 size=$3 taps=$4
    shift 4
    local t0 t1 pid
    t0=$(date +%s%N)
    setsid "$@" >"$work/$label.log" 2>&1 &
    pid=$!
    groups+=("$pid")
    local mapped=0
    for _ in $(seq 2000); do
        if window_shown "$title" "$size"; then
            mapped=1
            break
        fi
        sleep 0.005
    done
    t1=$(date +%s%N)
    ((mapped)) || fail "no mapped window \"$title\" ${size:+of $size }appeared for $label"
    sleep 3 # first refresh and meters running
    if [[ -n "$taps" ]]; then
        local active
        active=$(grep -c "Private tap active" "$work/$label.log" || true)
        [[ "$active" == "$taps" ]] || fail "$label tapped $active apps, expected $taps (log: $work/$label.log)"
    fi
    local rss pss threads c0 c1
    rss=$(status_kib "$pid" VmRSS)
    pss=$(pss_kib "$pid")
    threads=$(status_kib "$pid" Threads)
    c0=$(cpu_ticks "$pid")
    sleep "$cpu_seconds"
    c1=$(cpu_ticks "$pid")
    [[ -n "$rss" && -n "$pss" && "$rss" -gt 0 && "$pss" -gt 0 ]] || fail "no memory figures for $label"
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$label $rss $pss $threads $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b-a)/1e9}') \
$(awk -v d=$((c1 - c0)) -v hz="$clk" -v s="$cpu_seconds" 'BEGIN{printf "%.2f", 100*d/hz/s}')"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
rows=()
for n in $counts; do
    start_players "$n"
    sleep 2 # players connected and settled
    brisvel=$(measure "brisvel-$n" "Brisvel" "360x560" "$n" "$app" --open-window)
    pavu=$(measure "pavucontrol-$n" "Volume Control" "" "" pavucontrol-qt)
    stop_players
    read -r _ b_rss b_pss b_thr b_start b_cpu <<<"$brisvel"
    read -r _ p_rss p_pss p_thr p_start p_cpu <<<"$pavu"
    rows+=("$(printf '%-8s %9s %9s %5s %7s %9s %9s %5s %7s %7s %6s' "$n" "$(mib "$b_rss")" "$(mib "$b_pss")" \
        "$b_thr" "$b_cpu" "$(mib "$p_rss")" "$(mib "$p_pss")" "$p_thr" "$p_cpu" \
        "$(ratio "$b_pss" "$p_pss")" "$b_start")")
done
echo "Footprint with the window shown: Brisvel beside pavucontrol-qt (MiB; CPU in % of a core over ${cpu_seconds} s)"
printf '%-8s %9s %9s %5s %7s %9s %9s %5s %7s %7s %6s\n' "players" "B RSS" "B PSS" "B thr" "B CPU" \
    "P RSS" "P PSS" "P thr" "P CPU" "PSS B/P" "B start"
printf '%s\n' "${rows[@]}"
