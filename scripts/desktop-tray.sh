#!/usr/bin/env bash
# Runs Brisvel (--simulate) in a real tray under Xvfb and saves a screenshot of the screen: openbox with
# tint2 (an XEmbed tray) or with xfce4-panel (a StatusNotifierItem tray), on a light or a dark panel. The
# tray icons are installed into a private hicolor theme first, as a package installs them.
#   scripts/desktop-tray.sh tint2|xfce light|dark <out.png> [--open-panel] [--atspi-dump <file>] [--check-popup]
# --open-panel clicks the tray icon before the screenshot.
# --check-popup clicks the tray icon with xdotool and reports whether the panel opens and closes as a popup
# (a click outside, Escape, a second click on the icon).
# Needs: scripts/install-deps.sh --desktop (openbox tint2 xfce4-panel at-spi2-core python3-pyatspi x11-utils
# xdotool), and a build in $BRISVEL_BUILD_DIR (default build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir="${BRISVEL_BUILD_DIR:-build/default}"
tray=${1:?tint2 or xfce}
theme=${2:?light or dark}
out=$(realpath -m "${3:?output png}")
shift 3
open_panel=0
check_popup=0
atspi_dump=""
while (($#)); do
    case $1 in
    --open-panel) open_panel=1 ;;
    --check-popup) check_popup=1 ;;
    --atspi-dump) atspi_dump=$(realpath -m "$2"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

app="$root/$build_dir/src/brisvel"
grab="$root/$build_dir/src/ui/brisvel-grab-screen"
work=$(mktemp -d /tmp/brisvel-tray.XXXXXX)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    sleep 0.5
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The tray icons where a package puts them, in a private data directory.
icons="$work/data/icons/hicolor/symbolic/apps"
mkdir -p "$icons" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cp src/ui/resources/app/com.zelgrove.Brisvel-symbolic.svg src/ui/resources/app/com.zelgrove.Brisvel-playing-symbolic.svg \
    "$icons/"
export XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"

if [[ $theme == dark ]]; then
    panel_hex="#2b2b2b"; panel_rgb="0.169 0.169 0.169"; text_hex="#eeeeee"; dark_mode=true
else
    panel_hex="#e8e8e8"; panel_rgb="0.91 0.91 0.91"; text_hex="#202020"; dark_mode=false
fi

case $tray in
tint2)
    mkdir -p "$work/config/tint2"
    cat >"$work/config/tint2/tint2rc" <<TINT
rounded = 0
border_width = 0
background_color = $panel_hex 100
border_color = $panel_hex 0
panel_items = SC
panel_size = 100% 32
panel_margin = 0 0
panel_padding = 6 2 6
panel_background_id = 1
panel_position = bottom center horizontal
panel_layer = top
systray_padding = 4 2 8
systray_background_id = 0
systray_icon_size = 22
time1_format = %H:%M
clock_font_color = $text_hex 100
clock_padding = 6 0
TINT
    ;;
xfce)
    mkdir -p "$work/config/xfce4/xfconf/xfce-perchannel-xml"
    read -r r g b <<<"$panel_rgb"
    cat >"$work/config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<XFCE
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="$dark_mode"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="$r"/><value type="double" value="$g"/><value type="double" value="$b"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
    <property name="plugin-3" type="string" value="clock"/>
  </property>
</channel>
XFCE
    ;;
*) echo "tray: tint2 or xfce" >&2; exit 2 ;;
esac

# The session: X server, session bus (the StatusNotifierItem watcher and AT-SPI live on it), window
# manager, panel, then the app.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
exec 3>&-
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
# The accessibility bus, before any application asks for it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=("$!")
openbox >/dev/null 2>&1 &
pids+=("$!")
sleep 0.5
if [[ $tray == tint2 ]]; then
    tint2 -c "$work/config/tint2/tint2rc" >"$work/panel.log" 2>&1 &
else
    xfce4-panel >"$work/panel.log" 2>&1 &
