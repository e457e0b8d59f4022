#!/bin/sh
# The AT-SPI check on a private session bus; skipped (77) where this machine lacks a piece.
# The distribution's Python, where python3-dbus lives, before any other on the path.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || { echo "atspi: SKIP: python3 is not installed"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "atspi: SKIP: dbus-run-session is not installed"; exit 77; }
exec dbus-run-session -- "$python" "$(dirname "$0")/atspi_check.py" "$@"
