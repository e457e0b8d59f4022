#!/bin/sh
# Starts Sonvero under Xvfb with a private sound server's null sink and uses it with the mouse
# and keys: trash a song from the popup menu, export one from the window menu, play one and hear
# it, stop it, play it again, click Exit; then hand a file to a running program and drive it with
# the desktop's player controls. Exits 77 (a skip) with the reason where the machine lacks what it
# needs.
set -eu
program=$1
source_dir=$2

skip() {
    echo "e2e: SKIPPED: $*"
    exit 77
}
for tool in Xvfb xdotool timeout od awk; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
sound=$("$source_dir/scripts/sound-server.sh" check 2>&1) || skip "$sound"

work=$(mktemp -d /tmp/sonvero-e2e-XXXXXX)
xvfb_pid=""
app_pid=""
bus_pid=""
listener_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${SONVERO_SOUND_DIR:-}" ] && "$source_dir/scripts/sound-server.sh" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "e2e: FAIL: $*" >&2
    exit 1
}
step() { echo "e2e: $*"; }

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
music="$HOME/Music"
mkdir -p "$music" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# A loud song of long notes on several channels, and one to throw away.
midi() {
    printf 'MThd\000\000\000\006\000\000\000\001\001\340'
    printf 'MTrk\000\000\000\046'
    printf '\000\300\023\000\301\023\000\302\023'
    printf '\000\220\074\177\000\221\100\177\000\222\103\177'
    printf '\236\000\200\074\000\000\201\100\000\000\202\103\000'
    printf '\000\377\057\000'
}
midi >"$music/song.mid"
# The same chord twenty times, a second each: it outlasts the player controls' checks, and a
# resume after a pause, which cuts the notes sounding, is heard at the next chord.
chords() {
    printf 'MThd\000\000\000\006\000\000\000\001\001\340'
    printf 'MTrk\000\000\002\001' # 9 + 20 * 25 + 4 bytes
    printf '\000\300\023\000\301\023\000\302\023'
    for _ in $(seq 20); do
        printf '\000\220\074\177\000\221\100\177\000\222\103\177'
        printf '\207\100\200\074\000\000\201\100\000\000\202\103\000'
    done
    printf '\000\377\057\000'
}
midi >"$music/victim.mid"

# The Trash without a question; no folder stored yet.
mkdir -p "$XDG_CONFIG_HOME/sonvero"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Sonvero]\n"confirmation"=dword:00000000\n"recycle"=dword:00000001\n"langue"="Anglais"\n' \
    >"$XDG_CONFIG_HOME/sonvero/settings.reg"

step "sound server ($sound)"
set -a
eval "$("$source_dir/scripts/sound-server.sh" start)"
set +a
# An idle null sink sleeps up to two seconds and does not wake for a new stream; a quiet
# recording of its monitor keeps it awake, as a sound card's clock would.
parec -d nullsink.monitor --latency-msec=20 >/dev/null 2>&1 &
listener_pid=$!

step "X server"
. "$source_dir/tests/e2e/xvfb.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb

step "program"
(cd "$music" && exec "$program") >"$work/app.log" 2>&1 &
app_pid=$!
window=$(xdotool search --sync --onlyvisible --name '^Sonvero$' | head -n 1)
[ -n "$window" ] || fail "no window"
# Until it has its size (a generous bound, polled).
for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" -eq 273 ] && [ "$HEIGHT" -eq 326 ] && break
    sleep 0.05
done
[ "$WIDTH" -eq 273 ] && [ "$HEIGHT" -eq 326 ] || fail "window is ${WIDTH}x$HEIGHT"

# Client-area coordinates, as the window lays them out.
at() { xdotool mousemove --window "$window" "$1" "$2"; }
click() { at "$1" "$2"; xdotool click 1; }
row_y() { echo $((152 + 2 + 8 + 16 * $1)); }

# Peak of what the null sink plays during $1 seconds.
peak() {
    timeout "$1" parec --latency-msec=20 -d nullsink.monitor --format=s16le --rate=44100 --channels=2 \
        --raw >"$work/rec.raw" 2>/dev/null || true
    od -An -v -td2 -w2 "$work/rec.raw" |
        awk 'BEGIN { m = 0 } { v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m }'
}
# Polls the sink, half a second at a time, until it is loud or quiet ($1) or $3 tries (ten by
# default) have gone by; $2 says when, for the failure.
sounds() {
    for _ in $(seq "${3:-10}"); do
        level=$(peak 0.5)
        if [ "$1" = loud ]; then [ "$level" -gt 300 ] && return 0
        else [ "$level" -lt 50 ] && return 0; fi
    done
    fail "not $1 $2 (peak $level)"
}

