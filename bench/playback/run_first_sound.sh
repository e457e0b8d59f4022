#!/bin/sh
# Starts a private sound server, runs first_sound_bench on it, stops it again.
# Usage: run_first_sound.sh BUILD_DIR [first_sound_bench arguments...]
set -eu
build=${1:?usage: run_first_sound.sh BUILD_DIR [SOUNDFONT [ROUNDS]]}
shift
here=$(dirname "$0")
set -a
eval "$("$here/../../scripts/sound-server.sh" start)"
set +a
trap '"$here/../../scripts/sound-server.sh" stop' EXIT INT TERM
"$build/bench/playback/first_sound_bench" "$@"
