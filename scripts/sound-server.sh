#!/bin/sh
# A private sound server with a null sink, for tests that need a sound server but no card:
# PipeWire (pipewire + wireplumber + pipewire-pulse) where it is installed, else PulseAudio.
# It never touches the machine's own sound server: its own runtime, config and state folders,
# no session bus, no sound cards.
#
#   scripts/sound-server.sh check      prints which server start would use (pipewire or
#                                      pulseaudio), or why none can run (exit 3)
#   scripts/sound-server.sh start      starts it and prints KEY=value lines to export:
#                                      XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, PULSE_SERVER,
#                                      ALSA_CONFIG_PATH, SONVERO_SOUND_SERVER, SONVERO_SOUND_DIR
#   scripts/sound-server.sh stop [DIR] stops the server started in DIR (default
#                                      $SONVERO_SOUND_DIR) and removes that folder
#
#   In a shell: set -a; eval "$(scripts/sound-server.sh start)"; set +a
#               ...; scripts/sound-server.sh stop
#
# SONVERO_SOUND_SERVER=pipewire or =pulseaudio in the environment forces the choice.
# Either way the sink is "nullsink", its monitor "nullsink.monitor", clients reach it through
# the PulseAudio protocol (pactl, parec, FluidSynth's pulseaudio driver), and ALSA's "default"
# device and mixer go through the pulse plugin (libasound2-plugins) to it: the ALSA
# configuration is a private copy of the system's without the files it loads from /etc and
# the home folder, so a desktop's "default" (pipewire-alsa's, a user's .asoundrc) stays out.
# Needs: pulseaudio-utils libasound2-plugins, and pulseaudio or pipewire-pulse + wireplumber.
set -eu

# True while the process runs; a dead one that its parent has not reaped yet counts as gone.
running() {
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

have() { command -v "$1" >/dev/null 2>&1; }

# Prints the server to use, or why none can run (on stderr, exit 3).
choose() {
    for program in pactl parec; do
        have "$program" || { echo "sound-server: $program is not installed" >&2; exit 3; }
    done
    pipewire_ok=no
    have pipewire && have pipewire-pulse && have wireplumber && pipewire_ok=yes
    case "${SONVERO_SOUND_SERVER:-}" in
    pipewire)
        [ $pipewire_ok = yes ] ||
            { echo "sound-server: pipewire, pipewire-pulse or wireplumber is not installed" >&2; exit 3; }
        echo pipewire ;;
    pulseaudio)
        have pulseaudio || { echo "sound-server: pulseaudio is not installed" >&2; exit 3; }
        echo pulseaudio ;;
    "")
        if [ $pipewire_ok = yes ]; then
            echo pipewire
        elif have pulseaudio; then
            echo pulseaudio
        else
            echo "sound-server: neither PipeWire (pipewire, pipewire-pulse, wireplumber) nor PulseAudio is installed" >&2
            exit 3
        fi ;;
    *)
        echo "sound-server: SONVERO_SOUND_SERVER must be pipewire or pulseaudio" >&2
        exit 2 ;;
    esac
}

# Runs a server program in the background with the private folders; its id goes to $dir/pids.
launch() {
    name=$1
    shift
    # A PIPEWIRE_REMOTE of the desktop's would lead our servers to its PipeWire.
    env -u PIPEWIRE_REMOTE HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
        XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" \
        PULSE_RUNTIME_PATH="$dir/pulse" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
        DISPLAY= WAYLAND_DISPLAY= "$@" </dev/null >"$dir/$name.log" 2>&1 &
    echo "$!" >>"$dir/pids"
    last_pid=$!
}

