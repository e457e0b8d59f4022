#!/bin/sh
# Starts Sonvero under a real window manager (openbox or xfwm4) in Xvfb and uses it as a person
# would: the title-bar buttons each window asks for and gets, the About box and the main window
# each able to come in front of the other, and minimizing with the About box shown, restored
# from a window list (wmctrl -a, xdotool windowactivate). Exits 77 (a skip) with the reason
# where the machine lacks what it needs.
set -eu
wm=$1
program=$2

skip() {
    echo "e2e-$wm: SKIPPED: $*"
    exit 77
}
for tool in Xvfb xdotool xprop xwininfo wmctrl "$wm"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# xfwm4 reads its settings over a session bus of its own.
[ "$wm" != xfwm4 ] || command -v dbus-run-session >/dev/null 2>&1 ||
    skip "dbus-run-session is not installed"

work=$(mktemp -d /tmp/sonvero-wm-XXXXXX)
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "e2e-$wm: FAIL: $*" >&2
    [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" >&2
    exit 1
}
step() { echo "e2e-$wm: $*"; }

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/Music" "$XDG_CONFIG_HOME/sonvero" "$XDG_DATA_HOME"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Sonvero]\n"langue"="Anglais"\n' \
    >"$XDG_CONFIG_HOME/sonvero/settings.reg"

step "X server"
. "$(dirname "$0")/xvfb.sh"
start_xvfb

step "window manager"
case "$wm" in
openbox) openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 & ;;
*) fail "unknown window manager $wm" ;;
esac
wm_pid=$!
wait_for "$wm did not take the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

step "program"
(cd "$HOME/Music" && exec env QT_QPA_PLATFORM=xcb "$program") >"$work/app.log" 2>&1 &
app_pid=$!
# The first shown window whose title matches $1, other than the main window.
find_window() {
    for _ in $(seq 200); do
        found=$(xdotool search --onlyvisible --name "$1" | grep -vx "${main:-}" | head -n 1) || true
        [ -n "$found" ] && echo "$found" && return 0
        sleep 0.05
    done
    fail "no window $1"
}
main=$(find_window '^Sonvero$')

hex() { printf '0x%x' "$1"; }
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# On screen, and neither iconic nor marked hidden.
shown() {
    viewable "$1" && [ "$(wm_state "$1")" = Normal ] &&
        ! xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN
}
gone() { ! viewable "$1"; }
iconic() { [ "$(wm_state "$1")" = Iconic ] && ! viewable "$1"; }
both_shown() { shown "$main" && shown "$about"; }
main_iconic_about_gone() { iconic "$main" && gone "$about"; }
# $1 is above $2 in the window manager's stacking order.
above() {
    xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | awk -v a="$(hex "$1")" -v b="$(hex "$2")" \
        '{ for (i = 1; i <= NF; ++i) { if ($i == a) pa = i; if ($i == b) pb = i } }
         END { exit !(pa && pb && pa > pb) }'
}
# The Motif functions a window asks for, and the actions the window manager allows it.
functions() { xprop -id "$1" _MOTIF_WM_HINTS | awk -F'[=,]' '{ gsub(/ /, "", $3); print $3 }'; }
allowed() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS | grep -q "_NET_WM_ACTION_$2"; }

# Checks one window's title-bar buttons: asked for through the Motif hints, and what the window
# manager then allows. Minimize: yes or no; maximize and resize are never offered.
check_buttons() {
    name=$1 window=$2 minimize=$3
    f=$(($(functions "$window")))
    [ $((f & 0x20)) -ne 0 ] || fail "$name: no close box asked for"
    [ $((f & 0x10)) -eq 0 ] || fail "$name: a maximize button asked for"
    wait_for "$name: the window manager allows no close" allowed "$window" CLOSE
    allowed "$window" MAXIMIZE_HORZ && fail "$name: the window manager allows maximizing"
    allowed "$window" RESIZE && fail "$name: the window manager allows resizing"
    if [ "$minimize" = yes ]; then
        [ $((f & 0x08)) -ne 0 ] || fail "$name: no minimize button asked for"
        allowed "$window" MINIMIZE || fail "$name: the window manager allows no minimize"
    else
        [ $((f & 0x08)) -eq 0 ] || fail "$name: a minimize button asked for"
        # openbox draws a minimize button on every window whatever it is asked: not checked there.
        if [ "$wm" != openbox ] && allowed "$window" MINIMIZE; then
            fail "$name: the window manager allows minimizing"
        fi
    fi
    return 0
}

# Client-area coordinates, as the window lays them out: a free spot above where the About box
# sits when both are centred, and the buttons.
click() { xdotool mousemove --window "$main" "$1" "$2" click "${3:-1}"; }
free_x=172 free_y=20
about_from_menu() {
    click $free_x $free_y 3
    wait_for "no window menu" popup_shown
    xdotool key Down Down Down Return # Minimize, Close, About Sonvero
}

