#!/usr/bin/env bash
# Runs a command as a screen reader's session would see it: a private session bus, the accessibility bus
# (at-spi-bus-launcher) and a private X server (Xvfb), with Qt's AT-SPI bridge switched on. Everything it
# starts ends with it.
#   with-accessibility-bus.sh <command> [args…]
set -euo pipefail
if [[ ${BRISVEL_INSIDE_SESSION:-} != 1 ]]; then
    runtime=$(mktemp -d /tmp/brisvel-a11y.XXXXXX)
    chmod 700 "$runtime"
    trap 'rm -rf "$runtime"' EXIT
    status=0
    XDG_RUNTIME_DIR=$runtime BRISVEL_INSIDE_SESSION=1 dbus-run-session -- \
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@" || status=$?
    exit $status
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill -TERM $launcher 2>/dev/null || true; wait $launcher 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; then
        break
    fi
    sleep 0.05
done
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 BRISVEL_TEST_ACCESSIBILITY_BUS=1
"$@"
