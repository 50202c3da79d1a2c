#!/usr/bin/env bash
# The musician's session in the built standalone, which runs on a virtual X display with no audio device, in a
# sandbox of its own: home, settings folder, working folder, temporary folder and cache. One case per call:
#   signals_keep_the_session              SIGTERM, SIGINT and SIGHUP save like a normal quit; a restart finds the loops
#   recorded_loop_survives_sigterm        a loop recorded through JACK and the script runtime, saved by SIGTERM
#   damaged_files_are_kept                files and states that cannot be read are kept aside, the start has defaults
#   killed_save_leaves_no_temporary_file  a save killed midway leaves the last good file; the next start tidies up
#   settings_folder_holds_every_file      nothing is written outside the settings folder
#   unusable_settings_folder_saves_nothing  a folder that cannot be made is said once and nothing is written
#   no_display_exits_with_a_message       one clear line and a failure status instead of a crash
# Usage: standalone-session.sh CASE STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"
keep_jack_files_private "$@"

[ $# -eq 4 ] || fail "usage: $0 CASE STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER"
case_name="$1"
standalone="$2"
probe="$3"
work="$4"
require_tools Xvfb xwininfo python3 cmp diff
[ -x "$standalone" ] || fail "no standalone executable at $standalone"
[ -x "$probe" ] || fail "no session probe at $probe"
rm -rf "$work"
mkdir -p "$work"

pid=""
xvfb_pid=""
jack_pids=()
cleanup() {
    [ -z "$pid" ] || stop_process "$pid" KILL 10
    # The click source first, then the server, each given the time to leave the server's shared memory tidy.
    local i
    for ((i = ${#jack_pids[@]} - 1; i >= 0; --i)); do stop_process "${jack_pids[i]}" TERM 10; done
    stop_xvfb
}
trap cleanup EXIT

# new_sandbox NAME: a fresh sandbox; box is its folder and session its properties file.
new_sandbox() {
    box="$work/$1"
    mkdir -p "$box/home" "$box/settings" "$box/cwd" "$box/tmp" "$box/cache"
    : >"$box/asound.conf"
    session="$box/settings/Kovo.settings"
    run=0
}

# start_standalone [VARIABLE=VALUE | -u VARIABLE]...: starts the standalone in the sandbox, with the given variables
# set or removed over its own environment; pid is the process, log its output. An empty ALSA configuration has no
# device and no JACK server is started, so no audio runs; the framework's dconf query keeps its cache out of the home.
start_standalone() {
    run=$((run + 1))
    log="$box/run$run.log"
    local -A variables=([HOME]="$box/home" [KOVO_SETTINGS_DIR]="$box/settings" [TMPDIR]="$box/tmp"
        [XDG_CACHE_HOME]="$box/cache" [XDG_RUNTIME_DIR]="$box/cache" [JACK_NO_START_SERVER]=1
        [ALSA_CONFIG_PATH]="$box/asound.conf")
    local unset=(-u XDG_CONFIG_HOME) assignments=() name
    while [ $# -gt 0 ]; do
        if [ "$1" = -u ]; then
            unset+=(-u "$2")
            unset "variables[$2]"
            shift 2
        else
            variables["${1%%=*}"]="${1#*=}"
            shift
        fi
    done
    for name in "${!variables[@]}"; do assignments+=("$name=${variables[$name]}"); done
    (cd "$box/cwd" && exec env "${unset[@]}" "${assignments[@]}" "$standalone") >"$log" 2>&1 &
    pid=$!
}

window_shown() { is_running "$pid" && output_has_line '"Kovo"' xwininfo -root -tree; }
log_has() { grep -qE -- "$1" "$log"; }
log_count() { grep -cE -- "$1" "$log" || true; }
# expect_logged PATTERN WHAT: waits for the running standalone to write a line; a restore of long loops, or a loaded
# machine, can take it well past the window's appearance.
expect_logged() { wait_until 120 log_has "$1" || fail "$2 (log: $log)"; }

# Starts, waits for the window, and checks that the standalone stays up.
start_and_show() {
    start_standalone "$@"
    wait_until 60 window_shown || fail "no Kovo window appeared (log: $log)"
    sleep 1
    is_running "$pid" || fail "the standalone exited while idle (log: $log)"
}

# quit_with SIGNAL: the standalone must save and end cleanly.
quit_with() {
    stop_process "$pid" "$1" 120
    pid=""
    [ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly on SIG$1 (status $exit_status, log: $log)"
    log_has "\\[lifecycle\\] processor dtor complete" || fail "the processor was not destroyed (log: $log)"
}

expect_saved() {
    log_has "^\\[lifecycle\\] session saved to $session\$" || fail "the session was not saved to $session (log: $log)"
}

# loops FILE: the probe's account of the instrument a session file holds.
loops() { "$probe" loops "$1"; }

# The loops' numbers, sizes and audio (every sample's bits), without the play state and window a restore may mend.
audio_of() { grep '^loop ' | awk '{ print $1, $2, $3, $4, $NF }'; }

expect_same() {
    diff -u "$1" "$2" >"$work/difference.txt" || fail "$3 ($(tr '\n' ' ' <"$work/difference.txt"))"
}

nothing_outside_settings() {
    local folder found
    for folder in "$box/home" "$box/cwd" "$box/tmp"; do
        found=$(find "$folder" -mindepth 1 | head -n 5)
        [ -z "$found" ] || fail "the standalone wrote outside its settings folder: $found"
    done
}

case_signals_keep_the_session() {
    new_sandbox signals
    "$probe" first-run >"$work/first-run.txt"
    grep -q '^loop 1 ' "$work/first-run.txt" || fail "the probe found no first-run loop"

    # A first start holds the embedded sample in a loop that was never saved: SIGTERM must save it.
    start_and_show
    expect_logged 'First-run embedded flute import loaded' "the first start loaded no sample"
    quit_with TERM
    log_has '^\[lifecycle\] SIGTERM received: saving the session and quitting$' || fail "SIGTERM was not handled"
    expect_saved
    loops "$session" >"$box/after-sigterm.txt" || fail "the saved session cannot be read"
    expect_same "$work/first-run.txt" "$box/after-sigterm.txt" "the saved session is not the instrument that ran"

    # A restart finds the loop, sample for sample, and Ctrl+C saves it again.
    start_and_show
    expect_logged '\[save\] set_state apply_ok loops=1' "the restart did not restore the saved loop"
    quit_with INT
    log_has '^\[lifecycle\] SIGINT received' || fail "SIGINT was not handled"
    expect_saved
    loops "$session" >"$box/after-sigint.txt"
    expect_same <(audio_of <"$box/after-sigterm.txt") <(audio_of <"$box/after-sigint.txt") \
        "the restarted instrument saved other loops than it was given"

    # Three loops of known noise, restored and saved again on a hang-up.
    "$probe" write "$session" 3 2.5
    loops "$session" >"$box/written.txt"
    start_and_show
    expect_logged '\[save\] set_state apply_ok loops=3' "the written session was not restored"
    quit_with HUP
    expect_saved
    loops "$session" >"$box/after-sighup.txt"
    expect_same <(audio_of <"$box/written.txt") <(audio_of <"$box/after-sighup.txt") \
        "the loops did not survive a restore and a save"
    nothing_outside_settings
    echo "SIGTERM, SIGINT and SIGHUP saved the session; restarts restored it"
}

# The standalone's own JACK input ports: every input that is not the server's.
standalone_inputs() { jack_lsp -p | awk '/^[^\t]/ { port = $0 } /properties: input/ && port !~ /^system:/ { print port }'; }
two_inputs() { is_running "$pid" && [ "$(standalone_inputs | wc -l)" -ge 2 ]; }

case_recorded_loop_survives_sigterm() {
    require_tools jackd jack_metro jack_connect jack_lsp
    new_sandbox recorded
    local server="kovo-session-$$"
    export JACK_DEFAULT_SERVER="$server"
    jackd --no-realtime --name "$server" -d dummy -r 48000 -p 256 >"$box/jackd.log" 2>&1 &
    jack_pids+=($!)
    server_up() { jack_lsp >/dev/null 2>&1; }
    wait_until 60 server_up || fail "the dummy JACK server did not start (log: $box/jackd.log)"
    # A click five times a second is the input.
    jack_metro -b 300 -f 660 -a 0.6 -d 40 -n metro >"$box/metro.log" 2>&1 &
    jack_pids+=($!)
    metro_up() { output_has_line '^metro:' jack_lsp; }
    wait_until 30 metro_up || fail "the click source did not start (log: $box/metro.log)"

    # An instrument without loops whose input is not muted.
    "$probe" write "$session" 0 0 shouldMuteInput=0
    start_and_show JACK_DEFAULT_SERVER="$server"
    wait_until 60 two_inputs || fail "the standalone did not open its JACK ports (log: $log)"
    local input
    for input in $(standalone_inputs); do jack_connect "$(jack_lsp | grep '^metro:' | head -n 1)" "$input"; done
    # The browser editor's address carries the access token the runtime's websocket asks for.
    runtime_up() { log_has '^\[zuli\] web editor at http://127\.0\.0\.1:[0-9]+/'; }
    wait_until 30 runtime_up || fail "the script runtime did not start (log: $log)"
    local editor
    editor=$(grep -oE '^\[zuli\] web editor at http://127\.0\.0\.1:[0-9]+/[^ ]*$' "$log" | head -n 1 | cut -d' ' -f5)

    "$probe" lua "$editor" 'recorded = k.create({seconds = 3}); assert(k.record(recorded, true))' >"$box/lua1.txt" ||
        fail "the script could not start a recording ($(cat "$box/lua1.txt"), log: $log)"
    # Two seconds of clicks, as the loop's own play head counts them.
    two_seconds_recorded() { "$probe" lua "$editor" 'assert(k.get(recorded).pos >= 2)' >/dev/null 2>&1; }
    wait_until 120 two_seconds_recorded || fail "the recording did not reach two seconds (log: $log)"
    "$probe" lua "$editor" 'assert(k.record(recorded, false)); assert(not k.get(recorded).recording)' >"$box/lua2.txt" ||
        fail "the script could not stop the recording ($(cat "$box/lua2.txt"))"
    quit_with TERM
    expect_saved
    loops "$session" >"$box/after-sigterm.txt"
    [ "$(grep -c '^loop ' "$box/after-sigterm.txt")" -eq 1 ] || fail "the saved session holds $(cat "$box/after-sigterm.txt")"
    awk '/^loop / { for (i = 1; i < NF; ++i) if ($i == "peak") exit !($(i + 1) > 0.1) }' "$box/after-sigterm.txt" ||
        fail "the saved loop holds no recorded clicks: $(cat "$box/after-sigterm.txt")"

    # The restart plays the loop (audio runs) and saves it again sample for sample.
    start_and_show JACK_DEFAULT_SERVER="$server"
    expect_logged '\[save\] set_state apply_ok loops=1' "the restart did not restore the recorded loop"
    expect_logged '\[lifecycle\] prepareToPlay wrapper=standalone' "the restart did not start its audio"
    quit_with TERM
    expect_saved
    loops "$session" >"$box/after-restart.txt"
    expect_same <(audio_of <"$box/after-sigterm.txt") <(audio_of <"$box/after-restart.txt") \
        "the recorded loop changed through a save and a restart"
    echo "a recorded loop ($(grep -o 'peak [0-9.]*' "$box/after-sigterm.txt")) was saved by SIGTERM and restored whole"
}

# damaged_file KIND FILE: writes a properties file that cannot be read whole.
damaged_file() {
    local kind="$1" file="$2"
    case "$kind" in
        empty) : >"$file" ;;
        garbage) python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(5000)))' >"$file" ;;
        truncated)
            "$probe" write "$file" 1 1.0
            head -c "$(($(stat -c %s "$file") / 2))" "$file" >"$file.part" && mv "$file.part" "$file" ;;
        deeply_nested) python3 -c 'print("<PROPERTIES>" + "<VALUE>" * 50000 + "</VALUE>" * 50000 + "</PROPERTIES>")' >"$file" ;;
        entity_declarations)
            printf '%s\n' '<?xml version="1.0"?>' '<!DOCTYPE PROPERTIES [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>' \
                '<PROPERTIES><VALUE name="shouldMuteInput" val="&b;"/></PROPERTIES>' >"$file" ;;
        not_utf8) printf '<PROPERTIES><VALUE name="windowX" val="\xff\xfe"/></PROPERTIES>\n' >"$file" ;;
        state_nested_too_deep) "$probe" write-deep "$file" ;;
        state_not_a_chunk)
            # The state's first bytes (its magic) changed inside the framework's base64 text.
            "$probe" write "$file" 1 1.0
            python3 - "$file" <<'EOF'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
