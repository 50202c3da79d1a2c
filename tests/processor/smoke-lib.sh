# Shared by the plug-in smoke tests: failure reports, tool checks and bounded waits on conditions.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || fail "missing tool '$tool' (scripts/setup installs it)"
    done
}

# wait_until SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds; false when the time runs out.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

is_running() { kill -0 "$1" 2>/dev/null; }
is_stopped() { ! kill -0 "$1" 2>/dev/null; }

# finish_process PID SECONDS: waits for the exit and kills the process when it does not come in time. Sets
# exit_status (137 when it had to be killed). Runs in the calling shell, which must be the process's parent.
finish_process() {
    local pid="$1" seconds="$2"
    wait_until "$seconds" is_stopped "$pid" || kill -s KILL "$pid" 2>/dev/null || true
    exit_status=0
    wait "$pid" 2>/dev/null || exit_status=$?
}

# stop_process PID SIGNAL SECONDS: sends SIGNAL, then as finish_process.
stop_process() {
    kill -s "$2" "$1" 2>/dev/null || true
    finish_process "$1" "$3"
}

# Output is taken whole before matching, so an early-exiting grep cannot fail the pipeline.
output_has_line() {
    local text
    text=$("${@:2}" 2>/dev/null) || return 1
    grep -qE "$1" <<<"$text"
}

# start_dummy_jack LOG: starts a JACK server named $JACK_DEFAULT_SERVER with the dummy driver (48 kHz, 1024 frames)
# and waits until it answers; sets jack_pid. The caller stops it.
start_dummy_jack() {
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$1" 2>&1 &
    jack_pid=$!
    wait_until 60 dummy_jack_up || fail "the dummy JACK server did not start (log: $1)"
}
dummy_jack_up() { is_running "$jack_pid" && jack_lsp >/dev/null 2>&1; }

# restart_on_virtual_display SCRIPT STANDALONE WORK: checks the executable, makes a fresh work folder with home/ and
# settings/, and runs SCRIPT again on a virtual X display of its own as: SCRIPT --on-display STANDALONE WORK.
restart_on_virtual_display() {
    require_tools xvfb-run
    [ -x "$2" ] || fail "no standalone executable at $2"
    rm -rf "$3"
    mkdir -p "$3/home" "$3/settings"
    exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$1" --on-display "$2" "$3"
}