step "trash victim.mid from the popup menu"
click 60 "$(row_y 1)"
xdotool click 3
wait_for "no popup menu" popup_shown
xdotool key Up Return
for _ in $(seq 100); do [ -e "$music/victim.mid" ] || break; sleep 0.05; done
[ ! -e "$music/victim.mid" ] || fail "victim.mid is still there"
[ -f "$XDG_DATA_HOME/Trash/files/victim.mid" ] || fail "victim.mid is not in the Trash"
info="$XDG_DATA_HOME/Trash/info/victim.mid.trashinfo"
[ -f "$info" ] || fail "no trashinfo"
grep -qx '\[Trash Info\]' "$info" || fail "trashinfo header"
grep -qx "Path=$music/victim.mid" "$info" || fail "trashinfo path: $(cat "$info")"
grep -Eqx 'DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}' "$info" ||
    fail "trashinfo date"
if command -v trash-list >/dev/null; then
    trash-list | grep -q "$music/victim.mid" || fail "trash-list does not see it"
fi

step "export song.mid from the window menu"
click 60 "$(row_y 0)"
# A free area between the length label and the volume slider opens the window menu, whose
# entry before the last ("Song...") is "Export...".
at 220 185
xdotool click 3
wait_for "no window menu" popup_shown
xdotool key Up Up Return
picker=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export the song$' | head -n 1)
[ -n "$picker" ] || fail "no export picker"
wait_for "the export picker has no keyboard focus" focused "$picker"
# The name field has the focus and holds song.flac, FLAC chosen, the song's folder shown: Enter
# is OK.
xdotool key Return
# Renamed into place only once complete, so its presence means the export is done.
for _ in $(seq 300); do [ -f "$music/song.flac" ] && break; sleep 0.1; done
[ -f "$music/song.flac" ] || fail "no song.flac after 30 s: $(ls -A "$music")"
[ "$(ls -A "$music" | sort | tr '\n' ' ')" = "song.flac song.mid " ] ||
    fail "stray files beside the export: $(ls -A "$music")"
