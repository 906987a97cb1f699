#!/usr/bin/env bash
# A private PipeWire session for tests and benchmarks: its own session D-Bus, pipewire, wireplumber and
# pipewire-pulse, two null sinks (test-out, the default output, and test-out-2 for switching), all under a
# temporary runtime directory and stopped by PID. Nothing of the user's own session is touched.
#
#   scripts/pw-session.sh start    start the session (idempotent); returns once test-out is the default
#                                  output and pipewire-pulse answers
#   scripts/pw-session.sh stop     stop every daemon it started, in reverse order, and remove the sockets
#   scripts/pw-session.sh status   one line per daemon: name, PID, alive/dead; exit 1 when one is not alive
#   scripts/pw-session.sh env      the variables a client needs, for eval: eval "$(scripts/pw-session.sh env)"
#   scripts/pw-session.sh restart-wireplumber
#                                  replace the session manager alone (its "default" metadata object goes and a
#                                  new one comes); returns once test-out is the default output again;
#                                  BRISVEL_PW_KEEP_STREAM_STATE=1 keeps its remembered streams, =all its
#                                  remembered defaults too
#
# The session directory is $BRISVEL_PW_SESSION_DIR (default /tmp/brisvel-pw-session-<uid>).
set -euo pipefail

session_dir="${BRISVEL_PW_SESSION_DIR:-/tmp/brisvel-pw-session-$(id -u)}"
run_dir="$session_dir/run"
pid_dir="$session_dir/pids"
log_dir="$session_dir/log"
config_dir="$session_dir/config"
state_dir="$session_dir/state"
daemons_start_order=(dbus pipewire wireplumber pipewire-pulse)
ready_timeout_s=15

client_env() {
    echo "export XDG_RUNTIME_DIR='$run_dir'"
    echo "export PIPEWIRE_RUNTIME_DIR='$run_dir'"
    echo "export PULSE_RUNTIME_PATH='$run_dir/pulse'"
    echo "export PULSE_SERVER='unix:$run_dir/pulse/native'"
    echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$run_dir/bus'"
    echo "unset PIPEWIRE_REMOTE"
}

# Everything the daemons read: client variables plus our own config and state directories.
daemon_env() {
    eval "$(client_env)"
    export XDG_CONFIG_HOME="$config_dir"
    export XDG_STATE_HOME="$state_dir"
    # A systemd user session would otherwise be asked about activation; there is none here.
    unset NOTIFY_SOCKET
}

write_config() {
    mkdir -p "$config_dir/pipewire/pipewire.conf.d" "$config_dir/wireplumber/main.lua.d" \
        "$config_dir/wireplumber/bluetooth.lua.d" "$config_dir/wireplumber/wireplumber.conf.d"
    # Both test sinks exist as soon as pipewire starts. priority.session makes test-out the default;
    # a zero suspend timeout keeps WirePlumber 0.4.13 from crashing when a test removes a sink.
    cat >"$config_dir/pipewire/pipewire.conf.d/10-test-sinks.conf" <<'EOF'
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = test-out
      node.description = "Test Output"
      media.class      = Audio/Sink
      audio.position   = [ FL FR ]
      monitor.channel-volumes = true
      priority.session = 2000
      session.suspend-timeout-seconds = 0
    }
  }
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = test-out-2
      node.description = "Test Output 2"
      media.class      = Audio/Sink
      audio.position   = [ FL FR ]
      monitor.channel-volumes = true
      priority.session = 1500
      session.suspend-timeout-seconds = 0
    }
  }
]
EOF
    # No sound card, camera, portal or device reservation on a headless machine, said once for each
    # version. WirePlumber 0.4 reads Lua (the file must sort before 90-enable-all.lua); 0.5 ignores Lua
    # (and says so in its log) and reads the SPA-JSON fragment below, which 0.4 parses but never uses.
    cat >"$config_dir/wireplumber/main.lua.d/51-headless.lua" <<'EOF'
alsa_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
EOF
    cat >"$config_dir/wireplumber/bluetooth.lua.d/51-headless.lua" <<'EOF'
bluez_monitor.enabled = false
EOF
    # WirePlumber 0.5: the same, as components of its main profile switched off.
    cat >"$config_dir/wireplumber/wireplumber.conf.d/51-headless.conf" <<'EOF'
wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.alsa.reserve-device = disabled
    support.reserve-device = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
    monitor.bluez.seat-monitoring = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
    script.client.access-portal = disabled
    support.portal-permissionstore = disabled
  }
}
EOF
}

pid_of() { [[ -f "$pid_dir/$1" ]] && cat "$pid_dir/$1"; }
# A daemon that exited stays a zombie until init reaps it, which can take seconds in a container.
running() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z ]]
}

