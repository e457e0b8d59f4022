#!/bin/sh
# Starts a private sound server, runs dense_song_bench --server on it, stops it again.
# Usage: run_dense_song.sh BUILD_DIR [SOUNDFONT [SECONDS]]
set -eu
build=${1:?usage: run_dense_song.sh BUILD_DIR [SOUNDFONT [SECONDS]]}
shift
here=$(dirname "$0")
set -a
eval "$("$here/../../scripts/sound-server.sh" start)"
set +a
trap '"$here/../../scripts/sound-server.sh" stop' EXIT INT TERM
"$build/bench/playback/dense_song_bench" --server "$@"
