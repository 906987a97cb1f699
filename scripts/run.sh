#!/usr/bin/env bash
# Builds Brisvel (default preset) and starts it.
#
# On a desktop session (a display and the user's PipeWire) it starts the tray app there; arguments go to the
# app (e.g. --open-window, --simulate).
#
# On a machine without a display or without a PipeWire session it runs a demo instead: a private PipeWire
# session (scripts/pw-session.sh) with two looping demo players, and the app under Xvfb showing its window. It
# prints what the app lists (names, volumes, levels), saves a screenshot, and stops everything it started.
#   BRISVEL_DEMO=1            run the demo even on a desktop session
#   BRISVEL_DEMO_SECONDS=n    keep the demo running n seconds after the screenshot (default 0)
#   BRISVEL_BUILD_DIR=dir     build directory (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir="${BRISVEL_BUILD_DIR:-build/default}"

scripts/install-deps.sh
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake --preset default -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" --target brisvel brisvel-grab-screen
app="$root/$build_dir/src/brisvel"
grab="$root/$build_dir/src/ui/brisvel-grab-screen"

has_display() { [[ -n "${WAYLAND_DISPLAY:-}" || -n "${DISPLAY:-}" ]]; }
has_pipewire() {
    local dir="${PIPEWIRE_RUNTIME_DIR:-${XDG_RUNTIME_DIR:-}}"
    [[ -n "$dir" && -S "$dir/${PIPEWIRE_REMOTE:-pipewire-0}" ]]
}

if [[ -z "${BRISVEL_DEMO:-}" ]] && has_display && has_pipewire; then
    exec "$app" "$@"
fi

# --- Demo on a private session ----------------------------------------------------------------------------
echo "run: no desktop session with PipeWire here; starting the demo (private PipeWire session, Xvfb)"
demo_dir=$(mktemp -d /tmp/brisvel-demo.XXXXXX)
output_dir="$root/$build_dir/demo"
mkdir -p "$output_dir" "$demo_dir/bin" "$demo_dir/data/applications" "$demo_dir/config" "$demo_dir/icons"
export BRISVEL_PW_SESSION_DIR="$demo_dir/session"
pids=() # process groups we started, stopped in reverse order

cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 -- "-${pids[i]}" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL -- "-${pids[i]}" 2>/dev/null || true
    done
    scripts/pw-session.sh stop >/dev/null 2>&1 || true
    rm -rf "$demo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a command in its own process group and remembers the group.
start_group() {
    setsid "$@" &
    pids+=("$!")
}

scripts/pw-session.sh start
eval "$(scripts/pw-session.sh env)"
# The demo keeps its settings (stored volumes, autostart) away from the user's.
export XDG_CONFIG_HOME="$demo_dir/config"
export XDG_DATA_HOME="$demo_dir/data"

# Two players, each an ordinary desktop application to the app registry: a distinctly named copy of pw-cat
# with a desktop entry and an icon. Each plays an endless tone from sox through stdin.
# pw-cat 1.x takes standard input for a sound file unless told it is raw (--raw, which 0.3 does not know).
raw_flag=""
if pw-cat --help 2>&1 | grep -q -- '--raw'; then raw_flag="--raw "; fi
make_player() { # id, name, colour, sox synth arguments...
    local id=$1 name=$2 colour=$3
    local last_word=${name##* }
    local initial=${last_word:0:1}
    shift 3
    cp "$(command -v pw-cat)" "$demo_dir/bin/$id"
    cat >"$demo_dir/icons/$id.svg" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48"><rect x="2" y="2" width="44" height="44" rx="11" fill="$colour"/><text x="24" y="33" font-family="sans-serif" font-size="26" font-weight="bold" fill="#ffffff" text-anchor="middle">$initial</text></svg>
EOF
    cat >"$demo_dir/data/applications/org.brisvel.demo.$id.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$name
Exec=$demo_dir/bin/$id
Icon=$demo_dir/icons/$id.svg
EOF
    local synth="$*"
    start_group bash -c "while :; do sox -q -n -t raw -r 48000 -c 2 -e signed -b 16 - synth 30 $synth; done \
        | '$demo_dir/bin/$id' --playback $raw_flag--format s16 --rate 48000 --channels 2 - >/dev/null 2>&1"
}
make_player demo-radio "Demo Radio" "#e04e6b" sine 330 tremolo 1.5 70 vol 0.5
make_player demo-synth "Demo Synth" "#3b82f6" sine 523 vol 0.15

# A headless X server; -displayfd picks a free display number.
exec 3>"$demo_dir/display"
start_group Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp
exec 3>&-
for _ in $(seq 50); do
    [[ -s "$demo_dir/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$demo_dir/display")"
export QT_QPA_PLATFORM=xcb

start_group "$app" --open-window
app_log_note="(the app logs to this terminal)"

# Wait until the app lists both players and their meters have moved.
listing=""
for _ in $(seq 60); do
    if listing=$("$app" ctl list 2>/dev/null) && grep -q "Demo Radio" <<<"$listing" &&
        grep -q "Demo Synth" <<<"$listing"; then
        break
    fi
    sleep 0.5
done
sleep 1.5
listing=$("$app" ctl list 2>&1 || true)
screenshot="$output_dir/brisvel-demo.png"
"$grab" "$screenshot"

echo
echo "Brisvel is running on a private PipeWire session under Xvfb $app_log_note."
echo "What it lists (brisvel ctl list):"
sed 's/^/  /' <<<"$listing"
echo "Screenshot of its window: $screenshot"
if [[ "${BRISVEL_DEMO_SECONDS:-0}" -gt 0 ]]; then
    echo "Keeping the demo running for ${BRISVEL_DEMO_SECONDS} s (DISPLAY=$DISPLAY)..."
    sleep "$BRISVEL_DEMO_SECONDS"
fi
echo "Stopping the demo."
