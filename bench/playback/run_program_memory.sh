#!/bin/sh
# Starts the real program on a song under a private Xvfb and a private sound server, as a user
# opening the file would, and reads its memory once a second while the song plays.
# Usage: run_program_memory.sh BUILD_DIR SONG [SECONDS]
# Prints: seconds since start, VmRSS, VmHWM, RssAnon, RssFile (MB); then whether the stream
# played and the peak.
set -eu
build=${1:?usage: run_program_memory.sh BUILD_DIR SONG [SECONDS]}
song=${2:?usage: run_program_memory.sh BUILD_DIR SONG [SECONDS]}
seconds=${3:-20}
here=$(dirname "$0")
program=${SONVERO_PROGRAM:-$build/sonvero}
[ -x "$program" ] || { echo "run_program_memory.sh: $program is missing; build it first" >&2; exit 1; }

home=$(mktemp -d /tmp/sonvero-memory-XXXXXX)
fifo="$home/xvfb.fifo"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
set -a
eval "$("$here/../../scripts/sound-server.sh" start)"
set +a
# PulseAudio's null sink sleeps without a listener; a recording of its monitor keeps it awake.
parec -d nullsink.monitor --latency-msec=20 >/dev/null 2>&1 &
listener=$!
pid=
cleanup() {
    set +e # a killed program's status must not end the clean-up half-way
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    kill "$listener" 2>/dev/null; wait "$listener" 2>/dev/null
    "$here/../../scripts/sound-server.sh" stop
    kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT INT TERM

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
field() { awk -v name="$1:" '$1 == name { print $2 }' "/proc/$pid/status"; }

HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" DISPLAY=":$display" "$program" "$song" >/dev/null 2>&1 &
pid=$!
played=no
echo "s VmRSS VmHWM RssAnon RssFile"
i=0
while [ "$i" -lt "$seconds" ]; do
    sleep 1
    i=$((i + 1))
    [ -r "/proc/$pid/status" ] || { echo "the program ended" >&2; exit 1; }
    echo "$i $(mb "$(field VmRSS)") $(mb "$(field VmHWM)") $(mb "$(field RssAnon)") $(mb "$(field RssFile)")"
    pactl list sink-inputs 2>/dev/null | grep -q "Corked: no" && played=yes
done
echo "stream playing seen: $played; peak (VmHWM) $(mb "$(field VmHWM)") MB"