fi
pids+=("$!")
# Until the tray is up: without one, Brisvel opens its window instead of a tray icon.
tray_up() {
    if [[ $tray == tint2 ]]; then
        grep -q "systray started" "$work/panel.log"
    else
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
    fi
}
for _ in $(seq 60); do tray_up && break; sleep 0.5; done
sleep 1

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$app" --simulate >"$work/app.log" 2>&1 &
pids+=("$!")
sleep 4
# Where each panel puts the tray icon (bottom panel, 32 px; tint2's tray at the left, xfce's beside the clock
# at the right). The panel opens next to the icon; a click "outside" lands on the other half of the screen.
if [[ $tray == tint2 ]]; then icon_x=21 outside_x=800 options_x=334; else icon_x=940 outside_x=150 options_x=994; fi
icon_y=584 options_y=156
if ((open_panel)); then
    xdotool mousemove "$icon_x" "$icon_y" click 1
    sleep 2
    xdotool mousemove 512 100 # no hover highlight in the picture
    sleep 0.5
fi
"$grab" "$out"
echo "screenshot: $out"
if ((check_popup)); then
    panel_shown() {
        local id size
        for id in $(xdotool search --onlyvisible --name '^Brisvel$' 2>/dev/null); do
            size=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
            [[ ${size%x*} -gt 100 ]] && { echo open; return; }
        done
        echo closed
    }
    click_icon() { xdotool mousemove "$icon_x" "$icon_y" click 1; sleep 1; }
    if [[ $(panel_shown) == open ]]; then xdotool key Escape; sleep 1; fi
    click_icon; echo "click on the icon: $(panel_shown)"
    xdotool mousemove "$outside_x" 150 click 1; sleep 1; echo "click outside: $(panel_shown)"
    click_icon; echo "click on the icon: $(panel_shown)"
    xdotool key Escape; sleep 1; echo "Escape: $(panel_shown)"
    click_icon; echo "click on the icon: $(panel_shown)"
    click_icon; echo "second click on the icon: $(panel_shown)"
    # The options menu takes the pointer grab while it is open; afterwards a click outside still closes.
    click_icon; echo "click on the icon: $(panel_shown)"
    xdotool mousemove "$options_x" "$options_y" click 1; sleep 1
    xdotool key Escape; sleep 1; echo "options menu opened and closed: $(panel_shown)"
    xdotool mousemove "$outside_x" 150 click 1; sleep 1; echo "click outside: $(panel_shown)"
fi
if [[ -n $atspi_dump ]]; then
    /usr/bin/python3 - "$atspi_dump" <<'PY'
import sys, pyatspi
out = open(sys.argv[1], "w")
def walk(node, depth):
    try:
        value = node.queryValue().currentValue
    except Exception:
        value = None
    try:
        text = node.get_attributes()
    except Exception:
        text = None
    states = node.getState().getStates()
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except Exception:
        actions = []
    shown = [name for state, name in ((pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_SHOWING, "showing"),
                                      (pyatspi.STATE_CHECKED, "checked"), (pyatspi.STATE_PRESSED, "pressed"),
                                      (pyatspi.STATE_READ_ONLY, "read-only")) if state in states]
    line = "%s%s \"%s\"%s%s%s%s" % ("  " * depth, node.getRoleName(), node.name,
                                  " value=%s" % value if value is not None else "",
                                  " [%s]" % " ".join(shown) if shown else "",
                                  " description=\"%s\"" % node.description if node.description else "",
                                  " actions=%s" % ",".join(actions) if actions else "")
    out.write(line + "\n")
    for child in node:
        if child is not None:
            walk(child, depth + 1)
desktop = pyatspi.Registry.getDesktop(0)
out.write("applications: %s\n" % [a.name for a in desktop if a is not None])
for app in desktop:
    if app is not None and "brisvel" in (app.name or "").lower():
        walk(app, 0)
out.close()
PY
    echo "accessibility tree: $atspi_dump"
fi
echo "--- panel log"; tail -5 "$work/panel.log" || true
echo "--- app log"; tail -5 "$work/app.log" || true