[ "$(head -c 4 "$music/song.flac")" = fLaC ] || fail "song.flac is not FLAC"
# STREAMINFO, read by hand where sox is missing: rate, channels, length in samples, and its
# largest frame, which stays tens of bytes for digital silence.
set -- $(od -An -v -tu1 -j8 -N18 "$music/song.flac")
[ $# -eq 18 ] || fail "song.flac is cut short"
rate=$(((${11} << 12) | (${12} << 4) | (${13} >> 4)))
channels=$((((${13} >> 1) & 7) + 1))
samples=$((((${14} & 15) << 32) | (${15} << 24) | (${16} << 16) | (${17} << 8) | ${18}))
frame=$(((${8} << 16) | (${9} << 8) | ${10}))
[ "$rate" -eq 44100 ] && [ "$channels" -eq 2 ] || fail "song.flac is ${rate} Hz, $channels channels"
# The song's 4 s, plus a release tail of at most 5 s.
[ "$samples" -ge $((44100 * 4)) ] && [ "$samples" -le $((44100 * 95 / 10)) ] ||
    fail "song.flac holds $samples samples"
[ "$frame" -gt 1000 ] || fail "song.flac sounds silent (largest frame $frame bytes)"
[ "$(wc -c <"$music/song.flac")" -gt 20000 ] || fail "song.flac is too small to hold sound"
if command -v sox >/dev/null 2>&1; then
    amplitude=$(sox "$music/song.flac" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    awk -v a="${amplitude:-0}" 'BEGIN { exit !(a > 0.01) }' ||
        fail "sox hears nothing in song.flac (maximum amplitude ${amplitude:-none})"
fi
[ "$(xdotool search --onlyvisible --name '^Export the song$' | wc -l)" -eq 0 ] ||
    fail "the export picker is still shown"
rm -f "$music/song.flac"
# From here on the song sounds for twenty seconds: longer than any wait for its sound or its
# silence, so a silence is Stop's or Exit's, never the song's end.
chords >"$music/song.mid"

step "double-click song.mid and hear it"
at 60 "$(row_y 0)"
xdotool click --repeat 2 --delay 80 1
sounds loud "while playing"

step "Stop silences it"
click $((181 + 38)) $((46 + 12))
sounds quiet "after Stop"

step "Enter plays it again, Exit ends the program and the sound"
click 60 "$(row_y 0)" # the focus goes back to the file list
xdotool key Return
sounds loud "after Enter"
click $((180 + 38)) $((280 + 12))
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on Exit"
wait "$app_pid" || fail "the program exited with an error: $(cat "$work/app.log")"
app_pid=""
sounds quiet "after Exit"

step "the folder is stored"
grep -q "^\"repertoire\"=\"$music\"" "$XDG_CONFIG_HOME/sonvero/settings.reg" ||
    fail "repertoire not stored: $(cat "$XDG_CONFIG_HOME/sonvero/settings.reg")"
step "a later start hands its file to the running program"
if command -v dbus-daemon >/dev/null 2>&1 && command -v dbus-send >/dev/null 2>&1; then
    # A session bus of the test's own; the name is never sought on the desktop's.
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    bus_pid=$(echo "$bus" | sed -n 2p)
    DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
    export DBUS_SESSION_BUS_ADDRESS
    mkdir -p "$music/sub"
    latin1=$(printf 'ch\351ri.mid') # not UTF-8, as on old Windows disks
    chords >"$music/sub/$latin1"
    (cd "$music" && exec "$program") >"$work/app.log" 2>&1 &
    app_pid=$!
    window=$(xdotool search --sync --onlyvisible --name '^Sonvero$' | head -n 1)
    [ -n "$window" ] || fail "no window on the bus"
    # Until the program holds its name on the bus, where the later start looks for it.
    owned() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.kelbrin.Sonvero 2>/dev/null |
            grep -q 'boolean true'
    }
    wait_for "the program does not hold its name on the bus" owned
    (cd "$music/sub" && timeout 60 "$program" "$latin1") >"$work/second.log" 2>&1 ||
        fail "the later start did not end with 0: $(cat "$work/second.log")"
    [ "$(xdotool search --onlyvisible --name '^Sonvero$' | wc -l)" -eq 1 ] ||
        fail "the later start opened a window of its own"
    # The song starts once the program's synthesizer has loaded its SoundFont.
    for _ in $(seq 8); do
        loud=$(peak 1)
        [ "$loud" -gt 300 ] && break
    done
    [ "$loud" -gt 300 ] || fail "the running program does not play the handed file (peak $loud)"
    if command -v playerctl >/dev/null 2>&1; then
        step "the desktop's player controls: status, pause, play, next, previous, title"
        mpris() { playerctl -p sonvero "$@" 2>/dev/null || true; }
        status_is() {
            for _ in $(seq 50); do
                [ "$(mpris status)" = "$1" ] && return 0
                sleep 0.1
            done
            fail "player status is '$(mpris status)', not $1 ($2)"
        }
        status_is Playing "with the handed file"
        title=$(mpris metadata xesam:title)
        [ "$title" = "$(printf 'ch\303\251ri')" ] || fail "title is '$title'"
        mpris pause
        status_is Paused "after pause"
        sounds quiet "after pause"
        mpris play
        status_is Playing "after play"
        sounds loud "after play"
        # The folder holds one song: neither next nor previous has one to go to.
        for way in next previous; do
            mpris "$way" # answered once the program has handled it
            status_is Playing "after $way"
            [ "$(mpris metadata xesam:title)" = "$title" ] || fail "$way changed the song"
        done
        sounds loud "after next and previous"
    else
        echo "e2e: player controls not checked: playerctl is not installed"
    fi
    click $((180 + 38)) $((280 + 12))
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on Exit"
    wait "$app_pid" || fail "the program exited with an error: $(cat "$work/app.log")"
    app_pid=""
    grep -q "^\"repertoire\"=\"$music/sub\"" "$XDG_CONFIG_HOME/sonvero/settings.reg" ||
        fail "the handed file's folder was not shown: $(cat "$XDG_CONFIG_HOME/sonvero/settings.reg")"
else
    echo "e2e: hand-over not checked: dbus-daemon or dbus-send is not installed"
fi
echo "e2e: 1 passed, 0 failed"
