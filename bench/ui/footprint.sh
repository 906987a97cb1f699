#!/usr/bin/env bash
# Footprint of Brisvel beside pavucontrol-qt, measured in one run on the same private PipeWire session under
# the same Xvfb, with 4 looping players: RSS and PSS with the window shown, threads, time from exec to a
# mapped window, and CPU over 20 s. Prints both and the ratio Brisvel / pavucontrol-qt (below 1 is better).
#   bench/ui/footprint.sh [build dir]        (default build/default; needs scripts/install-deps.sh --bench)
#   FOOTPRINT_CPU_SECONDS=n                  CPU window (default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir="${1:-build/default}"
cpu_seconds="${FOOTPRINT_CPU_SECONDS:-20}"
app="$root/$build_dir/src/brisvel"
[[ -x "$app" ]] || { echo "footprint: build $app first (cmake --build $build_dir --target brisvel)" >&2; exit 1; }
command -v pavucontrol-qt >/dev/null || { echo "footprint: run scripts/install-deps.sh --bench" >&2; exit 1; }

work=$(mktemp -d /tmp/brisvel-footprint.XXXXXX)
export BRISVEL_PW_SESSION_DIR="$work/session"
groups=()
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

scripts/pw-session.sh start >/dev/null
eval "$(scripts/pw-session.sh env)"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$work/bin" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"

# Four players, each a desktop application to the app registry (a named copy of pw-cat with an entry).
for i in 1 2 3 4; do
    cp "$(command -v pw-cat)" "$work/bin/player$i"
    printf '[Desktop Entry]\nType=Application\nName=Player %s\nExec=%s\n' "$i" "$work/bin/player$i" \
        >"$XDG_DATA_HOME/applications/org.brisvel.bench.player$i.desktop"
    start_group bash -c "while :; do sox -q -n -t raw -r 48000 -c 2 -e signed -b 16 - synth 30 sine $((220 * i)) vol 0.2; done \
        | '$work/bin/player$i' --playback --format s16 --rate 48000 --channels 2 - >/dev/null 2>&1"
done

exec 3>"$work/display"
start_group Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp
exec 3>&-
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
sleep 2 # players connected and settled

clk=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
pss_kib() { awk '$1 == "Pss:" {print $2}' "/proc/$1/smaps_rollup"; }

# measure <label> <window title> <command...>: prints "label rss_kib pss_kib threads start_s cpu_percent"
measure() {
    local label=$1 title=$2
    shift 2
    local t0 t1 pid
    t0=$(date +%s%N)
    setsid "$@" >"$work/$label.log" 2>&1 &
    pid=$!
    groups+=("$pid")
    local mapped=0
    for _ in $(seq 2000); do
        if xwininfo -name "$title" 2>/dev/null | grep -q "IsViewable"; then
            mapped=1
            break
        fi
        sleep 0.005
    done
    t1=$(date +%s%N)
    if ((!mapped)); then
        echo "footprint: no window \"$title\" appeared for $label" >&2
        t1=$t0
    fi
    sleep 3 # first refresh and meters running
    local rss pss threads c0 c1
    rss=$(status_kib "$pid" VmRSS)
    pss=$(pss_kib "$pid")
    threads=$(status_kib "$pid" Threads)
    c0=$(cpu_ticks "$pid")
    sleep "$cpu_seconds"
    c1=$(cpu_ticks "$pid")
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$label $rss $pss $threads $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b-a)/1e9}') \
$(awk -v d=$((c1 - c0)) -v hz="$clk" -v s="$cpu_seconds" 'BEGIN{printf "%.2f", 100*d/hz/s}')"
}

brisvel=$(measure brisvel "Brisvel" "$app" --open-window)
pavu=$(measure pavucontrol "Volume Control" pavucontrol-qt)

read -r _ b_rss b_pss b_thr b_start b_cpu <<<"$brisvel"
read -r _ p_rss p_pss p_thr p_start p_cpu <<<"$pavu"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
echo "Footprint with 4 players, window shown (CPU over ${cpu_seconds} s)"
printf '%-22s %12s %14s %8s\n' "" "Brisvel" "pavucontrol-qt" "ratio"
printf '%-22s %12s %14s %8s\n' "RSS (MiB)" "$(mib "$b_rss")" "$(mib "$p_rss")" "$(ratio "$b_rss" "$p_rss")"
printf '%-22s %12s %14s %8s\n' "PSS (MiB)" "$(mib "$b_pss")" "$(mib "$p_pss")" "$(ratio "$b_pss" "$p_pss")"
printf '%-22s %12s %14s %8s\n' "threads" "$b_thr" "$p_thr" "$(ratio "$b_thr" "$p_thr")"
printf '%-22s %12s %14s %8s\n' "exec to window (s)" "$b_start" "$p_start" "$(ratio "$b_start" "$p_start")"
printf '%-22s %12s %14s %8s\n' "CPU (% of a core)" "$b_cpu" "$p_cpu" "$(ratio "$b_cpu" "$p_cpu")"
