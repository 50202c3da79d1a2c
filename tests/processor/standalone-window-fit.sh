#!/usr/bin/env bash
# The standalone's window on small and large screens: on virtual displays of 1280 x 720 and 1920 x 1080, with
# KOVO_UI_SCALE 1, 1.5 and 2, the whole window (frame and input-mute strip included) lies on the screen, a scale
# that would not fit is reduced with a log line saying so, and the keybindings help opens at start. A screenshot of
# each screen is kept as a PNG file in the work folder for a person to look at.
# Usage: standalone-window-fit.sh STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 2 ] || fail "usage: $0 STANDALONE_EXECUTABLE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool xwd python3
    rm -rf "$2"
    mkdir -p "$2"
    for screen in 1280x720 1920x1080; do
        mkdir -p "$2/$screen"
        (run_on_virtual_display "$2/$screen" "${screen}x24" "" bash "$0" --on-display "$1" "$2/$screen" "$screen") ||
            exit 1
    done
    echo "the window fits 1280 x 720 and 1920 x 1080 screens at every scale"
    exit 0
fi

standalone="$2"
work="$3"
screen_width="${4%x*}"
screen_height="${4#*x}"
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"
app_pid=""
trap '[ -z "$app_pid" ] || kill -s KILL "$app_pid" 2>/dev/null || true' EXIT
window_id() { xdotool search --name '^Kovo$' 2>/dev/null | head -n 1; }
window_shown() { is_running "$app_pid" && [ -n "$(window_id)" ]; }

for scale in 1 1.5 2; do
    run="$work/scale-$scale"
    mkdir -p "$run/home" "$run/settings"
    printf '{"show_help_on_startup": true, "theme": "smile"}\r\n' >"$run/settings/ui-settings.json"
    log="$run/standalone.log"
    logs_shown_on_failure=("$log")
    HOME="$run/home" KOVO_SETTINGS_DIR="$run/settings" KOVO_UI_SCALE="$scale" "$standalone" >"$log" 2>&1 &
    app_pid=$!
    wait_until 60 window_shown || fail "no Kovo window appeared (scale $scale)"
    wait_until 30 grep -q '\[lifecycle\] startup preset' "$log" || fail "the editor did not start (scale $scale)"
    # The help fades in half a second after the window opens; the picture is for a person, not an assertion.
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$(window_id)")"
    echo "screen ${screen_width}x${screen_height} scale $scale: window ${WIDTH}x${HEIGHT} at $X,$Y"
    xwd -root -silent >"$run/screen.xwd"
    python3 "$here/../support/xwd_image.py" "$run/screen.xwd" "$work/screen-${screen_width}x${screen_height}-scale-$scale.png"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_width" ] &&
        [ $((Y + HEIGHT)) -le "$screen_height" ] || fail "the window does not fit the screen at scale $scale"
    # 840 x 760 at the scale, with the frame (8 x 64), only just fits 1920 x 1080 at 1.25.
    needs_reduction=$(python3 -c "import sys; s=float(sys.argv[1]); print(int(round(840*s)) + 8 > $screen_width or int(round(760*s)) + 64 > $screen_height)" "$scale")
    if [ "$needs_reduction" = True ]; then
        grep -q "\[UI_SCALE\] requested scale $scale.* reduced to .* fits the display's user area ${screen_width}x${screen_height}" "$log" ||
            fail "the reduced scale was not logged (scale $scale)"
    else
        grep -q '\[UI_SCALE\] requested scale' "$log" && fail "a scale that fits was reduced (scale $scale)"
    fi
    stop_process "$app_pid" INT 60
    app_pid=""
    [ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (scale $scale, status $exit_status)"
done
