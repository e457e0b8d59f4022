#!/bin/sh
# Starts a private sound server, runs a playback benchmark on it, stops it again.
# Usage: on_sound_server.sh BUILD_DIR first_sound_bench [SOUNDFONT [ROUNDS]]
#        on_sound_server.sh BUILD_DIR dense_song_bench --server [SOUNDFONT [SECONDS]]
set -eu
build=${1:?usage: on_sound_server.sh BUILD_DIR BENCHMARK [arguments...]}
bench=${2:?usage: on_sound_server.sh BUILD_DIR BENCHMARK [arguments...]}
shift 2
here=$(dirname "$0")
set -a
eval "$("$here/../../scripts/sound-server.sh" start)"
set +a
trap '"$here/../../scripts/sound-server.sh" stop' EXIT INT TERM
"$build/bench/playback/$bench" "$@"
