#!/usr/bin/env bash
# Starts the standalone instrument on a virtual X display with a dummy JACK server, its first loop holding the
# embedded flute recording, and runs the hold-to-confirm keys with real key presses (xdotool through the XTEST
# extension, so the window reads the X server's own key state) while the X server repeats held keys, as a desktop
# does (REPEAT on), or with its key repeat switched off (REPEAT off).
# With key repeat on: Z released early saves nothing and held saves the presets file; O held opens the save dialog,
# whose offered name is taken with Return; DELETE held removes the loop from the window; I held opens the load
# dialog, in which the saved archive is chosen by name, and the loop is back; a double click on empty space shows the
# GLOBAL panel, where one UP on the preset entry only shows the next slot: a second save holds the same audio, byte
# for byte, as the first, and a held Return then applies the slot.
# Both ways: a DELETE held for 3.5 s with three loops deletes exactly one; short holds of Z, DELETE and X each
# complete once (presets file written, loop deleted, loop cleared) and early releases cancel. The editor's "[holds]"
# lines (KOVO_DEBUG_HOLDS) count what completed; the script runtime counts the loops. Screenshots are kept as PNG
# files in the work folder.
# A window on a display without a window manager can miss the keyboard focus after a dialog closed: a dialog hold
# whose effect does not show is tried again, at most three times, after a press gives the editor the focus again.
# Usage: standalone-holds.sh STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER REPEAT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/smoke-lib.sh"
keep_jack_files_private "$@"

if [ "${1:-}" != --on-display ]; then
    [ $# -eq 4 ] || fail "usage: $0 STANDALONE_EXECUTABLE SESSION_PROBE WORK_FOLDER REPEAT"
    [ -x "$2" ] || fail "no session probe at $2"
    case "$4" in on | off) ;; *) fail "REPEAT is on or off, not '$4'" ;; esac
    require_tools Xvfb xwininfo xdotool xset xwd jackd jack_lsp python3
    export KOVO_HOLDS_PROBE="$2" KOVO_HOLDS_REPEAT="$4"
    start_on_virtual_display 1280x1024x24 "$0" "$1" "$3"
fi

standalone="$2"
work="$3"
probe="$KOVO_HOLDS_PROBE"
repeat="$KOVO_HOLDS_REPEAT"
logs_shown_on_failure=("$work/standalone.log" "$work/jackd.log")
# The save dialog offers its name in the documents folder.
mkdir -p "$work/home/Documents"
xset r "$repeat"
xset q | grep -q "auto repeat:  $repeat" || fail "the X server's key repeat is not $repeat"
export KOVO_DEBUG_HOLDS=1
start_keyboard_standalone "$standalone" "$work"
documents="$work/home/Documents"
presets="$work/settings/presets.json"
log="$work/standalone.log"
runtime_up() { grep -qE '^\[zuli\] web editor at http://127\.0\.0\.1:[0-9]+/' "$log"; }
wait_until 30 runtime_up || fail "the script runtime did not start (log: $log)"
runtime=$(grep -oE '^\[zuli\] web editor at http://127\.0\.0\.1:[0-9]+/[^ ]*$' "$log" | head -n 1 | cut -d' ' -f5)

shot() {
    xwd -root -silent >"$work/$1.xwd"
    python3 "$here/../support/xwd_image.py" "$work/$1.xwd" "$work/$1.png"
    echo "screenshot: $work/$1.png"
}

# The "[holds]" lines so far: completed or cancelled, with the verb and target.
holds_count() { grep -c "^\[holds\] $1\$" "$log" || true; }
holds_total() { grep -c '^\[holds\] ' "$log" || true; }
holds_total_above() { [ "$(holds_total)" -gt "$1" ]; }

