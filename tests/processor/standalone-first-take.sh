#!/usr/bin/env bash
# The first minute of the standalone instrument, on a virtual X display with a dummy JACK server and a JACK tone
# source (jack_simple_client's sine) on its inputs, with real key presses (xdotool) and no click on the window:
# - input unmuted in the saved audio settings: the keys work once the window has the focus (T changes the theme),
#   N, R, R records a new loop whose recorded range holds the tone (its RMS read from the session saved at quit);
#   after the audio settings dialog was opened and closed again, the keys still work without a click;
# - input muted (the framework's default): R on a new loop shows the message banner saying that the input is
#   muted and how to unmute it, and a script's k.record answers the same text.
# Screenshots are kept as PNG files in the work folder.
# Usage: standalone-first-take.sh STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 3 ] || fail "usage: $0 STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool xwd jackd jack_lsp jack_connect jack_simple_client python3
    [ -x "$2" ] || fail "no session probe at $2"
    export KOVO_SESSION_PROBE="$2"
    start_on_virtual_display 1280x1024x24 "$0" "$1" "$3"
fi

standalone="$2"
work="$3"
probe="$KOVO_SESSION_PROBE"
server="kovo-take-$$"
export JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 WINDOW_WIDTH=840 WINDOW_HEIGHT=600
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

