#!/bin/sh
# Installs the Debian 12 packages Sonvero needs: `deps.sh run` for building and running,
# `deps.sh test` adds what the tests use (X server, sound server, test SoundFonts, GoogleTest,
# the desktop-file and AppStream checkers of the install test, window managers, a FUSE
# file system, the player-controls client, a JACK server for the MIDI port tests).
# It only adds packages: when apt would remove or replace anything to install them, it stops
# and says so. The tests' private sound server runs on the PipeWire a machine has
# (pipewire-pulse, wireplumber); PulseAudio is installed only where neither exists. The port
# tests' JACK server is the jackd of the JACK library the machine has: jackd2 where
# libjack-jackd2-0 is installed, else jackd1 (JACK1's libjack0 comes with FluidSynth and RtMidi
# here; jackd2 would remove it and them).
set -eu

run_packages="g++ make cmake pkg-config qt6-base-dev qt6-qpa-plugins libfluidsynth-dev \
libasound2-dev libasound2-plugins libpulse-dev libsndfile1-dev librtmidi-dev fluid-soundfont-gm \
fonts-dejavu-core xdg-utils qt6-translations-l10n"
test_packages="$run_packages libgtest-dev googletest xvfb xauth xdotool x11-utils \
pulseaudio-utils timgm6mb-soundfont musescore-general-soundfont-small trash-cli dbus-daemon \
desktop-file-utils appstream fuse-overlayfs python3-fusepy \
appstream-compose openbox xfwm4 wmctrl playerctl dbus-bin"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

case "${1:-run}" in
run) packages=$run_packages ;;
test)
    packages=$test_packages
    # pipewire-audio conflicts with pulseaudio: a desktop's PipeWire must stay.
    if ! installed pulseaudio && ! installed pipewire-pulse && ! installed pipewire-audio; then
        packages="$packages pulseaudio"
    fi
    if installed libjack-jackd2-0; then
        packages="$packages jackd2"
    else
        packages="$packages jackd1"
    fi
    ;;
*) echo "usage: deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    installed "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
plan=$(apt-get -s install --no-install-recommends $missing)
if echo "$plan" | grep -q '^Remv '; then
    echo "deps.sh: installing$missing would remove packages this machine has:" >&2
    echo "$plan" | grep '^Remv ' >&2
    echo "deps.sh: nothing was installed; install what is missing by hand." >&2
    exit 1
fi
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