# hold KEY SECONDS: presses KEY, keeps it down for the seconds (the X server repeats it meanwhile when repeat is on)
# and lets it go; then waits until the editor has seen the key let go (its "released" line), so that the next press
# of the key is a press of its own. hold_soft goes on when that line does not come (a dialog may have the key).
hold() { press_for "$1" "$2" || fail "the editor did not see $1 let go (log: $log)"; }
hold_soft() { press_for "$1" "$2" || true; }
press_for() {
    local name released
    name="$(tr '[:upper:]' '[:lower:]' <<<"$1")"
    released="$(holds_count "released $name")"
    xdotool keydown "$1"
    sleep "$2"
    xdotool keyup "$1"
    wait_until 60 holds_count_above "released $name" "$released"
}
holds_count_above() { [ "$(holds_count "$1")" -gt "$2" ]; }

# The editor takes keys again after a dialog once a press on its empty loop area gives it the keyboard focus.
focus_editor() {
    xdotool windowfocus --sync "$window"
    xdotool mousemove "$((editor_x + 60))" "$((editor_y + 80))" click 1
    wait_until 60 window_focused || fail "the window did not take the focus"
}
window_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }

# The script runtime's account of the instrument.
runtime_says() { "$probe" lua "$runtime" "$1" >"$work/lua.txt" 2>&1; }
loop_count_is() { runtime_says "assert(#k.list() == $1)"; }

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
        hold_soft "$key" "$seconds"
        if wait_until 30 "$@"; then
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
    wait_until 60 dialog_gone "Save Session Archive" || fail "the save dialog stayed open"
    focus_editor
}

# The footer's name and value lines of an 840 x 600 editor, in editor coordinates, and a point of the loop area's
# empty top-left.
name_line="558 548 274 24"
value_line="558 572 274 24"
empty_x=$((editor_x + 60))
empty_y=$((editor_y + 80))
differs() {
    python3 "$here/../support/xwd_image.py" --differs "$work/$1.xwd" "$work/$2.xwd" \
        "$((editor_x + $3))" "$((editor_y + $4))" "$5" "$6"
}
# changed_since SHOT REGION...: a new screenshot differs from SHOT in the region.
changed_since() {
    xwd -root -silent >"$work/now.xwd"
    python3 "$here/../support/xwd_image.py" --differs "$work/$1.xwd" "$work/now.xwd" \
        "$((editor_x + $2))" "$((editor_y + $3))" "$4" "$5"
}
# expect_holds OUTCOME COUNT: the editor logged exactly COUNT such lines ("completed deleting loop", ...).
expect_holds() {
    local count
    count="$(holds_count "$1")"
    [ "$count" -eq "$2" ] || fail "$count '[holds] $1' lines where $2 were due (log: $log)"
}
applied_count() { grep -c '^\[presets\]\[debug\] applying preset ' "$log" || true; }

hold z 0.25
expect_holds "cancelled saving presets" 1
[ ! -e "$presets" ] || fail "Z let go early saved the presets"
hold z 1.5
wait_until 60 test -s "$presets" || fail "a held Z wrote no presets file"
expect_holds "completed saving presets" 1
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

if [ "$repeat" = on ]; then
    save_with_dialog
    expect_holds "completed saving session" 1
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
    expect_holds "completed loading session" 1
    dialog="$(dialog_id "Load Session Archive")"
    xdotool windowfocus --sync "$dialog"
    # The name goes into the dialog's file box, above its buttons at the bottom.
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT - 63))" click 1
    xdotool type --delay 20 "$(basename "$first")"
    shot load-dialog
    xdotool key Return
    wait_until 60 dialog_gone "Load Session Archive" ||
        fail "the load dialog did not take the archive (see $work/load-dialog.png)"
    focus_editor
    ! grep -q '\[session_archive\] load' "$log" || fail "the load reported a failure (log: $log)"
    wait_until 60 loop_shown || fail "the loaded loop is not shown (see $work/probe.xwd)"
    wait_until 60 loop_count_is 1 || fail "the script runtime does not see the loaded loop ($(cat "$work/lua.txt"))"
    shot loaded

    # A double click on empty space shows the GLOBAL panel, whose first entry is the preset.
    xdotool mousemove "$empty_x" "$empty_y" click --repeat 2 --delay 120 1
    # shellcheck disable=SC2086
    wait_until 60 changed_since loaded $name_line || fail "the double click did not change the footer (see $work/now.xwd)"
    shot global
    # One UP over recorded audio shows the next slot and applies nothing.
    applied="$(applied_count)"
    xdotool key Up
    # shellcheck disable=SC2086
    wait_until 60 changed_since global $value_line || fail "UP did not show the next slot (see $work/now.xwd)"
    shot preset-shown
    [ "$(applied_count)" -eq "$applied" ] || fail "one UP on the preset entry applied a preset (log: $log)"
    wait_until 60 loop_count_is 1 || fail "the loop went with one UP ($(cat "$work/lua.txt"))"

    # A second save holds the audio the first did, byte for byte.
    save_with_dialog
    second="$(archives | tail -n 1)"
    [ "$first" != "$second" ] || fail "the second save did not make a second archive"
    python3 - "$first" "$second" <<'EOF' || fail "the loop does not hold the saved audio"
