#!/usr/bin/env bash
# Runs the LV2 plug-in in Debian's jalv host on a JACK server with the dummy driver until it has been prepared and has
# restored its state, then closes the host and the server. Both are started and ended here, under a server name of
# their own. The host first hands the plug-in a saved state (an instrument without loops), which it must restore.
# Usage: jalv-dummy-jack.sh LV2_BUNDLE_FOLDER LV2_URI WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"
keep_jack_files_private "$@"

[ $# -eq 3 ] || fail "usage: $0 LV2_BUNDLE_FOLDER LV2_URI WORK_FOLDER"
bundle="$1"
uri="$2"
work="$3"
require_tools jackd jalv jack_lsp jack_connect mkfifo
rm -rf "$work"
mkdir -p "$work/home"
logs_shown_on_failure=("$work/jalv.log" "$work/jackd.log")

server="kovo-test-$$"
client="kovo-jalv-$$"
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/home" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
export LV2_PATH
LV2_PATH="$(dirname "$bundle")"

jack_pid=""
jalv_pid=""
cleanup() {
    exec 3>&-
    [ -z "$jalv_pid" ] || kill -s KILL "$jalv_pid" 2>/dev/null || true
    [ -z "$jack_pid" ] || kill -s KILL "$jack_pid" 2>/dev/null || true
}
trap cleanup EXIT

start_dummy_jack "$server" "$work/jackd.log"

# The framework's LV2 wrapper keeps the state block as its own base64 text under one property. This block is the
# state of an instrument without loops: "KOVOSTV2", version 4, the state JSON "{}", two empty grid texts, no records.
mkdir -p "$work/state"
cat >"$work/state/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <$uri> ;
    state:state [
        <$uri:StateString> "30.K8jUOMEUVICA....B....rWe................"
    ] .
EOF

# jalv reads commands from its standard input and quits when it closes: a fifo held open here keeps it running.
mkfifo "$work/jalv-input"
"${plugin_host[@]}" jalv -n "$client" -l "$work/state" "$uri" <"$work/jalv-input" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/jalv-input"

ports_up() { is_running "$jalv_pid" && output_has_line "^$client:audio_out_2\$" jack_lsp; }
wait_until 60 ports_up || fail "jalv did not register the plug-in's ports (log: $work/jalv.log)"
jack_connect system:capture_1 "$client:audio_in_1"
jack_connect "$client:audio_out_1" system:playback_1
jack_lsp | grep "^$client:"

jalv_logged() { is_running "$jalv_pid" && grep -q -- "$1" "$work/jalv.log"; }
wait_until 60 jalv_logged '\[lifecycle\] prepareToPlay wrapper=lv2 sampleRate=48000.000 block=1024' ||
    fail "the plug-in was not prepared by the host (log: $work/jalv.log)"
wait_until 60 jalv_logged '\[save\] set_state apply_ok loops=0' ||
    fail "the plug-in did not restore the state the host gave it (log: $work/jalv.log)"
# Both lines come from a host that is still running the plug-in, not from one that ended after them.
is_running "$jalv_pid" || fail "jalv stopped while running the plug-in (log: $work/jalv.log)"

exec 3>&-
finish_process "$jalv_pid" 30
jalv_pid=""
[ "$exit_status" -eq 0 ] || fail "jalv did not close cleanly (status $exit_status, log: $work/jalv.log)"
grep -q '\[lifecycle\] processor dtor complete' "$work/jalv.log" || fail "the plug-in was not destroyed"

stop_process "$jack_pid" TERM 30
jack_pid=""
[ "$exit_status" -lt 128 ] || [ "$exit_status" -eq 143 ] || fail "the JACK server did not stop (status $exit_status)"
echo "jalv ran $uri on the dummy JACK driver and closed cleanly"