wait_for() { # description, command...
    local what="$1"; shift
    local deadline=$((SECONDS + ready_timeout_s))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "pw-session: timed out waiting for $what (logs in $log_dir)" >&2
            return 1
        fi
        sleep 0.05
    done
}

default_sink_is_test_out() { pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q '"test-out"'; }

stop_daemon() { # name: SIGTERM, up to 2 s to exit, then SIGKILL
    local pid
    pid=$(pid_of "$1") || return 0
    if [[ -n "$pid" ]] && running "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do running "$pid" || break; sleep 0.02; done
        running "$pid" && kill -KILL "$pid" 2>/dev/null || true
    fi
}

stop_session() {
    local i name
    for ((i = ${#daemons_start_order[@]} - 1; i >= 0; i--)); do
        name="${daemons_start_order[i]}"
        stop_daemon "$name"
        rm -f "$pid_dir/$name"
    done
    rm -rf "$run_dir"
}

start_session() {
    if status_session >/dev/null 2>&1; then
        echo "pw-session: already running in $session_dir"
        return 0
    fi
    stop_session
    mkdir -p "$run_dir" "$pid_dir" "$log_dir" "$state_dir"
    chmod 700 "$run_dir"
    rm -rf "$state_dir/wireplumber" # restored stream targets and defaults from an earlier run
    write_config
    (
        daemon_env
        dbus-daemon --session --fork --address="unix:path=$run_dir/bus" --print-pid=3 3>"$pid_dir/dbus" \
            >"$log_dir/dbus.log" 2>&1
        # setsid: a test runner's Ctrl-C must not reach the daemons before the cleanup step stops them.
        setsid pipewire >"$log_dir/pipewire.log" 2>&1 </dev/null &
        echo $! >"$pid_dir/pipewire"
        wait_for "pipewire" pw-cli info 0
        setsid wireplumber >"$log_dir/wireplumber.log" 2>&1 </dev/null &
        echo $! >"$pid_dir/wireplumber"
        wait_for "test-out as the default output" default_sink_is_test_out
        setsid pipewire-pulse >"$log_dir/pipewire-pulse.log" 2>&1 </dev/null &
        echo $! >"$pid_dir/pipewire-pulse"
        wait_for "pipewire-pulse" pactl info
    ) || {
        stop_session
        return 1
    }
    echo "pw-session: running in $session_dir"
}

# The object serial of the "default" metadata ("" when there is none); serials, unlike ids, are never reused.
default_metadata_serial() {
    pw-cli ls Metadata 2>/dev/null | awk '
        /^[[:space:]]*id [0-9]+,/ { serial = "" }
        /object.serial = / { serial = $3 }
        /metadata.name = "default"/ { found = 1 }
        found && serial != "" { gsub(/"/, "", serial); print serial; exit }'
}

restart_wireplumber() {
    local old
    old=$(daemon_env; default_metadata_serial)
    stop_daemon wireplumber
    # As at the first start: no remembered defaults, so test-out is the default output again. With
    # BRISVEL_PW_KEEP_STREAM_STATE=1 the remembered streams stay, for a new session manager to read (=all:
    # the remembered defaults too).
    if [[ "${BRISVEL_PW_KEEP_STREAM_STATE:-}" == all ]]; then
        :
    elif [[ "${BRISVEL_PW_KEEP_STREAM_STATE:-}" == 1 ]]; then
        rm -f "$state_dir/wireplumber/default-nodes"
    else
        rm -rf "$state_dir/wireplumber"
    fi
    (
        daemon_env
        setsid wireplumber >>"$log_dir/wireplumber.log" 2>&1 </dev/null &
        echo $! >"$pid_dir/wireplumber"
        new_metadata() { local s; s=$(default_metadata_serial); [[ -n "$s" && "$s" != "$old" ]]; }
        wait_for "a new \"default\" metadata" new_metadata
        wait_for "test-out as the default output" default_sink_is_test_out
    )
}

status_session() {
    local ok=0 name pid
    for name in "${daemons_start_order[@]}"; do
        pid=$(pid_of "$name") || pid=""
        if [[ -n "$pid" ]] && running "$pid"; then
            echo "$name $pid alive"
        else
            echo "$name ${pid:--} dead"
            ok=1
        fi
    done
    return $ok
}

case "${1:-}" in
start) start_session ;;
stop) stop_session; echo "pw-session: stopped" ;;
status) status_session ;;
restart-wireplumber) restart_wireplumber ;;
env) client_env ;;
*)
    echo "usage: $0 start|stop|status|env|restart-wireplumber" >&2
    exit 2
    ;;
esac
