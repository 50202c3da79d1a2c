#!/usr/bin/env bash
# The editor window's own cost: runs kovo_window_cpu on a virtual 1920 x 1080 display (default scale) with 1 and 16
# loops, playing and stopped, a few times each, and prints the window thread's CPU share of one core per run and the
# largest of each case's runs; then the one-frame figure of kovo_editor_bench.
# Usage: bench/window-cpu.sh BUILD_FOLDER [SECONDS] [REPETITIONS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tests/processor/smoke-lib.sh"

build="${1:?usage: $0 BUILD_FOLDER [SECONDS] [REPETITIONS]}"
seconds="${2:-20}"
repetitions="${3:-3}"
window_cpu="$build/bench/kovo_window_cpu"
editor_bench="$build/bench/kovo_editor_bench"
[ -x "$window_cpu" ] || fail "no $window_cpu (build the target kovo_window_cpu)"
require_tools Xvfb xwininfo

work="$(mktemp -d)"
trap 'stop_xvfb; rm -rf "$work"' EXIT
start_xvfb "$work" 1920x1080x24

for loops in 1 16; do
    for state in playing stopped; do
        largest=0
        for ((run = 1; run <= repetitions; ++run)); do
            line="$(HOME="$work" "$window_cpu" "$loops" "$state" "$seconds" 2>>"$work/window.log" | tail -n 1)"
            echo "$line"
            share="$(sed -n 's/.*window_thread_percent=\([0-9.]*\).*/\1/p' <<<"$line")"
            largest="$(python3 -c "print(max($largest, ${share:-0}))")"
        done
        echo "== loops=$loops state=$state largest window_thread_percent=$largest"
    done
done

if [ -x "$editor_bench" ]; then
    "$editor_bench" --benchmark_filter=EditorFrame --benchmark_repetitions="$repetitions" \
        --benchmark_report_aggregates_only=true
fi
