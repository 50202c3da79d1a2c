#!/usr/bin/env bash
# Starts the standalone instrument on a virtual X display with a dummy JACK server, its first loop holding the
# embedded flute recording, and runs the hold-to-confirm keys with real key presses (xdotool through the XTEST
# extension, so the window reads the X server's own key state): Z released early saves nothing and held saves the
# presets file; O held opens the save dialog, whose offered name is taken with Return; DELETE held removes the loop
# from the window; I held opens the load dialog, in which the saved archive is chosen by name, and the loop is back;
# a second save then holds the same audio as the first. Screenshots are kept as PNG files in the work folder.
# A window on a display without a window manager can miss the keyboard focus after a dialog closed: a hold whose
# effect does not show is tried again, at most three times, after a press gives the editor the focus again.
# Usage: standalone-holds.sh STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 2 ] || fail "usage: $0 STANDALONE_EXECUTABLE WORK_FOLDER"
    require_tools Xvfb xwininfo xdotool xset xwd jackd jack_lsp python3
    start_on_virtual_display 1280x1024x24 "$0" "$1" "$2"
fi

standalone="$2"
work="$3"
logs_shown_on_failure=("$work/standalone.log" "$work/jackd.log")
# The save dialog offers its name in the documents folder.
mkdir -p "$work/home/Documents"
# A held key stays one press: the framework tells the X server's repeated releases from real ones only when the
# repeat's press is already queued, which a busy machine does not promise.
xset r off
start_keyboard_standalone "$standalone" "$work"
documents="$work/home/Documents"
presets="$work/settings/presets.json"
log="$work/standalone.log"

shot() {
    xwd -root -silent >"$work/$1.xwd"
    python3 "$here/../support/xwd_image.py" "$work/$1.xwd" "$work/$1.png"
    echo "screenshot: $work/$1.png"
}

# hold KEY SECONDS: presses KEY, keeps it down and lets it go.
hold() {
    xdotool keydown "$1"
    sleep "$2"
    xdotool keyup "$1"
    sleep 0.5
}

# The editor takes keys again after a dialog once a press on its empty loop area gives it the keyboard focus.
focus_editor() {
    xdotool windowfocus --sync "$window"
    xdotool mousemove "$((editor_x + 60))" "$((editor_y + 80))" click 1
    sleep 0.5
}

# The middle of the loop area, where the one loop's ring is drawn; the background there means no loop is shown.
loop_shown() {
    xwd -root -silent >"$work/probe.xwd"
    ! python3 "$here/../support/xwd_image.py" --is-pixel "$work/probe.xwd" "$((editor_x + 420))" "$((editor_y + 300))" \
        fbf8cc
}
loop_gone() { ! loop_shown; }

# hold_until WHAT KEY SECONDS CONDITION...: holds KEY until CONDITION holds, at most three times.
hold_until() {
    local what="$1" key="$2" seconds="$3" attempt
    shift 3
    for attempt in 1 2 3; do
        hold "$key" "$seconds"
        if wait_until 10 "$@"; then
            return 0
        fi
        echo "hold of $key: no $what after attempt $attempt; giving the editor the focus again"
        focus_editor
    done
    shot "no-$what"
    fail "a held $key gave no $what (see $work/no-$what.png, log: $log)"
}

dialog_id() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
dialog_shown() { [ -n "$(dialog_id "$1")" ]; }
dialog_gone() { [ -z "$(dialog_id "$1")" ]; }
archives() { find "$documents" -maxdepth 1 -name 'kovo_*.zip' | sort; }
archive_count() { archives | wc -l; }
archive_count_is() { [ "$(archive_count)" -eq "$1" ]; }

# save_with_dialog: holds O, takes the name the dialog offers and waits for the archive.
save_with_dialog() {
    local before
    before="$(archive_count)"
    hold_until save-dialog o 1.5 dialog_shown "Save Session Archive"
    shot "save-dialog-$((before + 1))"
    xdotool windowfocus --sync "$(dialog_id "Save Session Archive")"
    xdotool key Return
    wait_until 30 archive_count_is "$((before + 1))" || fail "the save dialog wrote no archive (log: $log)"
    wait_until 10 dialog_gone "Save Session Archive" || fail "the save dialog stayed open"
    focus_editor
}

hold z 0.5
[ ! -e "$presets" ] || fail "Z let go after half a second saved the presets"
hold_until presets-file z 1.5 test -s "$presets"
python3 - "$presets" "$work/settings/ui-settings.json" <<'EOF' || fail "the saved presets do not hold the instrument"
import json, sys
slots = json.load(open(sys.argv[1], encoding="utf-8"))
settings = json.load(open(sys.argv[2], encoding="utf-8"))
assert len(slots) == 16, len(slots)
assert slots[0]["name"] == "Preset 01"
assert len(slots[0]["loops"]) == 1, slots[0]["loops"]
assert slots[0]["loops"][0]["allocation_seconds"] > 20, slots[0]["loops"][0]
assert settings["last_preset_index"] == 0, settings
EOF

save_with_dialog
first="$(archives | head -n 1)"
# Whatever the dialog wrote is read back by another zip reader: the manifest names the one loop and its entries.
python3 - "$first" <<'EOF' || fail "the saved archive is not what the instrument holds ($first)"
import json, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
assert archive.namelist() == ["loops/000.wav", "loops/000.json", "session_global.json", "manifest.json"], archive.namelist()
assert all(info.compress_type == zipfile.ZIP_DEFLATED for info in archive.infolist())
manifest = json.loads(archive.read("manifest.json"))
assert manifest["schemaVersion"] == 2 and manifest["loopCount"] == 1, manifest
assert archive.read("loops/000.wav")[44:].strip(b"\0"), "the loop is silent"
EOF

# Deleted (the loop is selected since the start), then loaded back from the archive.
loop_shown || fail "no loop is shown before the delete (see $work/probe.xwd)"
hold_until deleted-loop Delete 1.5 loop_gone
shot deleted
hold_until load-dialog i 1.5 dialog_shown "Load Session Archive"
dialog="$(dialog_id "Load Session Archive")"
xdotool windowfocus --sync "$dialog"
# The name goes into the dialog's file box, above its buttons at the bottom.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT - 63))" click 1
sleep 0.3
xdotool type --delay 20 "$(basename "$first")"
shot load-dialog
xdotool key Return
wait_until 20 dialog_gone "Load Session Archive" || fail "the load dialog did not take the archive (see $work/load-dialog.png)"
focus_editor
! grep -q '\[session_archive\] load' "$log" || fail "the load reported a failure (log: $log)"
wait_until 10 loop_shown || fail "the loaded loop is not shown (see $work/probe.xwd)"
shot loaded

# A second save holds the audio the first did.
sleep 1
save_with_dialog
second="$(archives | tail -n 1)"
[ "$first" != "$second" ] || fail "the second save did not make a second archive"
python3 - "$first" "$second" <<'EOF' || fail "the loaded loop does not hold the saved audio"
import sys, zipfile
first = zipfile.ZipFile(sys.argv[1]).read("loops/000.wav")
second = zipfile.ZipFile(sys.argv[2]).read("loops/000.wav")
assert first == second, (len(first), len(second))
EOF
! grep -q '\[session_archive\]' "$log" || fail "the session archive code reported a failure (log: $log)"

stop_process "$app_pid" INT 30
app_pid=""
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status, log: $log)"
stop_process "$jack_pid" TERM 30
jack_pid=""
echo "Z, O, DELETE and I held in the standalone's window saved the presets and saved, removed and loaded the session"
