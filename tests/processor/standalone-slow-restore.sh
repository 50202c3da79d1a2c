#!/usr/bin/env bash
# A large saved session in the standalone, on a virtual X display (no audio device): the window shows first, with
# the busy notice while the saved instrument restores behind it, and on quit the window goes at once while the
# session is saved; the saved session then holds every loop again. A screenshot of the notice is kept as a PNG file.
# Usage: standalone-slow-restore.sh STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 3 ] || fail "usage: $0 STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool xwd python3
    [ -x "$2" ] || fail "no session probe at $2"
    export KOVO_SESSION_PROBE="$2"
    start_on_virtual_display 1280x1024x24 "$0" "$1" "$3"
fi

standalone="$2"
work="$3"
probe="$KOVO_SESSION_PROBE"
: >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf" HOME="$work/home" KOVO_SETTINGS_DIR="$work/settings"
printf '{"show_help_on_startup": false, "theme": "smile"}\r\n' >"$work/settings/ui-settings.json"
# Five loops of 70 s: about 130 MB of saved audio.
"$probe" write "$work/settings/Kovo.settings" 5 70 >/dev/null || fail "could not write the session"
"$probe" loops "$work/settings/Kovo.settings" | grep '^loop' >"$work/saved-loops.txt"

log="$work/standalone.log"
logs_shown_on_failure=("$log")
"$standalone" >"$log" 2>&1 &
app_pid=$!
trap '[ -z "$app_pid" ] || kill -s KILL "$app_pid" 2>/dev/null || true' EXIT
window_id() { xdotool search --name '^Kovo$' 2>/dev/null | head -n 1; }
window_shown() { is_running "$app_pid" && [ -n "$(window_id)" ]; }
window_gone() { [ -z "$(window_id)" ]; }

wait_until 60 window_shown || fail "no Kovo window appeared"
wait_until 60 grep -q '\[restore\] the window shows the restore' "$log" || fail "the window showed no restore"
xwd -root -silent >"$work/restoring.xwd"
python3 "$here/../support/xwd_image.py" "$work/restoring.xwd" "$work/restoring.png"
echo "screenshot: $work/restoring.png"
wait_until 120 grep -q '\[restore\] the saved instrument is restored' "$log" || fail "the restore did not finish"
# The window was there, with its notice, before the restore had taken the saved loops in.
order="$(grep -n -e '\[restore\] the window shows' -e 'set_state apply_ok' "$log" | cut -d: -f1 | tr '\n' ' ')"
read -r shown applied <<<"$order"
[ -n "${applied:-}" ] && [ "$shown" -lt "$applied" ] || fail "the notice came after the restore (lines $order)"

kill -s INT "$app_pid"
wait_until 30 window_gone || fail "the window stayed after the quit"
grep -q 'session saved' "$log" && echo "note: the session was saved before the window was seen to go"
finish_process "$app_pid" 120
app_pid=""
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status)"
grep -q '\[lifecycle\] session saved' "$log" || fail "the session was not saved"
"$probe" loops "$work/settings/Kovo.settings" | grep '^loop' | sed 's/ playing [01]//' >"$work/after-loops.txt"
sed 's/ playing [01]//' "$work/saved-loops.txt" | diff - "$work/after-loops.txt" >/dev/null ||
    fail "the saved loops did not come back whole (see $work/saved-loops.txt and $work/after-loops.txt)"
echo "the window showed the restore of a large session and went at once on quit"
