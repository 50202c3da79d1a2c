#!/usr/bin/env bash
# Runs the LV2 plug-in in jalv on a dummy JACK server twice: with no display server, and on a virtual display that is
# ended while the plug-in plays. An instance without its window gives up the display connection the framework
# made for it (the framework's message window leaves the display), and the host outlives the display and closes
# cleanly. Every process is started and ended here.
# Usage: plugin-display.sh LV2_BUNDLE_FOLDER LV2_URI WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"
keep_jack_files_private "$@"

[ $# -eq 3 ] || fail "usage: $0 LV2_BUNDLE_FOLDER LV2_URI WORK_FOLDER"
bundle="$1"
uri="$2"
work="$3"
require_tools jackd jalv jack_lsp Xvfb xwininfo mkfifo
rm -rf "$work"
mkdir -p "$work/home"

server="kovo-display-$$"
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/home" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
export LV2_PATH
LV2_PATH="$(dirname "$bundle")"

jack_pid=""
jalv_pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -z "$jalv_pid" ] || kill -s KILL "$jalv_pid" 2>/dev/null || true
    [ -z "$jack_pid" ] || kill -s KILL "$jack_pid" 2>/dev/null || true
    stop_xvfb
}
trap cleanup EXIT
start_dummy_jack "$server" "$work/jackd.log" 256

# start_jalv NAME [ENVIRONMENT...]: runs the plug-in in jalv, reading commands from a fifo held open on fd 3,
# and waits until it plays.
start_jalv() {
    local name="$1"
    shift
    log="$work/$name.log"
    logs_shown_on_failure=("$log" "$work/jackd.log")
    rm -f "$work/jalv-input"
    mkfifo "$work/jalv-input"
    env "$@" "${plugin_host[@]}" jalv -n "kovo-$name-$$" "$uri" <"$work/jalv-input" >"$log" 2>&1 &
    jalv_pid=$!
    exec 3>"$work/jalv-input"
    wait_until 60 grep -q '\[lifecycle\] prepareToPlay wrapper=lv2' "$log" ||
        fail "$name: jalv did not start the plug-in (log: $log)"
}

# close_jalv NAME: closes jalv's input, which quits it; it must end cleanly, having destroyed the plug-in.
close_jalv() {
    exec 3>&-
    finish_process "$jalv_pid" 30
    jalv_pid=""
    [ "$exit_status" -eq 0 ] || fail "$1: jalv ended with status $exit_status (log: $log)"
    grep -q '\[lifecycle\] processor dtor complete' "$log" || fail "$1: the plug-in was not destroyed (log: $log)"
}

# With DISPLAY unset the framework connects to ":0", which another test's virtual display may hold for a moment:
# the run without a display names one that no server holds instead, far above the numbers virtual displays take.
unserved_display() {
    local n=900
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo ":$n"
}
start_jalv no-display DISPLAY="$(unserved_display)"
close_jalv no-display
echo "with no display server, jalv ran the plug-in and closed cleanly"

start_xvfb "$work"
start_jalv display DISPLAY="$DISPLAY"
wait_until 60 grep -q '\[lifecycle\] display connection closed until an editor opens' "$log" ||
    fail "the plug-in kept the display connection without a window (log: $log)"
no_client_window() { output_has_line '^ +0 children\.$' xwininfo -root -children; }
wait_until 30 no_client_window || fail "a window of the plug-in stayed on the display: $(xwininfo -root -children)"
stop_xvfb
is_running "$jalv_pid" || fail "jalv ended with the display (log: $log)"
close_jalv display
echo "on a virtual display, the plug-in gave up its connection, and jalv outlived the display and closed cleanly"
