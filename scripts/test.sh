#!/bin/sh
# Sets up a fresh Debian 12 machine, builds Sonvero with AddressSanitizer and runs every test,
# the end-to-end run in a real X server included.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" test
build="$here/build-tests"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSONVERO_ASAN=ON -DSONVERO_TESTS=ON
cmake --build "$build" -j2
# Which private sound server the sound tests get (or why they skip), for the run's log.
echo "test.sh: sound tests on: $("$here/scripts/sound-server.sh" check 2>&1 || true)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure --timeout 300
