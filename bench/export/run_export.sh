#!/bin/sh
# Export speed against fluidsynth's own file rendering, on the same song and SoundFont, and the
# whole program's peak memory while it exports a song of ten million notes.
# Usage: run_export.sh BUILD_DIR [SOUNDFONT]   (a Release build with -DSONVERO_BENCH=ON)
# Needs the fluidsynth command (Debian package fluidsynth) for the comparison.
set -eu
build=${1:?usage: run_export.sh BUILD_DIR [SOUNDFONT]}
soundfont=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
program=$build/sonvero
[ -x "$program" ] || { echo "run_export.sh: $program is missing; build it first" >&2; exit 1; }
work=$(mktemp -d /tmp/sonvero-export-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/export/export_songs" "$work"
export HOME="$work" XDG_CONFIG_HOME="$work/config"

# Wall time (s) and peak resident memory (MB) of one command, its output files left in $work.
measure() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
began = time.monotonic()
code = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
took = time.monotonic() - began
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{took:.2f} {peak:.1f} {code}")
PY
}

# Seconds of sound in a FLAC file, from its STREAMINFO block.
seconds() {
    python3 - "$1" <<'PY'
import sys
info = open(sys.argv[1], "rb").read(42)[8:]
rate = int.from_bytes(info[10:13], "big") >> 4
frames = int.from_bytes(info[13:18], "big") & 0xFFFFFFFFF
print(f"{frames / rate:.1f}")
PY
}

echo "song: ordinary.mid, SoundFont: $soundfont"
for run in 1 2 3; do
    set -- $(measure "$program" --export "$work/ordinary.mid" "$work/ours.flac" --soundfont "$soundfont")
    echo "sonvero --export: $1 s, peak $2 MB, exit $3"
    if command -v fluidsynth >/dev/null; then
        set -- $(measure fluidsynth -n -i -q -F "$work/theirs.flac" -r 44100 "$soundfont" "$work/ordinary.mid")
        echo "fluidsynth -F:    $1 s, peak $2 MB, exit $3"
    fi
done
echo "ours: $(seconds "$work/ours.flac") s of sound, $(stat -c %s "$work/ours.flac") B"
[ -f "$work/theirs.flac" ] &&
    echo "fluidsynth's: $(seconds "$work/theirs.flac") s of sound, $(stat -c %s "$work/theirs.flac") B"

echo "song: ten_million.mid ($(stat -c %s "$work/ten_million.mid") B)"
set -- $(measure "$program" --export "$work/ten_million.mid" "$work/dense.flac" --soundfont "$soundfont")
echo "sonvero --export: $1 s, peak $2 MB (whole program), exit $3, $(seconds "$work/dense.flac") s of sound"
