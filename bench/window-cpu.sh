#!/usr/bin/env bash
# The editor window's own cost: runs kovo_window_cpu on a virtual 1920 x 1080 display (default scale) with 1 and 16
# loops, playing and stopped, a few times each, and prints the window thread's CPU share of one core per run and the
# largest of each case's runs; then the one-frame figure of kovo_editor_bench. Single runs on a shared machine differ by
# a fifth or more: with a second build folder each repetition runs both builds one after the other, so that the two
# are compared under the same load.
# Usage: bench/window-cpu.sh BUILD_FOLDER [SECONDS] [REPETITIONS] [OTHER_BUILD_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tests/processor/smoke-lib.sh"

build="${1:?usage: $0 BUILD_FOLDER [SECONDS] [REPETITIONS] [OTHER_BUILD_FOLDER]}"
seconds="${2:-20}"
repetitions="${3:-3}"
builds=("$build")
[ -z "${4:-}" ] || builds+=("$4")
for b in "${builds[@]}"; do
    [ -x "$b/bench/kovo_window_cpu" ] || fail "no $b/bench/kovo_window_cpu (build the target kovo_window_cpu)"
done
require_tools Xvfb xwininfo

work="$(mktemp -d)"
trap 'stop_xvfb; rm -rf "$work"' EXIT
start_xvfb "$work" 1920x1080x24

for loops in 1 16; do
    for state in playing stopped; do
        declare -A largest=()
        for ((run = 1; run <= repetitions; ++run)); do
            for b in "${builds[@]}"; do
                line="$(HOME="$work" "$b/bench/kovo_window_cpu" "$loops" "$state" "$seconds" 2>>"$work/window.log" |
                    tail -n 1)"
                echo "$b: $line"
                share="$(sed -n 's/.*window_thread_percent=\([0-9.]*\).*/\1/p' <<<"$line")"
                largest[$b]="$(python3 -c "print(max(${largest[$b]:-0}, ${share:-0}))")"
            done
        done
        for b in "${builds[@]}"; do
            echo "== $b loops=$loops state=$state largest window_thread_percent=${largest[$b]}"
        done
        unset largest
    done
done

for b in "${builds[@]}"; do
    if [ -x "$b/bench/kovo_editor_bench" ]; then
        echo "== $b one frame"
        "$b/bench/kovo_editor_bench" --benchmark_filter=EditorFrame --benchmark_repetitions="$repetitions" \
            --benchmark_report_aggregates_only=true 2>>"$work/window.log"
    fi
done
