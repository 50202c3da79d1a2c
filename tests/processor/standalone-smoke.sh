#!/usr/bin/env bash
# Starts the standalone instrument on a virtual X display with no audio device, checks that it shows its window
# and stays up, takes a screenshot, then quits it with an interrupt (which the framework turns into a clean quit).
# Usage: standalone-smoke.sh STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 2 ] || fail "usage: $0 STANDALONE_EXECUTABLE WORK_FOLDER"
    require_tools Xvfb xwininfo xwininfo xwd od python3
    start_on_virtual_display 1280x800x24 "$0" "$1" "$2"
fi

standalone="$2"
work="$3"
# Keep the instrument's files in the work folder, and leave it no audio device: an empty ALSA configuration
# has no PCM at all, and no JACK server is started for it.
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/settings" JACK_NO_START_SERVER=1
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

"$standalone" >"$work/standalone.log" 2>&1 &
pid=$!
trap 'kill -s KILL "$pid" 2>/dev/null || true' EXIT

window_shown() { is_running "$pid" && output_has_line '"Kovo"' xwininfo -root -tree; }
wait_until 60 window_shown || fail "no Kovo window appeared (log: $work/standalone.log)"

# The screenshot must show something drawn: count the distinct 32-bit pixels after the XWD header and colour map.
distinct_colours() {
    xwd -root -silent >"$work/screenshot.xwd" || return 1
    local header_size colour_count pixels_offset
    header_size=$(od -An -tu4 --endian=big -N4 "$work/screenshot.xwd" | tr -d ' ')
    colour_count=$(od -An -tu4 --endian=big -j76 -N4 "$work/screenshot.xwd" | tr -d ' ')
    pixels_offset=$((header_size + colour_count * 12))
    distinct=$(tail -c +$((pixels_offset + 1)) "$work/screenshot.xwd" | od -An -v -tx4 -w4 | sort -u | wc -l)
}
window_drawn() { distinct_colours && [ "$distinct" -ge 8 ]; }
distinct=0
wait_until 60 window_drawn || fail "the screenshot stays nearly uniform ($distinct colours)"
echo "screenshot: $work/screenshot.xwd ($distinct distinct colours)"
# A PNG of the screen for a person to look at; the instrument's own window is drawn in one of its theme backgrounds,
# not in the framework's generic editor's grey.
python3 "$(dirname "$0")/../support/xwd_image.py" "$work/screenshot.xwd" "$work/screenshot.png"
echo "screenshot: $work/screenshot.png"
wait_until 60 grep -q '\[lifecycle\] startup preset' "$work/standalone.log" ||
    fail "the window is not the instrument's own editor"

# It must stay up with its window once drawn, not just start.
is_running "$pid" || fail "the standalone exited while idle (log: $work/standalone.log)"
window_shown || fail "the Kovo window went away"

stop_process "$pid" INT 30
trap - EXIT
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status, log: $work/standalone.log)"
grep -q '\[lifecycle\] processor dtor complete' "$work/standalone.log" || fail "the processor was not destroyed"
# No JACK server runs here: the JACK library's reports of that are not the instrument's business.
if grep -E 'Cannot connect to server|jack server is not running|JackShmReadWritePtr' "$work/standalone.log"; then
    fail "the JACK library's connection attempts reached the console (log: $work/standalone.log)"
fi
echo "standalone started, stayed up and quit cleanly"
