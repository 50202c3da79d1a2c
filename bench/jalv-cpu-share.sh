#!/usr/bin/env bash
# What an instance of the LV2 plug-in costs in a host: runs it in Debian's jalv on a JACK server with the dummy
# driver at 48 kHz, beside a trivial plug-in (the amplifier of lv2-examples) run the same way on the same server in
# the same measurement window, and prints each process's share of one core (all its threads, from /proc/PID/stat)
# over the window. Cases: an idle instance (one stopped empty loop, no editor, silent input) and 1, 8 and 16 loops
# playing, each loaded from a saved state. The plug-in's threads are listed beside the totals (name:thread id, the
# host's first thread as main).
#
# Usage: bench/jalv-cpu-share.sh [--seconds N] [--repeat N] [--core N] [--blocks "256 64"] [--cases "idle 1 8 16"]
#                                [--build FOLDER] [--reference URI] [--lv2-path FOLDERS]
# --repeat: measurement windows per case, one after another on the same two hosts; the row shows the window in which
# the plug-in was furthest over the reference, and the last column every window's difference.
# --core: the JACK server and both hosts run on that core only (taskset), the script's own tools elsewhere.
# --reference and --lv2-path: another plug-in in place of the amplifier, found in the extra LV2 folders.
# Other work on the machine adds to every figure: compare the two columns of one row, and run it more than once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tests/processor/smoke-lib.sh"
keep_jack_files_private "$@"

seconds=20
repeat=3
core=""
blocks="256 64"
cases="idle 1 8 16"
build="$here/../build"
reference_uri="http://lv2plug.in/plugins/eg-amp"
extra_lv2_path=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds="$2" ;;
    --repeat) repeat="$2" ;;
    --core) core="$2" ;;
    --blocks) blocks="$2" ;;
    --cases) cases="$2" ;;
    --build) build="$(cd "$2" && pwd)" ;;
    --reference) reference_uri="$2" ;;
    --lv2-path) extra_lv2_path="$2" ;;
    *) fail "unknown option $1" ;;
    esac
    shift 2
done

bundle="$build/processor/Kovo_artefacts/Release/LV2/Kovo.lv2"
state_tool="$build/bench/kovo_bench_state"
kovo_uri="https://kovo.invalid/plugins/kovo"
[ -d "$bundle" ] || fail "no LV2 bundle at $bundle (cmake --build build --target Kovo_LV2)"
[ -x "$state_tool" ] || fail "no $state_tool (cmake --build build --target kovo_bench_state)"
[ "$repeat" -ge 1 ] 2>/dev/null || fail "--repeat takes a count of at least 1"
require_tools jackd jalv jack_lsp jack_connect mkfifo lv2ls taskset
export LV2_PATH="$(dirname "$bundle")${extra_lv2_path:+:$extra_lv2_path}:/usr/lib/lv2:/usr/local/lib/lv2"
lv2ls | grep -qx "$reference_uri" || fail "the reference plug-in $reference_uri is not installed (lv2-examples)"
# The servers and hosts run on the benchmark core; what the script runs itself stays on the cores it had.
pinned=(env)
if [ -n "$core" ]; then
    taskset -c "$core" true 2>/dev/null || fail "core $core cannot be used here"
    pinned=(taskset -c "$core")
fi
server_launcher=("${pinned[@]}")

work="$(mktemp -d /tmp/kovo-jalv-cpu.XXXXXX)"
mkdir -p "$work/home"
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/home" JACK_NO_START_SERVER=1
ticks_per_second="$(getconf CLK_TCK)"

