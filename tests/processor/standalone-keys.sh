#!/usr/bin/env bash
# Starts the standalone instrument on a virtual X display with a dummy JACK server for its audio, its first loop
# holding the embedded flute recording, then plays and stops that loop with real key presses sent to its window
# (xdotool through the XTEST extension) and checks each time, in a screenshot of the screen, that the window's
# transport shows it: the play button lit while the loop plays, the stop button lit once it has stopped. The
# screenshots are kept as PNG files in the work folder.
# Then the footer: UP steps the selected loop's volume (its value line changes), holding Ctrl shows the parameter
# picker and the cell under the mouse becomes the footer's parameter (its name line changes once Ctrl is let go).
# Usage: standalone-keys.sh STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 2 ] || fail "usage: $0 STANDALONE_EXECUTABLE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool xwd jackd jack_lsp python3
    start_on_virtual_display 1280x1024x24 "$0" "$1" "$2"
fi

standalone="$2"
work="$3"
start_keyboard_standalone "$standalone" "$work"

# shot NAME: a screenshot of the screen as NAME.xwd, and of the editor as NAME.png, in the work folder.
shot() {
    xwd -root -silent >"$work/$1.xwd" &&
        python3 "$here/../support/xwd_image.py" "$work/$1.xwd" "$work/$1.png" "$editor_x" "$editor_y" 840 600
}
# shows NAME CHECK...: takes screenshots until CHECK (given NAME's screenshot) holds, for a generous while; the
# window shows what a key did once the editor has drawn it, which a loaded machine may hold back.
shows() {
    shot_holds() { shot "$1" && "${@:2}"; }
    wait_until 30 shot_holds "$@"
    local status=$?
    echo "screenshot: $work/$1.png"
    return $status
}
# lit NAME X Y: the button around editor point X, Y is lit in screenshot NAME; is_background NAME X Y: that point
# has the theme's background colour.
lit() { python3 "$here/../support/xwd_image.py" --lit "$work/$1.xwd" "$((editor_x + $2))" "$((editor_y + $3))" fbf8cc; }
is_background() {
    python3 "$here/../support/xwd_image.py" --is-pixel "$work/$1.xwd" "$((editor_x + $2))" "$((editor_y + $3))" fbf8cc
}
stop_button="389 12"
play_button="411 12"

# shellcheck disable=SC2086 # the points and areas are separate words
{
    before_shown() { is_background before 5 200 && lit before $stop_button; }
    if ! shows before before_shown; then
        is_background before 5 200 || fail "the editor is not where the window's geometry puts it (see $work/before.png)"
        fail "the stop button is not lit before any key (see $work/before.png)"
    fi

    xdotool key space
    shows playing lit playing $play_button ||
        fail "SPACE did not start the loop: the play button is not lit (see $work/playing.png)"

    xdotool key space
    stopped_shown() { lit stopped $stop_button && ! lit stopped $play_button; }
    if ! shows stopped stopped_shown; then
        lit stopped $stop_button || fail "the second SPACE did not stop the loop: the stop button is not lit (see $work/stopped.png)"
        fail "the play button is still lit after the second SPACE (see $work/stopped.png)"
    fi

    # The footer of an 840 x 600 editor: the value line and the name line above it at the right, in editor
    # coordinates.
    differs() {
        python3 "$here/../support/xwd_image.py" --differs "$work/$1.xwd" "$work/$2.xwd" \
            "$((editor_x + $3))" "$((editor_y + $4))" "$5" "$6"
    }
    value_line="558 572 274 24"
    name_line="558 548 274 24"
    # The picker's first cell (Volume) lies at 148..231 x 28..111; the second (Pan) right of it.
    first_cell="150 45 80 60"

    xdotool key Up Up
    shows stepped differs stopped stepped $value_line || fail "UP did not change the footer's value (see $work/stepped.png)"

    xdotool mousemove "$((editor_x + 282))" "$((editor_y + 70))"
    xdotool keydown ctrl
    shows picker differs stepped picker $first_cell ||
        fail "holding Ctrl did not show the parameter picker (see $work/picker.png)"
    xdotool keyup ctrl
    picked_shown() { ! differs stepped picked $first_cell && differs stepped picked $name_line; }
    if ! shows picked picked_shown; then
        ! differs stepped picked $first_cell || fail "the parameter picker stayed after Ctrl was let go (see $work/picked.png)"
        fail "the hovered cell did not become the footer's parameter (see $work/picked.png)"
    fi
}

stop_process "$app_pid" INT 30
app_pid=""
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status, log: $work/standalone.log)"
stop_process "$jack_pid" TERM 30
jack_pid=""
echo "SPACE started and stopped the recorded loop, UP stepped its volume and Ctrl picked its pan in the standalone's window"