# Gives up: prints the logs, stops what was started, exits.
give_up() {
    echo "sound-server: $1; the logs:" >&2
    for log in "$dir"/*.log; do
        [ -f "$log" ] && { echo "== $log" >&2; cat "$log" >&2; }
    done
    stop "$dir"
    exit 1
}

# Waits up to 10 s for a command to succeed while the process $1 runs.
wait_for() {
    pid=$1
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        running "$pid" || give_up "$(basename "$1") did not come up"
        [ "$tries" -lt 100 ] || give_up "timed out waiting for the server"
        tries=$((tries + 1))
        sleep 0.1
    done
}

start_pulseaudio() {
    # Anonymous access: clients with another HOME have no cookie to show.
    launch pulseaudio pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 \
        --disallow-exit --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
        -L "module-null-sink sink_name=nullsink" \
        -L "module-native-protocol-unix auth-anonymous=1" \
        -L module-always-sink
    wait_for "$last_pid" env PULSE_SERVER="$server" pactl info
}

start_pipewire() {
    # Our own configuration only: no admin drop-ins, no devices, just a graph and its drivers.
    mkdir -p "$dir/config/pipewire" "$dir/config/wireplumber/main.lua.d" \
        "$dir/config/wireplumber/bluetooth.lua.d"
    cat >"$dir/config/pipewire/pipewire.conf" <<'EOF'
context.properties = { core.daemon = true core.name = pipewire-0 link.max-buffers = 16 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver
               node.group = pipewire.freewheel node.freewheel = true priority.driver = 19000 } }
]
EOF
    # WirePlumber links the streams to the sink; it must not reach for cards or Bluetooth.
    # Nor for the desktop portal, which needs the session bus it does not get.
    cat >"$dir/config/wireplumber/main.lua.d/60-sonvero-private.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
EOF
    printf 'bluez_monitor.enabled = false\n' \
        >"$dir/config/wireplumber/bluetooth.lua.d/60-sonvero-private.lua"

    launch pipewire env PIPEWIRE_CONFIG_DIR="$dir/config/pipewire" pipewire
    wait_for "$last_pid" test -S "$dir/pipewire-0"
    launch wireplumber wireplumber
    launch pipewire-pulse pipewire-pulse
    wait_for "$last_pid" env PULSE_SERVER="$server" pactl info
    env PULSE_SERVER="$server" pactl load-module module-null-sink sink_name=nullsink \
        'sink_properties=node.description=nullsink monitor.channel-volumes=true' >/dev/null ||
        give_up "the null sink could not be made"
    # The sink is there once WirePlumber has seen it; then it can be the default.
    wait_for "$last_pid" sh -c "PULSE_SERVER='$server' pactl list short sinks | grep -q nullsink"
}

start() {
    kind=$(choose)

    # The runtime folder must belong to us with mode 700, or the servers refuse it.
    dir=$(mktemp -d "${TMPDIR:-/tmp}/sonvero-server.XXXXXX")
    chmod 700 "$dir"
    mkdir -m 700 "$dir/home" "$dir/config" "$dir/state" "$dir/data" "$dir/pulse"
    : >"$dir/pids"
    echo "$kind" >"$dir/kind"
    server="unix:$dir/pulse/native"

    "start_$kind"
    # On PipeWire this fails ("Not supported") until WirePlumber has made its settings store.
    wait_for "$last_pid" env PULSE_SERVER="$server" pactl set-default-sink nullsink

    # The system's ALSA configuration without its hooks (the files of /etc/alsa/conf.d,
    # /etc/asound.conf, ~/.asoundrc), which would come after ours and win; then our "default".
    alsa_dir=${ALSA_CONFIG_DIR:-/usr/share/alsa}
    awk '/^@hooks[ \t]*\[/ { skip = 1 } !skip { print } skip && /^\]/ { skip = 0 }' \
        "$alsa_dir/alsa.conf" >"$dir/alsa.conf"
    printf '\npcm.!default { type pulse }\nctl.!default { type pulse }\n' >>"$dir/alsa.conf"

    echo "XDG_RUNTIME_DIR=$dir"
    echo "PIPEWIRE_RUNTIME_DIR=$dir"
    echo "PULSE_SERVER=$server"
    echo "ALSA_CONFIG_PATH=$dir/alsa.conf"
    echo "SONVERO_SOUND_SERVER=$kind"
    echo "SONVERO_SOUND_DIR=$dir"
}

stop() {
    dir=${1:-${SONVERO_SOUND_DIR:-}}
    [ -n "$dir" ] || { echo "sound-server: stop needs the server's folder" >&2; exit 2; }
    # Only a folder this script made is touched.
    case "$dir" in
    */sonvero-server.*) ;;
    *) echo "sound-server: $dir is not a folder of this script" >&2; exit 2 ;;
    esac
    if [ -f "$dir/pids" ]; then
        # Clients first, the graph last; only our servers, never whatever took over an id.
        for pid in $(tac "$dir/pids" 2>/dev/null); do
            case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
            pulseaudio | pipewire | pipewire-pulse | wireplumber) ;;
            *) continue ;;
            esac
            kill "$pid" 2>/dev/null || true
            tries=0
            while running "$pid" && [ "$tries" -lt 50 ]; do
                tries=$((tries + 1))
                sleep 0.1
            done
            if running "$pid"; then
                kill -9 "$pid" 2>/dev/null || true
            fi
        done
    fi
    rm -rf "$dir"
}

case "${1:-}" in
check) choose ;;
start) start ;;
stop) shift; stop "$@" ;;
*) echo "usage: sound-server.sh check | start | stop [DIR]" >&2; exit 2 ;;
esac
