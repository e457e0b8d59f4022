#!/bin/sh
# A private PulseAudio server with a null sink, for tests that need a sound server but no card.
#
#   scripts/pulse-null.sh start        starts it and prints KEY=value lines to export:
#                                      XDG_RUNTIME_DIR, PULSE_SERVER, ALSA_CONFIG_PATH,
#                                      SONVERO_PULSE_PID, SONVERO_PULSE_DIR
#   scripts/pulse-null.sh stop [PID [DIR]]
#                                      stops it by its process id (default $SONVERO_PULSE_PID)
#                                      and removes its folder (default $SONVERO_PULSE_DIR)
#
#   In a shell: set -a; eval "$(scripts/pulse-null.sh start)"; set +a
#               ...; scripts/pulse-null.sh stop
#
# With these variables set, ALSA's "default" device and mixer go through the pulse plugin
# (libasound2-plugins) to this server, even where a desktop points "default" elsewhere (PipeWire),
# and FluidSynth's "pulseaudio" driver finds the server.
# Needs: pulseaudio pulseaudio-utils libasound2-plugins.
set -eu

# True while the process runs; a dead one that its parent has not reaped yet counts as gone.
running() {
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

start() {
    for program in pulseaudio pactl; do
        command -v "$program" >/dev/null 2>&1 ||
            { echo "pulse-null: $program is not installed" >&2; exit 3; }
    done

    # The runtime folder must belong to us with mode 700, or the server refuses it.
    dir=$(mktemp -d "${TMPDIR:-/tmp}/sonvero-pulse.XXXXXX")
    chmod 700 "$dir"
    mkdir -m 700 "$dir/home" "$dir/config"

    # Its own HOME and config folders keep the user's real PulseAudio settings and cookie out.
    # Anonymous access: clients with another HOME have no cookie to show.
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir" \
        pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
        -L "module-null-sink sink_name=nullsink" \
        -L "module-native-protocol-unix auth-anonymous=1" \
        -L module-always-sink \
        </dev/null >"$dir/pulseaudio.log" 2>&1 &
    pid=$!

    server="unix:$dir/pulse/native"
    tries=0
    until PULSE_SERVER=$server pactl info >/dev/null 2>&1; do
        if ! running "$pid" || [ "$tries" -ge 100 ]; then
            echo "pulse-null: the server did not start; its log:" >&2
            cat "$dir/pulseaudio.log" >&2 || true
            kill "$pid" 2>/dev/null || true
            rm -rf "$dir"
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
    PULSE_SERVER=$server pactl set-default-sink nullsink

    # Read after the system's configuration, this one wins over any other "default".
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$dir/asound.conf"

    echo "XDG_RUNTIME_DIR=$dir"
    echo "PULSE_SERVER=$server"
    echo "ALSA_CONFIG_PATH=${ALSA_CONFIG_DIR:-/usr/share/alsa}/alsa.conf:$dir/asound.conf"
    echo "SONVERO_PULSE_PID=$pid"
    echo "SONVERO_PULSE_DIR=$dir"
}

stop() {
    pid=${1:-${SONVERO_PULSE_PID:-}}
    dir=${2:-${SONVERO_PULSE_DIR:-}}
    [ -n "$pid" ] || { echo "pulse-null: stop needs the server's process id" >&2; exit 2; }
    # Only a PulseAudio server is stopped, never whatever took over a stale process id.
    if running "$pid" && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pulseaudio ]; then
        kill "$pid" 2>/dev/null || true
        tries=0
        while running "$pid" && [ "$tries" -lt 50 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        if running "$pid"; then
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    # Only a folder this script made is removed.
    case "$dir" in
    */sonvero-pulse.*) rm -rf "$dir" ;;
    esac
}

case "${1:-}" in
start) start ;;
stop) shift; stop "$@" ;;
*) echo "usage: pulse-null.sh start | stop [PID [DIR]]" >&2; exit 2 ;;
esac
