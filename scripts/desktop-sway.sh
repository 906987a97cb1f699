#!/usr/bin/env bash
# Starts Brisvel as a login on sway does, and saves screenshots: a headless sway 1.7 (one 1280x800 output)
# with waybar and its tray at the top, run as an ordinary user with its own runtime directory, session bus
# and private PipeWire session (scripts/pw-session.sh) in which a looping tone plays. The sway config starts
# the bar and `brisvel --autostart` together, so the app races the bar's StatusNotifier host as it does at
# a real login. The tray icons are installed into a private hicolor theme first, as a package installs them.
#   sudo scripts/desktop-sway.sh <out-dir> [--runs N] [--open-panel] [--click-icon] [--menu] [--light-bar]
#                                [--bottom-bar] [--uninstalled]
# Each run starts a fresh sway, bus and bar; 6 s later it saves <out-dir>/sway-login-<n>.png and reports
# whether the icon registered with the bar, whether a Brisvel window is open (swaymsg get_tree) and what
# Brisvel logged about the tray. On the last run:
#   --open-panel  calls Activate on the item, as the bar does on a click; saves sway-panel.png and reports
#                 where sway put the panel
#   --click-icon  clicks the tray icon with a virtual pointer (brisvel-virtual-pointer) as a user does, so the bar itself calls
#                 Activate with the click's place; saves sway-click-<top|bottom>.png and reports where the
#                 panel is on the screenshot; then Escape, a click elsewhere and a second click on the icon,
#                 each after opening it again, and whether the panel is shown after each
#   --menu        calls ContextMenu and lists the exported menu (com.canonical.dbusmenu); then opens the
#                 panel's options menu (the same menu) with Tab and Space from wtype's virtual keyboard, saves
#                 sway-menu.png and presses Escape twice (the headless seat has no pointer to click with)
#   --light-bar   a light bar instead of a dark one
#   --bottom-bar  the bar at the bottom of the output instead of the top
#   --uninstalled no icons in the theme: the icon goes over as a picture, as when run from a build directory
# Everything it started is stopped on exit (sway first, as at a logout).
# Runs as root and drops to $BRISVEL_TRY_USER (default brisvel-try, created when missing) for the session.
# Needs: scripts/install-deps.sh --desktop (sway waybar grim wtype qt6-wayland jq), a build in
# $BRISVEL_BUILD_DIR (default build/default; a path relative to the repository or absolute).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${1:-} == --as-user ]]; then
    shift
    as_user=1
else
    as_user=0
fi

