#!/bin/sh
# Starts a private Xvfb, runs startup_bench on it, stops it again.
# Usage: run.sh BUILD_DIR [startup_bench options...]
set -eu
build=${1:?usage: run.sh BUILD_DIR [startup_bench options...]}
shift
bench="$build/bench/startup/startup_bench"
minimal="$build/bench/startup/minimal_window"
audio="$build/bench/startup/minimal_window_audio_libs" # optional third program
program=${SONVERO_PROGRAM:-$build/sonvero} # another program to measure in its place
for file in "$bench" "$minimal" "$program"; do
    [ -x "$file" ] || { echo "run.sh: $file is missing; build it first" >&2; exit 1; }
done

fifo=$(mktemp -u /tmp/sonvero-xvfb-XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT INT TERM
read -r display <"$fifo"
if [ -x "$audio" ]; then
    DISPLAY=":$display" "$bench" "$@" "$program" "$minimal" "$audio"
else
    DISPLAY=":$display" "$bench" "$@" "$program" "$minimal"
fi
