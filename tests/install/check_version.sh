#!/bin/sh
# The version is written once, in CMakeLists.txt's project(): the man page and the metainfo made
# from it carry it, and debian/changelog, which stays literal for dpkg, names the same.
# Usage: check_version.sh VERSION SOURCE_DIR BUILD_DIR
set -eu
version=$1
source_dir=$2
build=$3
failures=0
fail() {
    echo "version: FAIL: $*" >&2
    failures=$((failures + 1))
}

head -n 1 "$source_dir/debian/changelog" | grep -q "^sonvero ($version-[0-9][0-9]*)" ||
    fail "debian/changelog does not start with $version: $(head -n 1 "$source_dir/debian/changelog")"
man="$build/data/sonvero.1"
[ "$(grep -c "\"Sonvero $version\"" "$man")" -eq 2 ] ||
    fail "the man page does not name Sonvero $version twice"
grep -q "<release version=\"$version\"" "$build/data/org.kelbrin.Sonvero.metainfo.xml" ||
    fail "the metainfo's release is not $version"
# Nothing else in the sources repeats the version by hand.
stray=$(cd "$source_dir" && grep -rlF --exclude-dir=.git --exclude-dir='build*' --exclude=changelog \
    --exclude=CMakeLists.txt "Sonvero $version" data src debian 2>/dev/null || true)
[ -z "$stray" ] || fail "the version written by hand in: $stray"
grep -rl '@PROJECT_VERSION@' "$build/data" && fail "a placeholder left in the made files"

if [ "$failures" -ne 0 ]; then
    echo "version: $failures failed" >&2
    exit 1
fi
echo "version: $version everywhere"