# --- as root: the user, a work directory it owns, then the session as that user ---------------------------
if ((!as_user)); then
    [[ $(id -u) -eq 0 ]] || { echo "desktop-sway: run as root (it drops to an ordinary user)" >&2; exit 2; }
    out=$(realpath -m "${1:?output directory}")
    shift
    user=${BRISVEL_TRY_USER:-brisvel-try}
    id "$user" >/dev/null 2>&1 || useradd -m "$user"
    build_dir="${BRISVEL_BUILD_DIR:-build/default}"
    [[ $build_dir == /* ]] || build_dir="$root/$build_dir"
    work=$(mktemp -d /tmp/brisvel-sway.XXXXXX)
    chown "$user:" "$work"
    chmod 755 "$work"
    mkdir -p "$out"
    cleanup() {
        # The session stops itself; this is for an interrupted one: every PID it recorded, then its
        # PipeWire session. The user wrote the list, so the signals go out as the user: never to a process
        # that is not its own.
        local pid
        if [[ -f "$work/pids" ]]; then
            while read -r pid; do runuser -u "$user" -- kill -TERM -- "$pid" 2>/dev/null || true; done <"$work/pids"
            sleep 0.5
            while read -r pid; do runuser -u "$user" -- kill -KILL -- "$pid" 2>/dev/null || true; done <"$work/pids"
        fi
        runuser -u "$user" -- env BRISVEL_PW_SESSION_DIR="$work/pw" "$root/scripts/pw-session.sh" stop \
            >/dev/null 2>&1 || true
        if [[ -d "$work/shots" ]]; then cp "$work"/shots/*.png "$out/" 2>/dev/null || true; fi
        rm -rf "$work"
    }
    trap cleanup EXIT
    home=$(getent passwd "$user" | cut -d: -f6)
    runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 BRISVEL_APP="$build_dir/src/brisvel" BRISVEL_WORK="$work" \
        BRISVEL_POINTER="$build_dir/tests/tray/brisvel-virtual-pointer" \
        bash "$root/scripts/desktop-sway.sh" --as-user "$@"
    exit $?
fi

# --- as the user ----------------------------------------------------------------------------------------
runs=1
open_panel=0
click_icon=0
bottom_bar=0
menu=0
light_bar=0
uninstalled=0
while (($#)); do
    case $1 in
    --runs) runs=$2; shift ;;
    --open-panel) open_panel=1 ;;
    --click-icon) click_icon=1 ;;
    --bottom-bar) bottom_bar=1 ;;
    --menu) menu=1 ;;
    --light-bar) light_bar=1 ;;
    --uninstalled) uninstalled=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
work=$BRISVEL_WORK
app=$BRISVEL_APP
shots="$work/shots"
mkdir -p "$shots" "$work/config" "$work/log"
pids=()
remember() { pids+=("$1"); echo "$1" >>"$work/pids"; }
stop_pids() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    sleep 0.5
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[i]}" 2>/dev/null || true; done
    pids=()
}
# A process that exited stays a zombie until init reaps it, which can take seconds in a container.
running() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z ]]
}
# The desktop of one run: sway, the bus it runs under (dbus-run-session), the bar and the app, by the PIDs
# they wrote. sway exits first, as at a logout: then dbus-run-session ends the bus, and what the bus started
# (the accessibility bus) ends with it; what is left after 5 s is killed.
stop_desktop() {
    local f alive
    [[ -d "$work/run-pids" ]] || return 0
    swaymsg_ exit >/dev/null 2>&1 || true
    for _ in $(seq 50); do
        alive=0
        for f in "$work"/run-pids/*; do [[ -f $f ]] && running "$(cat "$f")" && alive=1; done
        for f in "${pids[@]}"; do running "$f" && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for f in "$work"/run-pids/*; do [[ -f $f ]] && remember "$(cat "$f")"; done
    stop_pids
    rm -rf "$work/run-pids"
}
cleanup_user() {
    stop_desktop
    if [[ -n ${tone_pid:-} ]]; then kill -TERM -- "-$tone_pid" 2>/dev/null || true; fi
    BRISVEL_PW_SESSION_DIR="$work/pw" "$root/scripts/pw-session.sh" stop >/dev/null 2>&1 || true
}
trap cleanup_user EXIT

# The tray icons where a package puts them (unless --uninstalled: as run from a build directory).
if ((!uninstalled)); then
    icons="$work/data/icons/hicolor/symbolic/apps"
    mkdir -p "$icons"
    cp src/ui/resources/app/com.zelgrove.Brisvel-symbolic.svg \
        src/ui/resources/app/com.zelgrove.Brisvel-playing-symbolic.svg "$icons/"
fi

# The private PipeWire session, with a tone playing in it so that the panel has a row. Brisvel lists the
# desktop's applications: the player is a copy of pw-cat with a desktop entry of its own, as in the tests.
export BRISVEL_PW_SESSION_DIR="$work/pw"
scripts/pw-session.sh start >/dev/null
eval "$(scripts/pw-session.sh env)"
# The user's own runtime directory for the desktop (the Wayland and sway sockets); PipeWire and
# pipewire-pulse stay reachable through PIPEWIRE_RUNTIME_DIR and PULSE_SERVER.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share"
export XDG_CONFIG_HOME="$work/config"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
unset DBUS_SESSION_BUS_ADDRESS # the desktop gets a bus of its own below
mkdir -p "$work/bin" "$work/data/applications"
cp "$(command -v pw-cat)" "$work/bin/tone-player"
printf '[Desktop Entry]\nType=Application\nName=Tone Player\nExec=%s %%f\nIcon=audio-x-generic\n' \
    "$work/bin/tone-player" >"$work/data/applications/tone-player.desktop"
sox -n -r 48000 -c 2 "$work/tone.wav" synth 30 sine 440 vol 0.2
# In a process group of its own, stopped as a group.
setsid bash -c 'while :; do "$1" --playback "$2" >/dev/null 2>&1 || sleep 1; done' sh "$work/bin/tone-player" \
    "$work/tone.wav" &
tone_pid=$!
echo "-$tone_pid" >>"$work/pids"

# waybar: a bar at the top (dark, or light with --light-bar) with the workspaces, a clock and the tray.
mkdir -p "$work/config/waybar"
if ((bottom_bar)); then bar_position=bottom icon_y=785; else bar_position=top icon_y=15; fi
cat >"$work/config/waybar/config" <<JSON
{
    "layer": "top",
    "position": "$bar_position",
    "height": 30,
    "modules-left": ["sway/workspaces"],
    "modules-center": ["clock"],
    "modules-right": ["tray"],
    "clock": { "format": "{:%H:%M}" },
    "tray": { "icon-size": 20, "spacing": 8 }
}
JSON
if ((light_bar)); then bar_bg="#e8e8e8" bar_fg="#202020" bar_focus="#c8c8c8"; else bar_bg="#2b2b2b" bar_fg="#eeeeee" bar_focus="#4a4a4a"; fi
cat >"$work/config/waybar/style.css" <<CSS
* { font-family: "DejaVu Sans"; font-size: 13px; border: none; border-radius: 0; min-height: 0; }
window#waybar { background: $bar_bg; color: $bar_fg; }
#workspaces button { padding: 0 8px; color: $bar_fg; }
#workspaces button.focused { background: $bar_focus; }
#clock, #tray { padding: 0 10px; }
CSS
# sway runs the bar command itself with "-b <bar id>"; the wrappers record PIDs for the cleanup.
cat >"$work/waybar-wrapper" <<SH
#!/bin/sh
echo \$\$ >"$work/run-pids/waybar"
exec waybar -c "$work/config/waybar/config" -s "$work/config/waybar/style.css" "\$@" >"$work/log/waybar.log" 2>&1
SH
cat >"$work/brisvel-login" <<SH
#!/bin/sh
echo \$\$ >"$work/run-pids/brisvel"
QT_LOGGING_RULES=com.zelgrove.Brisvel.panel.debug=true exec "$app" --autostart >"$work/log/brisvel.log" 2>&1
SH
chmod +x "$work/waybar-wrapper" "$work/brisvel-login"
cat >"$work/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 position 0 0 bg #4a6076 solid_color
font pango:DejaVu Sans 10
default_border pixel 2
seat * hide_cursor 400
bar {
    swaybar_command $work/waybar-wrapper
}
exec $work/brisvel-login
CONF

swaymsg_() { swaymsg -s "$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)" "$@"; }
on_bus() { DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus-address") "$@"; }
items() {
    # dbus-send, not busctl: Debian 13 has busctl only in the systemd package.
    on_bus dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:RegisteredStatusNotifierItems 2>/dev/null | grep -o '"[^"]*"' | tr '\n' ' ' || echo "(no watcher)"
}
brisvel_windows() { # one line per sway node of the app: name, app_id, floating or not, rect
    local pid
    pid=$(cat "$work/run-pids/brisvel")
    swaymsg_ -t get_tree | jq -r --argjson pid "$pid" '.. | objects | select(.pid? == $pid) |
        "\(.name // "-") app_id=\(.app_id // "-") \(.type) visible=\(.visible) rect=\(.rect.x),\(.rect.y) \(.rect.width)x\(.rect.height)"'
}

# Where the panel is on a screenshot, in pixels: what is drawn outside the bar's rows that is neither the
# output's background nor the bar; "none" when nothing is.
panel_rect() {
    grim -t ppm - | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, pixels = int(parts[1]), int(parts[2]), parts[4]
bg = bytes.fromhex("4a6076")
def px(x, y):
    i = 3 * (y * w + x)
    return pixels[i:i + 3]
bar = [y for y in range(h) if px(1, y) != bg]
found = [(x, y) for y in range(0, h, 1) if y not in bar for x in range(0, w, 2) if px(x, y) != bg]
if not found:
    print("none")
else:
    xs = [p[0] for p in found]; ys = [p[1] for p in found]
    print("%d,%d to %d,%d (bar rows %d to %d)" % (min(xs), min(ys), max(xs) + 1, max(ys), bar[0], bar[-1]))
'
}

start_desktop() {
    rm -rf "$work/run-pids" "$work/bus-address" "$XDG_RUNTIME_DIR"/sway-ipc.*.sock "$XDG_RUNTIME_DIR"/wayland-*
    mkdir -p "$work/run-pids"
    # A login: a session bus, the compositor under it, and the compositor starting the bar and the app.
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1/bus-address"; echo $$ >"$1/run-pids/sway"
            exec sway -c "$1/sway.conf"' sh "$work" >"$work/log/sway.log" 2>&1 &
    remember "$!"
    for _ in $(seq 100); do ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.1; done
    export WAYLAND_DISPLAY
    WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -n1)")
}

for run in $(seq "$runs"); do
    start_desktop
    sleep 6
    grim "$shots/sway-login-$run.png"
    echo "run $run: players: $(pw-dump | jq -r '[.[] | select(.info.props."media.class"? == "Stream/Output/Audio") | .info.props | (."application.name" // ."node.name")] | join(", ")')"
    echo "run $run: items on the bar's watcher: $(items)"
    echo "run $run: Brisvel windows: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
    echo "run $run: Brisvel's tray log: $(grep -o 'tray: .*' "$work/log/brisvel.log" | tr '\n' ';' | sed 's/;$//')"
    if ((run == runs && (open_panel || menu || click_icon))); then
        item=$(items | grep -o '"[^"]*"' | tr -d '"' | head -n1 || true)
        service=${item%%/*} path=/${item#*/}
        echo "item: service $service path $path"
        # A keyboard on the seat for the whole time (the headless seat has none; wtype's virtual keyboard
        # lives while wtype runs, and a keyboard that goes away takes the focus, and the panel, with it).
        if ((menu)); then
            wtype -s 60000 &
            keyboard_pid=$!
            remember "$keyboard_pid"
            sleep 0.5
        fi
        if ((click_icon)); then
            # The icon sits at the right end of the bar; a virtual pointer (the headless seat has none of its
            # own) moves there and clicks, and lives until the desktop ends, so the bar keeps its pointer.
            # What the bar calls on the item, to count the Activate calls.
            on_bus dbus-monitor "interface='org.kde.StatusNotifierItem'" >"$work/log/monitor.log" 2>&1 &
            remember "$!"
            coproc POINTER { "$BRISVEL_POINTER"; }
            remember "$POINTER_PID"
            read -r _ <&"${POINTER[0]}" # ready
            click_at() { # a hand's way there: from a pixel beside, so the surface under it sees the pointer come
                echo "move $(($1 - 1)) $2 1280 800" >&"${POINTER[1]}"
                read -r _ <&"${POINTER[0]}"
                echo "move $1 $2 1280 800" >&"${POINTER[1]}"
                read -r _ <&"${POINTER[0]}"
                echo click >&"${POINTER[1]}"
                read -r _ <&"${POINTER[0]}"
                sleep 1.5
            }
            sleep 1
            click_at 1262 "$icon_y"
            grim "$shots/sway-click-$bar_position.png"
            echo "after a click on the icon: panel $(panel_rect)"
            echo "Brisvel's placement: $(grep -o 'panel at .*' "$work/log/brisvel.log" | tail -n 1)"
            wtype -k Escape
            sleep 1
            echo "after Escape: panel $(panel_rect)"
            sleep 0.5
            click_at 1262 "$icon_y"
            echo "opened again: panel $(panel_rect)"
            click_at 300 400
            echo "after a click elsewhere: panel $(panel_rect)"
            sleep 0.5
            click_at 1262 "$icon_y"
            echo "opened again: panel $(panel_rect)"
            click_at 1262 "$icon_y"
            echo "after a second click on the icon: panel $(panel_rect)"
            echo "Brisvel windows in the tree (layer surfaces are not in it): $(brisvel_windows | tr '\n' ';')"
            echo "the bar's calls on the item: $(grep -o 'member=[A-Za-z]*' "$work/log/monitor.log" | sort | uniq -c |
                tr -s ' \n' ' ')"
            echo "Brisvel's panel log: $(grep -o 'panel: .*' "$work/log/brisvel.log" | cut -c1-200 | tr '\n' ';')"
        fi
        if ((open_panel)); then
            # Where the icon sits: the right end of the bar.
            on_bus busctl --user call "$service" "$path" org.kde.StatusNotifierItem Activate ii 1262 15
            sleep 2
            grim "$shots/sway-panel.png"
            echo "panel: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
            swaymsg_ -t get_tree >"$work/log/tree-panel.json"
        fi
        if ((menu)); then
            # ContextMenu is what a host calls on a right click when it does not draw the item's menu itself;
            # waybar draws the exported menu (com.canonical.dbusmenu) at the pointer instead.
            on_bus busctl --user call "$service" "$path" org.kde.StatusNotifierItem ContextMenu ii 1262 15
            sleep 2
            echo "after ContextMenu: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
            menu_path=$(on_bus busctl --user get-property "$service" "$path" org.kde.StatusNotifierItem Menu |
                awk '{print $2}' | tr -d '"')
            echo "exported menu $menu_path: $(on_bus busctl --user --json=short -- call "$service" "$menu_path" \
                com.canonical.dbusmenu GetLayout iias 0 -1 1 label | jq -c '[.. | objects |
                select(.label?) | .label.data]')"
            # The same menu from the panel's options button, from the keyboard (the headless seat has no
            # pointer to click the bar with).
            if ! brisvel_windows | grep -q floating_con; then
                on_bus busctl --user call "$service" "$path" org.kde.StatusNotifierItem Activate ii 1262 15
                sleep 1
            fi
            wtype -k Tab -s 300 -k space
            sleep 1.5
            grim "$shots/sway-menu.png"
            echo "options menu: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
            wtype -k Escape
            sleep 1
            echo "after Escape: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
            wtype -k Escape
            sleep 1
            echo "after a second Escape: $(brisvel_windows | tr '\n' ';' | sed 's/;$//')"
            kill -TERM "$keyboard_pid" 2>/dev/null || true
        fi
    fi
    stop_desktop
    echo "run $run: \"grabbing the mouse only for popup windows\" warnings: $(grep -c \
        'grabbing the mouse only for popup' "$work/log/brisvel.log" || true)"
    echo "run $run: Brisvel's last words at the logout: $(grep -v 'grabbing the mouse only for popup' \
        "$work/log/brisvel.log" | tail -n 3 | tr '\n' ';' | sed 's/;$//')"
done