jack_pid=""
host_pids=()
host_fifos=()
cleanup() {
    local pid
    for pid in "${host_pids[@]}"; do kill -s KILL "$pid" 2>/dev/null || true; done
    [ -z "$jack_pid" ] || kill -s KILL "$jack_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for c in $cases; do
    loops="$c"
    [ "$c" = idle ] && loops=0
    "$state_tool" "$loops" "$work/state-$c" "$kovo_uri" >"$work/state-$c.log" 2>&1 ||
        fail "the state of case $c could not be written (log: $work/state-$c.log)"
done

# cpu_ticks PID: user and system clock ticks of the process, all its threads (fields 14 and 15 after the name).
cpu_ticks() {
    local rest
    rest="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    rest="${rest##*) }"
    awk '{ print $12 + $13 }' <<<"$rest"
}

# thread_ticks PID: one line per thread, "TID NAME:TID TICKS"; the process's first thread is named main.
thread_ticks() {
    local task line name
    for task in /proc/"$1"/task/*; do
        line="$(cat "$task/stat" 2>/dev/null)" || continue
        name="${line#*(}"
        name="${name%)*}"
        [ "${task##*/}" != "$1" ] || name=main
        awk -v tid="${task##*/}" -v name="${name// /_}" '{ print tid, name ":" tid, $12 + $13 }' <<<"${line##*) }"
    done
}

# start_host NAME URI [STATE]: runs jalv under that client name, its input a fifo held open here; waits for its ports
# and connects its outputs to the server's playback (its inputs stay unconnected: silence).
start_host() {
    local name="$1" uri="$2" state="${3:-}" fifo="$work/$1.in"
    mkfifo "$fifo"
    if [ -n "$state" ]; then
        "${pinned[@]}" jalv -n "$name" -x -l "$state" "$uri" <"$fifo" >"$work/$name.log" 2>&1 &
    else
        "${pinned[@]}" jalv -n "$name" -x "$uri" <"$fifo" >"$work/$name.log" 2>&1 &
    fi
    host_pids+=("$!")
    exec {fd}>"$fifo"
    host_fifos+=("$fd")
    local pid="$!"
    ports_up() { is_running "$pid" && output_has_line "^$name:" jack_lsp; }
    wait_until 60 ports_up || fail "jalv did not register the ports of $uri (log: $work/$name.log)"
    local port n=1
    for port in $(jack_lsp -p | awk -v prefix="$name:" 'index($1, prefix) == 1 { p = $1; next } /properties/ { if (p && /output/) print p; p = "" }'); do
        jack_connect "$port" "system:playback_$n" || true
        n=$((n == 1 ? 2 : 1))
    done
}

stop_hosts() {
    local fd pid
    for fd in "${host_fifos[@]}"; do exec {fd}>&-; done
    for pid in "${host_pids[@]}"; do finish_process "$pid" 30; done
    host_pids=()
    host_fifos=()
    rm -f "$work"/*.in
}

share() { awk -v d="$1" -v s="$2" -v t="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * d / (t * s) }'; }

printf '%-6s %-6s %8s %11s %9s   %s\n' block case kovo% reference% over% "kovo threads (% of a core) [over% of each window]"
for block in $blocks; do
    server="kovo-cpu-$$-$block"
    export JACK_DEFAULT_SERVER="$server"
    start_dummy_jack "$server" "$work/jackd-$block.log" "$block"
    for c in $cases; do
        start_host "kovo-$c" "$kovo_uri" "$work/state-$c"
        kovo_pid="${host_pids[0]}"
        start_host "reference-$c" "$reference_uri"
        reference_pid="${host_pids[1]}"
        restored() { grep -q '\[save\] set_state apply_ok' "$work/kovo-$c.log"; }
        wait_until 60 restored || fail "the plug-in did not restore the state of case $c (log: $work/kovo-$c.log)"
        # Start-up work (the restore, the first blocks) is over before the window opens.
        sleep 2

        best_over="" runs=""
        for ((window = 1; window <= repeat; window++)); do
            k0="$(cpu_ticks "$kovo_pid")"
            r0="$(cpu_ticks "$reference_pid")"
            thread_ticks "$kovo_pid" >"$work/threads-before"
            t0="$(date +%s.%N)"
            sleep "$seconds"
            k1="$(cpu_ticks "$kovo_pid")"
            r1="$(cpu_ticks "$reference_pid")"
            thread_ticks "$kovo_pid" >"$work/threads-after"
            t1="$(date +%s.%N)"
            is_running "$kovo_pid" || fail "jalv stopped while running the plug-in (log: $work/kovo-$c.log)"
            elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"

            kovo_share="$(share "$((k1 - k0))" "$elapsed")"
            reference_share="$(share "$((r1 - r0))" "$elapsed")"
            over="$(awk -v a="$kovo_share" -v b="$reference_share" 'BEGIN { printf "%+.2f", a - b }')"
            runs="${runs:+$runs,}$over"
            if [ -z "$best_over" ] || awk -v a="$over" -v b="$best_over" 'BEGIN { exit !(a > b) }'; then
                best_over="$over" best_kovo="$kovo_share" best_reference="$reference_share"
                best_threads="$(awk -v t="$ticks_per_second" -v s="$elapsed" '
                    NR == FNR { before[$1] = $3; next }
                    { d = $3 - ($1 in before ? before[$1] : 0); if (d > 0) printf "%s=%.2f ", $2, 100 * d / (t * s) }' \
                    "$work/threads-before" "$work/threads-after")"
            fi
        done
        printf '%-6s %-6s %8s %11s %9s   %s[%s]\n' "$block" "$c" "$best_kovo" "$best_reference" "$best_over" \
            "$best_threads" "$runs"
        stop_hosts
    done
    stop_process "$jack_pid" TERM 30
    jack_pid=""
done
echo "load: $(uptime)${core:+ (servers and hosts on core $core)}"
