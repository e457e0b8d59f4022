#!/bin/sh
# Installs the Debian 12 packages Sonvero needs: `deps.sh run` for building and running,
# `deps.sh test` adds what the tests use (X server, sound server, test SoundFont, GoogleTest).
set -eu

run_packages="g++ make cmake pkg-config qt6-base-dev qt6-qpa-plugins libfluidsynth-dev \
libasound2-dev libasound2-plugins fluid-soundfont-gm fonts-dejavu-core xdg-utils"
test_packages="$run_packages libgtest-dev googletest xvfb xauth xdotool x11-utils \
pulseaudio pulseaudio-utils timgm6mb-soundfont trash-cli dbus-daemon"

case "${1:-run}" in
run) packages=$run_packages ;;
test) packages=$test_packages ;;
*) echo "usage: deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
