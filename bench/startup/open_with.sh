#!/bin/sh
# Starts a private Xvfb and a private sound server, runs open_with_bench on them, stops both.
# Usage: open_with.sh BUILD_DIR [RUNS [WARMUP [MEMORY_RUNS]]]
# SONVERO_PROGRAM: another program to measure in the build's place; SONVERO_COMPARE: a second
# program (an earlier build) measured by turns with it.
set -eu
build=${1:?usage: open_with.sh BUILD_DIR [RUNS [WARMUP [MEMORY_RUNS]]]}
shift
here=$(dirname "$0")
bench="$build/bench/startup/open_with_bench"
program=${SONVERO_PROGRAM:-$build/sonvero}
for file in "$bench" "$program"; do
    [ -x "$file" ] || { echo "open_with.sh: $file is missing; build it first" >&2; exit 1; }
done

fifo=$(mktemp -u /tmp/sonvero-xvfb-XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
set -a
eval "$("$here/../../scripts/sound-server.sh" start)"
set +a
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"; "$here/../../scripts/sound-server.sh" stop' EXIT INT TERM
read -r display <"$fifo"
DISPLAY=":$display" "$bench" "${1:-15}" "${2:-2}" "${3:-3}" "$program" ${SONVERO_COMPARE:+"$SONVERO_COMPARE"}