jack_pid="" app_pid="" tone_pid=""
cleanup() {
    local pid
    for pid in "$app_pid" "$tone_pid" "$jack_pid"; do
        [ -z "$pid" ] || kill -s KILL "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
start_dummy_jack "$server" "$work/jackd.log" 512
jack_simple_client tone >"$work/tone.log" 2>&1 &
tone_pid=$!
wait_until 30 output_has_line '^tone:output2$' jack_lsp || fail "the tone source did not start (log: $work/tone.log)"

window_id() { xdotool search --name '^Kovo$' 2>/dev/null | head -n 1; }
window_shown() { is_running "$app_pid" && [ -n "$(window_id)" ]; }
kovo_inputs_up() { output_has_line '^Kovo:in_2$' jack_lsp; }

shot() {
    xwd -root -silent >"$work/$1.xwd"
    python3 "$here/../support/xwd_image.py" "$work/$1.xwd" "$work/$1.png" "$editor_x" "$editor_y" 840 600
    echo "screenshot: $work/$1.png"
}
background_is() {
    xwd -root -silent >"$work/probe.xwd"
    python3 "$here/../support/xwd_image.py" --is-pixel "$work/probe.xwd" "$((editor_x + 5))" "$((editor_y + 200))" "$1"
}

# start_instrument RUN [KEY=VALUE...]: a settings folder of its own holding a saved session of one second of noise
# in one loop with the given properties, then the standalone on it; waits until its audio runs and the tone reaches
# its inputs, then gives its window the focus as a window manager does (no click) and checks that a key works
# (T: the smile theme becomes the light one). Sets log, window, editor_x/_y.
start_instrument() {
    local run="$1" settings="$work/$1/settings"
    shift
    mkdir -p "$settings" "$work/$run/home"
    printf '{"show_help_on_startup": false, "theme": "smile"}\r\n' >"$settings/ui-settings.json"
    "$probe" write "$settings/Kovo.settings" 1 1.0 "$@" >/dev/null || fail "could not write the session of $run"
    log="$work/$run/standalone.log"
    HOME="$work/$run/home" KOVO_SETTINGS_DIR="$settings" "$standalone" >"$log" 2>&1 &
    app_pid=$!
    logs_shown_on_failure=("$log")
    wait_until 60 window_shown || fail "no Kovo window appeared ($run)"
    wait_until 60 grep -q '\[lifecycle\] prepareToPlay wrapper=standalone' "$log" || fail "no audio started ($run)"
    wait_until 30 kovo_inputs_up || fail "the standalone has no JACK inputs ($run)"
    jack_connect tone:output1 Kovo:in_1 && jack_connect tone:output2 Kovo:in_2 || fail "could not connect the tone"
    window="$(window_id)"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local border=$(((WIDTH - 840) / 2))
    editor_x=$((X + border))
    editor_y=$((Y + HEIGHT - border - 600))
    # Keys go where the pointer is unless a window holds the focus; the pointer stays off the window.
    xdotool mousemove 1270 1010
    xdotool windowfocus --sync "$window"
    wait_until 60 background_is fbf8cc || fail "the window does not show the smile theme ($run)"
    xdotool key t
    wait_until 60 background_is ffffff || fail "T did nothing in a window that has the focus and was never clicked"
}

quit_instrument() {
    stop_process "$app_pid" INT 60
    app_pid=""
    [ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status)"
}

# new_loop_made: N, then waits until the script runtime lists the new loop beside the saved one, so that R takes it.
new_loop_made() {
    local address
    address="$(grep -o 'web editor at http://127.0.0.1:[^ ]*' "$log" | head -n 1 | sed 's/^web editor at //')"
    [ -n "$address" ] || fail "the script runtime gave no address"
    xdotool key n
    two_loops() { "$probe" lua "$address" "assert(#k.list() == 2)" >"$work/lua.txt" 2>&1; }
    wait_until 60 two_loops || fail "N made no loop ($(cat "$work/lua.txt"))"
}

# Run 1: the input unmuted in the saved audio settings.
start_instrument unmuted shouldMuteInput=0
new_loop_made
xdotool key r
sleep 2
xdotool key r
sleep 0.5
shot first-take
grep -q '\[notice\]' "$log" && fail "a notice was shown although the input is not muted"

# The audio settings dialog, from the window's Options menu; Escape closes it again.
xdotool mousemove "$((X + 30))" "$((Y + 12))" click 1
sleep 1
# Its first entry, "Audio/MIDI Settings...", lies just below the Options button.
xdotool mousemove "$((X + 90))" "$((Y + 22))" click 1
dialog_id() { xdotool search --name '^Audio/MIDI Settings$' 2>/dev/null | head -n 1; }
dialog_open() { [ -n "$(dialog_id)" ]; }
dialog_closed() { [ -z "$(dialog_id)" ]; }
wait_until 60 dialog_open || fail "the audio settings dialog did not open"
xdotool windowfocus --sync "$(dialog_id)" key Escape
wait_until 60 dialog_closed || fail "Escape did not close the audio settings dialog"
xdotool mousemove 1270 1010
xdotool windowfocus --sync "$window"
xdotool key t
wait_until 60 background_is 000000 || { shot after-dialog; fail "T did nothing after the settings dialog closed"; }
quit_instrument

# The new loop (number 1: the saved loop is number 2) holds the tone: jack_simple_client's sine of amplitude 0.2,
# at the input level of -6 dB, has an RMS of 0.0707 in every second it sounds.
rms_line="$("$probe" loop-rms "$work/unmuted/settings/Kovo.settings" 1)" || fail "the saved session has no new loop"
echo "$rms_line"
python3 -c "import sys; r=float(sys.argv[1].split()[-1]); sys.exit(0 if 0.05 < r < 0.1 else 1)" "$rms_line" ||
    fail "the first take does not hold the tone ($rms_line)"

# Run 2: the framework's default, the input muted.
start_instrument muted
new_loop_made
xdotool key r
wait_until 60 grep -q '\[notice\] Audio input is muted' "$log" || fail "recording on a muted input said nothing"
sleep 0.5
shot muted-take
xdotool key r
address="$(grep -o 'web editor at http://127.0.0.1:[^ ]*' "$log" | head -n 1 | sed 's/^web editor at //')"
[ -n "$address" ] || fail "the script runtime gave no address"
answer="$("$probe" lua "$address" 'print(k.record(k.list()[1], true))')" || fail "the script did not run: $answer"
grep -q 'Audio input is muted' <<<"$answer" || fail "k.record on a muted input did not say so: $answer"
quit_instrument
stop_process "$tone_pid" TERM 10
tone_pid=""
stop_process "$jack_pid" TERM 30
jack_pid=""
echo "the first take records the tone when the input is open, and says so when it is muted"
