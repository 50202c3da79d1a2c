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

# start_on_virtual_display SCREEN SCRIPT STANDALONE WORK: checks the standalone, makes a fresh work folder (with home
# and settings folders) and runs SCRIPT again, as SCRIPT --on-display STANDALONE WORK, on a virtual X display of
# that screen ("1280x800x24").
start_on_virtual_display() {
    local screen="$1" script="$2" standalone="$3" work="$4"
    [ -x "$standalone" ] || fail "no standalone executable at $standalone"
    rm -rf "$work"
    mkdir -p "$work/home" "$work/settings"
    exec xvfb-run -a -s "-screen 0 $screen -nolisten tcp" bash "$script" --on-display "$standalone" "$work"
}

# start_dummy_jack SERVER LOG [PERIOD]: starts a JACK server of that name on the dummy driver at 48 kHz and waits
# until it answers (JACK_DEFAULT_SERVER must name it); sets jack_pid.
start_dummy_jack() {
    jackd --no-realtime --name "$1" -d dummy -r 48000 -p "${3:-1024}" >"$2" 2>&1 &
    jack_pid=$!
    wait_until 60 jack_server_up || fail "the dummy JACK server did not start (log: $2)"
}
jack_server_up() { is_running "$jack_pid" && jack_lsp >/dev/null 2>&1; }