step "the main window: minimize and close, no maximize"
check_buttons "main window" "$main" yes

step "the window menu's About Sonvero shows the About box in front, a window of its own"
about_from_menu
about=$(find_window '^About$')
xprop -id "$about" WM_TRANSIENT_FOR | grep -q 'not found' || fail "the About box is a dialog"
check_buttons "About box" "$about" no
wait_for "the About box is not in front" above "$about" "$main"

step "a click on the main window brings it in front of the About box"
click $free_x $free_y
wait_for "the main window stays behind the About box" above "$main" "$about"
viewable "$about" || fail "the About box went away"
about_from_menu
wait_for "About Sonvero does not bring the box back to the front" above "$about" "$main"

step "the Options dialog: a close box only"
click $free_x $free_y # the main window in front, for its buttons
wait_for "the main window stays behind the About box" above "$main" "$about"
click $((181 + 38)) $((84 + 12))
options=$(find_window '^Options$')
check_buttons "Options dialog" "$options" no
xdotool key Escape
wait_for "Escape does not close the Options dialog" gone "$options"

step "a message box: a close box only, centred on the screen wherever the main window is"
xdotool windowmove --sync "$main" 0 0
click $((181 + 38)) $((8 + 12)) # Play with no song selected
box=$(find_window '^Sonvero$')
check_buttons "message box" "$box" no
centred() {
    eval "$(xdotool getwindowgeometry --shell "$box")"
    dx=$((X + WIDTH / 2 - 512)) dy=$((Y + HEIGHT / 2 - 384))
    # Within the title bar's height of the centre: the frame is the window manager's.
    [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 32 ]
}
wait_for "the message box is not centred on the screen" centred
xdotool key Return
wait_for "Enter does not close the message box" gone "$box"

# Minimized by $1 (a command that takes the window), restored by $2; both windows go and both
# come back, and stay.
round() {
    $1
    wait_for "minimized: the main window is not iconic, or the About box still shows" \
        main_iconic_about_gone
    $2 "$main"
    wait_for "restored: the main window and the About box do not both come back" both_shown
}
minimize_main() { xdotool windowminimize "$main"; }
minimize_about() { xdotool windowminimize "$about"; }
wmctrl_activate() { wmctrl -i -a "$(hex "$1")"; }
xdotool_activate() { xdotool windowactivate "$1"; }

step "minimize with the About box shown, restore from the window list (wmctrl -a)"
round minimize_main wmctrl_activate
step "again, restored with xdotool windowactivate"
round minimize_main xdotool_activate
if allowed "$about" MINIMIZE; then
    step "the window manager's minimize button on the About box takes the whole program"
    round minimize_about wmctrl_activate
fi

# The song window, by keyboard only: Shift+F10 opens the window menu, Up reaches its last entry
# (Song...); it goes and comes back with the minimized program; Escape closes it.
song_window_flow() {
    # The program's shown popups (override-redirect windows), one id a line.
    popups() {
        for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
            xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
        done | sort
    }
    # A popup is shown that was not before (the list of ids in $1).
    new_popup() { [ -n "$(popups | comm -13 "$1" -)" ]; }
    song_from_keys() {
        xdotool windowactivate --sync "$main"
        # The pointer away from where the menu opens, so that no item is hovered.
        xdotool mousemove 1000 700
        popups >"$work/popups"
        xdotool key shift+F10
        wait_for "Shift+F10 opens no window menu" new_popup "$work/popups"
        xdotool key Up Return
    }
    step "Shift+F10, then Song..., opens the song window: a window of its own, in front"
    song_from_keys
    song=$(find_window '^Song$')
    xprop -id "$song" WM_TRANSIENT_FOR | grep -q 'not found' || fail "the song window is a dialog"
    wait_for "the song window is not in front" above "$song" "$main"
    step "minimized with the song window shown, both go and both come back"
    xdotool windowminimize "$main"
    wait_for "minimized: the song window still shows" gone "$song"
    wmctrl -i -a "$(hex "$main")"
    wait_for "restored: the song window does not come back" shown "$song"
    xdotool windowactivate --sync "$song" key Escape
    wait_for "Escape does not close the song window" gone "$song"
    step "Song... once more brings the closed song window back, in front"
    song_from_keys
    song=$(find_window '^Song$')
    wait_for "the song window does not open again" shown "$song"
    wait_for "the song window opened again is not in front" above "$song" "$main"
    xdotool windowactivate --sync "$song" key Escape
    wait_for "Escape does not close the song window again" gone "$song"
}
song_window_flow

step "OK closes the About box, Exit ends the program"
xdotool windowactivate --sync "$about" key Return
wait_for "OK does not close the About box" gone "$about"
click $((180 + 38)) $((280 + 12))
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on Exit"
wait "$app_pid" || fail "the program exited with an error"
app_pid=""
step "passed"