import sys, zipfile
first = zipfile.ZipFile(sys.argv[1]).read("loops/000.wav")
second = zipfile.ZipFile(sys.argv[2]).read("loops/000.wav")
assert first == second, (len(first), len(second))
EOF
    ! grep -q '\[session_archive\]' "$log" || fail "the session archive code reported a failure (log: $log)"

    # Return let go early applies nothing; held, it applies the slot shown (one empty loop) once.
    hold Return 0.25
    expect_holds "cancelled applying preset" 1
    [ "$(applied_count)" -eq "$applied" ] || fail "Return let go early applied a preset (log: $log)"
    hold Return 2.5
    expect_holds "completed applying preset" 1
    [ "$(grep -c '^\[presets\]\[debug\] applying preset index=1 ' "$log")" -eq 1 ] ||
        fail "the held Return did not apply the shown slot once (log: $log)"
    wait_until 60 loop_count_is 1 || fail "the applied slot's loop is not there ($(cat "$work/lua.txt"))"
    shot preset-applied
fi

# Three loops; a DELETE held for 3.5 s, its key repeating, deletes one of them.
xdotool key n
wait_until 60 loop_count_is 2 || fail "N made no loop ($(cat "$work/lua.txt"))"
xdotool key n
wait_until 60 loop_count_is 3 || fail "N made no third loop ($(cat "$work/lua.txt"))"
deleted="$(holds_count "completed deleting loop")"
hold Delete 3.5
expect_holds "completed deleting loop" "$((deleted + 1))"
wait_until 60 loop_count_is 2 || fail "a DELETE held for 3.5 s did not leave two loops ($(cat "$work/lua.txt"))"
shot long-delete

# Short holds, each past its second: each completes once; let go early, none does anything.
cleared="$(holds_count "completed clearing loop")"
hold x 0.25
expect_holds "cancelled clearing loop" 1
for n in 1 2 3; do
    hold x 1.5
    expect_holds "completed clearing loop" "$((cleared + n))"
done
saved="$(holds_count "completed saving presets")"
rm -f "$presets"
hold z 0.25
[ ! -e "$presets" ] || fail "Z let go early saved the presets"
for n in 1 2 3; do
    rm -f "$presets"
    hold z 1.5
    wait_until 60 test -s "$presets" || fail "short Z hold $n wrote no presets file"
    expect_holds "completed saving presets" "$((saved + n))"
done
hold Delete 0.25
wait_until 60 loop_count_is 2 || fail "DELETE let go early deleted a loop ($(cat "$work/lua.txt"))"
for n in 1 2; do
    hold Delete 1.5
    wait_until 60 loop_count_is "$((2 - n))" || fail "short DELETE hold $n did not delete one loop ($(cat "$work/lua.txt"))"
    expect_holds "completed deleting loop" "$((deleted + 1 + n))"
done
shot short-holds
! grep -qE '^\[holds\] completed .* failed$' "$log" || fail "a hold failed (log: $log)"

stop_process "$app_pid" INT 30
app_pid=""
[ "$exit_status" -eq 0 ] || fail "the standalone did not quit cleanly (status $exit_status, log: $log)"
stop_process "$jack_pid" TERM 30
jack_pid=""
echo "holds with key repeat $repeat: each completed once per press and early releases cancelled"