start = text.index("name=\"filterState\" val=\"") + len("name=\"filterState\" val=\"")
dot = text.index(".", start)
swap = "A" if text[dot + 2] != "A" else "B"
open(path, "w", encoding="utf-8").write(text[:dot + 2] + swap + text[dot + 3:])
EOF
            ;;
        state_not_base64) printf '<PROPERTIES><VALUE name="filterState" val="12.@@@@"/></PROPERTIES>\n' >"$file" ;;
        *) fail "no damaged file of kind $kind" ;;
    esac
}

case_damaged_files_are_kept() {
    "$probe" first-run >"$work/first-run.txt"
    local kind kept
    for kind in empty garbage truncated deeply_nested entity_declarations not_utf8 state_nested_too_deep \
        state_not_a_chunk state_not_base64; do
        new_sandbox "$kind"
        damaged_file "$kind" "$session"
        cp "$session" "$box/original"
        start_and_show
        expect_logged '^\[lifecycle\] settings file .*(cannot be read|cannot be restored whole)' \
            "$kind: the damaged file was not reported"
        quit_with TERM

        local copies=("$box/settings/Kovo.settings.damaged-"*)
        [ ${#copies[@]} -eq 1 ] && [ -f "${copies[0]}" ] || fail "$kind: not exactly one kept copy: ${copies[*]}"
        kept="${copies[0]}"
        [[ "$(basename "$kept")" =~ ^Kovo\.settings\.damaged-[0-9]{8}-[0-9]{6}$ ]] || fail "$kind: kept as $kept"
        cmp -s "$box/original" "$kept" || fail "$kind: the kept copy is not the file as it was"
        [ "$(log_count '^\[lifecycle\] settings file .*(cannot be read|cannot be restored whole)')" -eq 1 ] ||
            fail "$kind: not exactly one line about the file (log: $log)"
        log_has "kept (it|a copy) as $kept" || fail "$kind: the line does not name the copy (log: $log)"
        expect_saved

        loops "$session" >"$box/after.txt" || fail "$kind: the new session cannot be read"
        if [ "$kind" = state_nested_too_deep ]; then
            # The loops of that state decode; only its control text is refused, so they are kept with defaults.
            "$probe" loops "$box/original" | audio_of >"$box/expected.txt" || true
            expect_same "$box/expected.txt" <(audio_of <"$box/after.txt") "$kind: the state's loops were not kept"
        else
            expect_same "$work/first-run.txt" "$box/after.txt" "$kind: the start did not have the defaults"
        fi
        grep -qx 'state-json readable' "$box/after.txt" || fail "$kind: the new session's state text is unreadable"
        echo "$kind: kept as $(basename "$kept"), started with defaults"
    done
}

case_killed_save_leaves_no_temporary_file() {
    new_sandbox killed
    # Loops long enough that their save takes a moment to write.
    "$probe" write "$session" 4 40.0
    loops "$session" >"$box/written.txt"
    cp "$session" "$box/original"

    local attempt temporary=""
    for attempt in 1 2 3; do
        start_and_show
        expect_logged '\[save\] set_state apply_ok loops=4' "the session was not restored"
        kill -s TERM "$pid"
        # Killed while the save writes its temporary file.
        local deadline=$((SECONDS + 60))
        while [ $SECONDS -lt $deadline ] && is_running "$pid" && ! compgen -G "$session.saving-*" >/dev/null; do :; done
        kill -s KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
        if compgen -G "$session.saving-*" >/dev/null; then
            temporary=$(compgen -G "$session.saving-*" | head -n 1)
            break
        fi
        cp "$box/original" "$session"
    done
    [ -n "$temporary" ] || fail "no save could be caught while it wrote"
    cmp -s "$box/original" "$session" || fail "a save killed midway changed the session file"

    start_and_show
    expect_logged "^\\[lifecycle\\] removed $temporary, left by a save that did not finish\$" \
        "the stale temporary file was not removed at start"
    [ ! -e "$temporary" ] || fail "the stale temporary file is still there"
    expect_logged '\[save\] set_state apply_ok loops=4' "the last good session was not restored"
    quit_with TERM
    expect_saved
    ! compgen -G "$session.saving-*" >/dev/null || fail "a temporary file remains: $(compgen -G "$session.saving-*")"
    # The session, the first-run marker and the script runtime's access token.
    [ "$(find "$box/settings" -mindepth 1 | wc -l)" -eq 3 ] || fail "other files in the settings folder: $(ls "$box/settings")"
    loops "$session" >"$box/after.txt"
    expect_same <(audio_of <"$box/written.txt") <(audio_of <"$box/after.txt") "the loops did not survive"
    echo "the killed save left $(basename "$temporary"), which the next start removed; the session survived"
}

case_settings_folder_holds_every_file() {
    new_sandbox configured
    start_and_show
    quit_with TERM
    expect_saved
    nothing_outside_settings
    [ "$(cd "$box/settings" && ls -A | tr '\n' ' ')" = "Kovo.settings first_run_bootstrap.json runtime-token " ] ||
        fail "the settings folder holds $(ls -A "$box/settings")"

    # Without KOVO_SETTINGS_DIR the folder is the configuration folder's Kovo, never beside it or elsewhere.
    new_sandbox default
    rmdir "$box/settings"
    start_and_show -u KOVO_SETTINGS_DIR
    quit_with TERM
    session="$box/home/.config/Kovo/Kovo.settings"
    expect_saved
    [ "$(cd "$box/home" && find . -mindepth 1 | sort | tr '\n' ' ')" = \
        "./.config ./.config/Kovo ./.config/Kovo/Kovo.settings ./.config/Kovo/first_run_bootstrap.json ./.config/Kovo/runtime-token " ] ||
        fail "the home holds $(cd "$box/home" && find . -mindepth 1)"
    [ -z "$(find "$box/cwd" "$box/tmp" -mindepth 1)" ] || fail "files outside the settings folder"
    echo "every file the standalone wrote is in its settings folder"
}

case_unusable_settings_folder_saves_nothing() {
    local variant
    for variant in configured default; do
        new_sandbox "$variant"
        rmdir "$box/settings"
        local folder
        if [ "$variant" = configured ]; then
            echo "not a folder" >"$box/blocker"
            folder="$box/blocker/settings"
            start_and_show KOVO_SETTINGS_DIR="$folder"
        else
            echo "not a folder" >"$box/home/.config"
            folder="$box/home/.config/Kovo"
            start_and_show -u KOVO_SETTINGS_DIR
        fi
        expect_logged "^\\[lifecycle\\] settings folder $folder cannot be created" \
            "$variant: the folder that cannot be made was not reported"
        quit_with TERM
        [ "$(log_count "^\\[lifecycle\\] settings folder $folder cannot be created")" -eq 1 ] ||
            fail "$variant: the folder that cannot be made was not reported exactly once (log: $log)"
        ! log_has 'session saved' || fail "$variant: a session was saved somewhere (log: $log)"
        [ -z "$(find "$box/cwd" "$box/tmp" -mindepth 1)" ] || fail "$variant: files were written elsewhere"
        [ "$variant" = configured ] || [ "$(find "$box/home" -mindepth 1)" = "$box/home/.config" ] ||
            fail "$variant: files were written in the home"
        echo "$variant: the folder was reported once and nothing was written"
    done
}

case_no_display_exits_with_a_message() {
    new_sandbox no-display
    local unused=1000
    while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do unused=$((unused + 1)); done
    local variant expected
    for variant in unset unreachable; do
        if [ "$variant" = unset ]; then
            start_standalone -u DISPLAY
            expected='Kovo needs a graphical display to run: DISPLAY is not set.'
        else
            start_standalone DISPLAY=":$unused"
            expected="Kovo needs a graphical display to run: the X display \":$unused\" cannot be opened."
        fi
        finish_process "$pid" 60
        pid=""
        [ "$exit_status" -eq 1 ] || fail "$variant: exit status $exit_status, not 1 (log: $log)"
        [ "$(cat "$log")" = "$expected" ] || fail "$variant: printed '$(cat "$log")'"
        echo "$variant: '$expected', status 1"
    done
}

case "$case_name" in
    no_display_exits_with_a_message) ;;
    signals_keep_the_session | recorded_loop_survives_sigterm | damaged_files_are_kept | killed_save_leaves_no_temporary_file | \
        settings_folder_holds_every_file | unusable_settings_folder_saves_nothing) start_xvfb "$work" ;;
    *) fail "no case named $case_name" ;;
esac
"case_$case_name"
