# Sourced by the end-to-end runs, once $work and fail exist: the X server, and waits for what
# happens in it.
# Starts an Xvfb on a free display for this run; sets xvfb_pid and DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display")"
}

# Polls "$@" up to ten seconds; the first argument of fail is what did not happen.
wait_for() {
    what=$1
    shift
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    fail "$what"
}

# A popup menu of the program $app_pid is on screen: a window of its own that no window manager
# frames (override-redirect), as Qt's menus are.
popup_shown() {
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && return 0
    done
    return 1
}

# The window $1 has the keyboard focus.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
