# Shared by the plug-in smoke tests: failure reports, tool checks and bounded waits on conditions.

# The framework falls back to display :0 when DISPLAY is empty, so a plug-in in a host without a display would
# attach to a virtual display another test runs there and be ended with it. A test that needs a display starts its
# own (start_xvfb); until then DISPLAY names a socket that does not exist.
[ -n "${DISPLAY:-}" ] || export DISPLAY=unix:65000

# Logs a test names here are shown (their last lines) when it fails, so a failure far away still says why.
logs_shown_on_failure=()

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "${logs_shown_on_failure[@]}"; do
        [ -s "$log" ] || continue
        echo "--- last lines of $log" >&2
        tail -n 40 "$log" >&2
    done
    exit 1
}

# keep_jack_files_private "$@": called first by a test script that starts a JACK server. JACK keeps its servers'
# registry, sockets and semaphores in /dev/shm, which every program on the machine shares (and on some machines other
# containers too): eight servers at most fit, entries of killed servers stay behind, and a starting server removes the
# entries of processes it cannot see, which ends their clients. Where the system allows it, the script runs again in
# a mount namespace of its own with an empty /dev/shm; elsewhere it goes on with the shared one.
keep_jack_files_private() {
    [ -z "${KOVO_PRIVATE_SHM:-}" ] || return 0
    export KOVO_PRIVATE_SHM=1
    local script="${BASH_SOURCE[1]}" options
    for options in "--mount" "--user --map-root-user --mount"; do
        # shellcheck disable=SC2086
        if unshare $options sh -c 'mount -t tmpfs tmpfs /dev/shm' >/dev/null 2>&1; then
            # shellcheck disable=SC2086
            exec unshare $options bash -c 'mount -t tmpfs -o mode=1777 kovo-shm /dev/shm && exec bash "$@"' \
                bash "$script" "$@"
        fi
    done
    echo "note: no mount namespace of its own here, so JACK's files stay in the machine's shared /dev/shm"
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

# Put before a host that loads the built plug-in: "${plugin_host[@]}" HOST ARGUMENTS. In a sanitizer build the
# plug-in needs the sanitizer's runtime loaded first, which KOVO_PLUGIN_HOST_PRELOAD names; only the host gets it, not
# the tools around it.
plugin_host=(env)
[ -z "${KOVO_PLUGIN_HOST_PRELOAD:-}" ] || plugin_host+=("LD_PRELOAD=$KOVO_PLUGIN_HOST_PRELOAD")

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
# and settings folders), runs SCRIPT --on-display STANDALONE WORK on a virtual display of that screen size and exits
# with the script's status once the display is ended again.
start_on_virtual_display() {
    local screen="$1" script="$2" standalone="$3" work="$4" status=0
    [ -x "$standalone" ] || fail "no standalone executable at $standalone"
    rm -rf "$work"
    mkdir -p "$work/home" "$work/settings"
    run_on_virtual_display "$work" "$screen" "" bash "$script" --on-display "$standalone" "$work"
}

# run_on_virtual_display FOLDER SCREEN XVFB_OPTIONS COMMAND...: runs COMMAND on a display of its own (see start_xvfb)
# and exits with its status after ending the display.
run_on_virtual_display() {
    local folder="$1" screen="$2" options="$3" status=0
    shift 3
    start_xvfb "$folder" "$screen" "$options"
    "$@" || status=$?
    stop_xvfb
    exit "$status"
}

# start_dummy_jack SERVER LOG [PERIOD]: starts a JACK server of that name on the dummy driver at 48 kHz and waits
# until it answers (JACK_DEFAULT_SERVER must name it); sets jack_pid. A client may take 20 s over a cycle before the
# server drops it, since a loaded test machine can hold a process back far longer than JACK's usual half second.
# A caller may name a command that starts the server (server_launcher, an array: taskset -c CORE for a benchmark).
start_dummy_jack() {
    "${server_launcher[@]:-env}" jackd --no-realtime --timeout 20000 --name "$1" -d dummy -r 48000 -p "${3:-1024}" >"$2" 2>&1 &
    jack_pid=$!
    wait_until 60 jack_server_up || fail "the dummy JACK server did not start (log: $2)"
}
jack_server_up() { is_running "$jack_pid" && jack_lsp >/dev/null 2>&1; }

# start_xvfb FOLDER [SCREEN] [OPTIONS]: starts a virtual X display (1280x800x24 unless SCREEN says otherwise, with
# the further Xvfb OPTIONS) on a number the server picks itself (-displayfd) and exports DISPLAY.
# Servers started at the same moment can still collide on a number, so the display must answer a client, and a
# server that lost is replaced. xvfb_pid holds the server; stop_xvfb ends it.
start_xvfb() {
    local display_file="$1/xvfb-display" screen="${2:-1280x800x24}" options="${3:-}" attempt
    xvfb_ready() { is_running "$xvfb_pid" && [ -s "$display_file" ]; }
    for attempt in 1 2 3 4 5; do
        : >"$display_file"
        # shellcheck disable=SC2086 # the options are separate words
        # -noreset: by default the server resets when its last client leaves, and a client that connects during the
        # reset (the next program a test starts) is refused.
        Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset $options 3>"$display_file" >>"$1/xvfb.log" 2>&1 &
        xvfb_pid=$!
        if wait_until 30 xvfb_ready; then
            export DISPLAY=":$(head -n 1 "$display_file")"
            sleep 0.5
            if is_running "$xvfb_pid" && xwininfo -root >/dev/null 2>&1; then
                return 0
            fi
        fi
        stop_xvfb
    done
    fail "Xvfb did not start (log: $1/xvfb.log)"
}

stop_xvfb() {
    [ -z "${xvfb_pid:-}" ] || { kill -s TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    xvfb_pid=""
}

# start_keyboard_standalone STANDALONE WORK: starts a dummy JACK server and the standalone on it, its window at a
# fixed 840 x 600 in the smile theme without the start-up help (it would take the first press), HOME and the settings
# folder inside WORK; waits until the window shows and audio runs with the first-run recording in the first loop,
# then gives the editor the keyboard focus. Sets app_pid and jack_pid (both killed when the script exits), window,
# editor_x and editor_y (the editor's top-left on the screen).
start_keyboard_standalone() {
    local standalone="$1" work="$2" server="kovo-keys-$$"
    export HOME="$work/home" KOVO_SETTINGS_DIR="$work/settings" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
    export WINDOW_WIDTH=840 WINDOW_HEIGHT=600
    printf '{"show_help_on_startup": false, "theme": "smile"}\r\n' >"$work/settings/ui-settings.json"
    # ALSA offers no device, so the standalone takes the JACK server.
    : >"$work/asound.conf"
    export ALSA_CONFIG_PATH="$work/asound.conf"

    jack_pid=""
    app_pid=""
    trap kill_keyboard_standalone EXIT
    start_dummy_jack "$server" "$work/jackd.log" 512

    "$standalone" >"$work/standalone.log" 2>&1 &
    app_pid=$!
    wait_until 60 keyboard_window_shown || fail "no Kovo window appeared (log: $work/standalone.log)"
    wait_until 60 grep -q '\[lifecycle\] prepareToPlay wrapper=standalone' "$work/standalone.log" ||
        fail "the standalone did not start its audio on the JACK server (log: $work/standalone.log)"
    wait_until 60 grep -q 'First-run embedded flute import loaded' "$work/standalone.log" ||
        fail "the first loop holds no recording (log: $work/standalone.log)"

    window="$(keyboard_window_id)"
    # The window is mapped before the editor gives it its size.
    keyboard_window_sized() {
        eval "$(xdotool getwindowgeometry --shell "$window")" && [ "$WIDTH" -ge 840 ] && [ "$HEIGHT" -ge 600 ]
    }
    wait_until 60 keyboard_window_sized || fail "the window did not take the editor's size (${WIDTH}x${HEIGHT})"
    # The editor (840 x 600) fills the window above its bottom border, between equal side borders.
    local border=$(((WIDTH - 840) / 2))
    editor_x=$((X + border))
    editor_y=$((Y + HEIGHT - border - 600))

    # Keys go to the focused window; a press on the loop area's empty top-left gives the editor the keyboard focus.
    xdotool windowfocus --sync "$window"
    xdotool mousemove "$((editor_x + 60))" "$((editor_y + 80))" click 1
    sleep 0.5
}
keyboard_window_id() { xdotool search --name '^Kovo$' 2>/dev/null | head -n 1; }
keyboard_window_shown() { is_running "$app_pid" && [ -n "$(keyboard_window_id)" ]; }
kill_keyboard_standalone() {
    [ -z "$app_pid" ] || kill -s KILL "$app_pid" 2>/dev/null || true
    [ -z "$jack_pid" ] || kill -s KILL "$jack_pid" 2>/dev/null || true
}
