#!/usr/bin/env bash
# Starts the standalone instrument on a virtual X display against a JACK server with the dummy driver (no other
# audio device), checks that its JACK client is named "Kovo", then quits it and stops the server. Both are started
# and ended here, under a server name of their own.
# Usage: standalone-jack-client.sh STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 2 ] || fail "usage: $0 STANDALONE_EXECUTABLE WORK_FOLDER"
    require_tools Xvfb xwininfo jackd jack_lsp
    start_on_virtual_display 1280x800x24 "$0" "$1" "$2"
fi

standalone="$2"
work="$3"
server="kovo-client-$$"
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/settings" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
# An empty ALSA configuration has no device, so the instrument opens the JACK server.
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

jack_pid=""
pid=""
cleanup() {
    [ -z "$pid" ] || kill -s KILL "$pid" 2>/dev/null || true
    [ -z "$jack_pid" ] || kill -s KILL "$jack_pid" 2>/dev/null || true
}
trap cleanup EXIT

start_dummy_jack "$server" "$work/jackd.log"

"$standalone" >"$work/standalone.log" 2>&1 &
pid=$!
ports_up() { is_running "$pid" && output_has_line '^Kovo:out_2$' jack_lsp; }
wait_until 60 ports_up || fail "no JACK client named Kovo appeared (ports: $(jack_lsp | tr '\n' ' '); log: $work/standalone.log)"
if jack_lsp | grep -q '^JUCEJack:'; then fail "the standalone also registered a client named JUCEJack"; fi

stop_process "$pid" INT 30
pid=""
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status, log: $work/standalone.log)"
stop_process "$jack_pid" TERM 30
jack_pid=""
echo "the standalone's JACK client is named Kovo"
