#!/bin/sh
# Sets up a fresh Debian 12 machine, builds Sonvero and starts it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" run
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DSONVERO_TESTS=OFF
cmake --build "$here/build" -j2
exec "$here/build/sonvero"
