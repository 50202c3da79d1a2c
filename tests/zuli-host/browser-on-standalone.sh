#!/usr/bin/env bash
# Runs the browser editor's Chromium test against the standalone instrument instead of the runtime's test server:
# the instrument runs on a virtual X display with a JACK server on the dummy driver as its audio device (both
# started and ended here, under names of their own), and the page's scripts play its real loops.
# Usage: browser-on-standalone.sh STANDALONE_EXECUTABLE WINDOW_CLOSER NODE TEST_FILE WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../processor/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 5 ] || fail "usage: $0 STANDALONE_EXECUTABLE WINDOW_CLOSER NODE TEST_FILE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool jackd jack_lsp
    [ -x "$1" ] || fail "no standalone executable at $1"
    rm -rf "$5"
    mkdir -p "$5/home" "$5/settings" "$5/output"
    # The display keeps its atoms between clients (see below): every test display runs without resets.
    run_on_virtual_display "$5" 1280x800x24 "" bash "$0" --on-display "$@"
fi

standalone="$2"
closer="$3"
node="$4"
test_file="$5"
work="$6"
server="kovo-browser-$$"
# The instrument's files stay in the work folder; its only audio device is the dummy JACK server.
export KOVO_SETTINGS_DIR="$work/settings" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

jackd --no-realtime --name "$server" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jack_pid=$!
trap 'kill -s KILL "$jack_pid" 2>/dev/null || true' EXIT
server_up() { is_running "$jack_pid" && jack_lsp >/dev/null 2>&1; }
wait_until 60 server_up || fail "the dummy JACK server did not start (log: $work/jackd.log)"

# The instrument offers its window's close protocol only on a display whose window manager made its atoms.
"$closer" --prepare || fail "could not prepare the display's window-manager atoms"

status=0
ZULI_RUNTIME_STANDALONE="$standalone" ZULI_STANDALONE_CLOSER="$closer" ZULI_STANDALONE_HOME="$work/home" \
    KOVO_TEST_OUTPUT_DIR="$work/output" \
    "$node" --test "$test_file" || status=$?

stop_process "$jack_pid" TERM 30
trap - EXIT
exit "$status"
