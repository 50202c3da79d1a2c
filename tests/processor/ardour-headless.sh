#!/usr/bin/env bash
# Runs the plug-in in Ardour 7 without its window (ardour7-lua on the dummy backend, whose inputs play a sine), as
# LV2 and, where Ardour's scanner indexes it, as VST3. For each format, in a private HOME:
# - the track's peak drops by more than 20 dB when the host moves "Volume" to its minimum (the plug-in starts from
#   a state whose loop plays a tone, with the live input turned down);
# - "Reverb" set to 0.5 by the host is 0.5 in what the plug-in restores after the session is saved, closed and
#   opened again (and, for VST3, in what the host reads back);
# - the state block the plug-in saves after that reopening is byte-identical to the one it saved first;
# - the VST3 host reads the plug-in's own values: "Length" as the loop keeps it, "DAW Sync" set to 0.512 as 1 at
#   once, and "Input Loop 1", which refers to no loop and so keeps nothing, as 0 at once. Ardour keeps its own copy
#   of an LV2 property (what it last set, 0 before) and takes no value the plug-in announces, so for LV2 these are
#   only reported;
# - the plug-in needs no display: the session is made and reopened with DISPLAY unset, and the middle phase runs on
#   a virtual display that is ended while the plug-in plays, after which the host goes on and saves.
# Every Ardour process (and the virtual display) is started and waited for here.
# Usage: ardour-headless.sh LV2_BUNDLE_FOLDER VST3_MODULE LV2_URI STATE_TOOL WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"

[ $# -eq 5 ] || fail "usage: $0 LV2_BUNDLE_FOLDER VST3_MODULE LV2_URI STATE_TOOL WORK_FOLDER"
lv2_bundle="$1"
# The module lies in Kovo.vst3/Contents/<architecture>/.
vst3_bundle="$(cd "$(dirname "$2")/../.." && pwd)"
uri="$3"
tool="$4"
work="$5"
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ardour-session.lua"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
require_tools ardour7-lua awk cmp
[ -x "$tool" ] || fail "no state tool at $tool"
rm -rf "$work"
mkdir -p "$work/home/.config/ardour7" "$work/home/.vst3"

# Ardour hides its dummy backend unless its configuration says otherwise, and its session tool reads the plug-in
# caches (where the VST3 scanner below leaves its index) only when it discovers plug-ins on start.
cat >"$work/home/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="discover-plugins-on-start" value="1"/>
  </Config>
</Ardour>
EOF
export HOME="$work/home" KOVO_SETTINGS_DIR="$work/home/kovo" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"

"$tool" presets "$work/presets" "$uri" 00000000000000000000000000000000 >"$work/presets.log" 2>&1 ||
    fail "the test state was not made (log: $work/presets.log)"

# run_phase LOG PHASE FORMAT PLUGIN_ID SESSION: one Ardour process; its "kovo-test" lines go to LOG.results.
run_phase() {
    local log="$1"
    local status=0
    env "${phase_environment[@]}" KOVO_PHASE="$2" KOVO_FORMAT="$3" KOVO_PLUGIN_ID="$4" KOVO_SESSION_DIR="$5" \
        timeout -k 10 180 "${plugin_host[@]}" ardour7-lua "$script" </dev/null >"$log" 2>&1 || status=$?
    grep '^kovo-test ' "$log" >"$log.results" || true
    if grep -q '^kovo-test failure=' "$log.results"; then
        fail "$3 phase $2: $(sed -n 's/^kovo-test failure=//p' "$log.results") (log: $log)"
    fi
    [ "$status" -eq 0 ] || fail "$3 phase $2: ardour7-lua ended with status $status (log: $log)"
    grep -q '^kovo-test saved=1$' "$log.results" || fail "$3 phase $2 did not save (log: $log)"
}

# The environment of the next run_phase: without a display unless a phase says otherwise.
phase_environment=(-u DISPLAY)

result() { sed -n "s/^kovo-test $2=//p" "$1.results"; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(d < 0.001 && d > -0.001) }'; }

# extracted STATE_FILE OUT NAME: the plug-in's block from what Ardour saved, and its summary line.
extracted() {
    "$tool" extract "$1" "$2" 2>"$2.log" | tail -n 1 || fail "$3: no readable state block in $1 (log: $2.log)"
}

# The newest LV2 state Ardour keeps for the plug-in, in plugins/<id>/state<N>/ (it writes a new one only when the
# state changed).
newest_lv2_state() {
    find "$1/plugins" -path '*/state*/state.ttl' | sed 's|.*/state\([0-9]*\)/state.ttl$|\1 &|' | sort -n |
        tail -n 1 | cut -d' ' -f2-
}

run_format() {
    local format="$1" plugin_id="$2"
    local dir="$work/$format"
    local session="$dir/session"
    mkdir -p "$dir"

    run_phase "$dir/create.log" create "$format" "$plugin_id" "$session"
    if [ "$format" = vst3 ]; then
        "$tool" inject "$session/kovo.ardour" "$work/presets/vst3/Kovo test loop.vstpreset" ||
            fail "vst3: the test state was not put into the session"
    fi

    start_xvfb "$dir"
    phase_environment=(DISPLAY="$DISPLAY" KOVO_XVFB_PID="$xvfb_pid")
    run_phase "$dir/first.log" first "$format" "$plugin_id" "$session"
    phase_environment=(-u DISPLAY)
    stop_xvfb
    grep -q '^kovo-test display_ended=1$' "$dir/first.log.results" ||
        fail "$format: the virtual display was not ended while the plug-in ran (log: $dir/first.log)"
    echo "$format: the host went on and saved after the display it ran on was ended"
    local before after drop
    before=$(result "$dir/first.log" peak_before)
    after=$(result "$dir/first.log" peak_after)
    drop=$(awk -v a="$before" -v b="$after" 'BEGIN { print a - b }')
    echo "$format: track peak $before dB, after Volume went to its minimum $after dB (a drop of $drop dB)"
    greater "$before" -30 || fail "$format: the plug-in's loop did not sound ($before dB; log: $dir/first.log)"
    greater "$drop" 20 || fail "$format: moving Volume to its minimum dropped the peak by only $drop dB"
    local first_state
    if [ "$format" = lv2 ]; then first_state=$(newest_lv2_state "$session"); else first_state="$session/kovo.ardour"; fi
    cp "$first_state" "$dir/first-state"
    local first_summary
    first_summary=$(extracted "$dir/first-state" "$dir/first.block" "$format first save")

    local sync_set input_set
    sync_set=$(result "$dir/first.log" daw_sync_set)
    input_set=$(result "$dir/first.log" input_slot_set)
    echo "$format: the host reads DAW Sync set to 0.512 as $sync_set and Input Loop 1 set to 50 as $input_set"
    if [ "$format" = vst3 ]; then
        near "$sync_set" 1 || fail "vst3: the host reads DAW Sync set to 0.512 as $sync_set, not the 1 the loop keeps"
        near "$input_set" 0 || fail "vst3: the host reads Input Loop 1 (no source loop) set to 50 as $input_set, not 0"
    fi

    run_phase "$dir/reopen.log" reopen "$format" "$plugin_id" "$session"
    local second_state second_summary
    if [ "$format" = lv2 ]; then second_state=$(newest_lv2_state "$session"); else second_state="$session/kovo.ardour"; fi
    second_summary=$(extracted "$second_state" "$dir/second.block" "$format save after reopening")
    echo "$format: first save: $first_summary"
    echo "$format: save after reopening: $second_summary"
    grep -q '\[save\] set_state apply_ok loops=1' "$dir/reopen.log" ||
        fail "$format: the plug-in did not restore its state on reopening (log: $dir/reopen.log)"
    grep -q '\[save\] get_state ok' "$dir/reopen.log" || fail "$format: the plug-in was not saved after reopening"
    local reverb
    reverb=$(sed -n 's/.* reverb=\([^ ]*\).*/\1/p' <<<"$second_summary")
    near "$reverb" 0.5 || fail "$format: Reverb reads $reverb after reopening, not 0.5"
    grep -q ' volume=-160 ' <<<"$second_summary" || fail "$format: Volume did not stay at its minimum"
    local host_reverb host_length saved_length
    host_reverb=$(result "$dir/reopen.log" reverb_reopened)
    host_length=$(result "$dir/reopen.log" length_reopened)
    saved_length=$(sed -n 's/.* length=\([^ ]*\).*/\1/p' <<<"$second_summary")
    echo "$format: after reopening the host reads Reverb as $host_reverb, Length as $host_length" \
        "(the loop's is $saved_length), DAW Sync as $(result "$dir/reopen.log" daw_sync_reopened)" \
        "and Input Loop 1 as $(result "$dir/reopen.log" input_slot_reopened)"
    if [ "$format" = vst3 ]; then
        near "$host_reverb" 0.5 || fail "vst3: the host reads Reverb as $host_reverb after reopening, not 0.5"
        # Ardour reads a VST3 parameter in its normalised form: Length spans 0.005 s to 60 s.
        local normalised_length
        normalised_length=$(awk -v l="$saved_length" 'BEGIN { print (l - 0.005) / (60 - 0.005) }')
        near "$host_length" "$normalised_length" ||
            fail "vst3: the host reads Length as $host_length after reopening, not the loop's $saved_length s"
        near "$(result "$dir/reopen.log" daw_sync_reopened)" 1 || fail "vst3: DAW Sync does not read 1 after reopening"
        near "$(result "$dir/reopen.log" input_slot_reopened)" 0 ||
            fail "vst3: Input Loop 1 does not read 0 after reopening"
    fi
    cmp -s "$dir/first.block" "$dir/second.block" ||
        fail "$format: the state saved after reopening differs from the first save ($dir/first.block, $dir/second.block)"
    echo "$format: the state saved after reopening is byte-identical to the first save"
}

export LV2_PATH
LV2_PATH="$(dirname "$lv2_bundle"):$work/presets/lv2"
run_format lv2 "$uri"

# VST3: Ardour finds the plug-in only once its scanner has indexed it into the cache.
cp -r "$vst3_bundle" "$work/home/.vst3/"
# Ardour takes an index only when it is newer than the plug-in: the copy must not share its second.
find "$work/home/.vst3" -exec touch -d '2 minutes ago' {} +
if [ -x "$scanner" ] &&
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 10 120 "${plugin_host[@]}" "$scanner" -f "$work/home/.vst3/Kovo.vst3" \
        </dev/null >"$work/vst3-scan.log" 2>&1 &&
    cache=$(grep -l 'name="Kovo"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -n 1) && [ -n "$cache" ]; then
    class_id=$(sed -n 's/.*<VST3Info uid="\([0-9A-F]*\)".*/\1/p' "$cache" | head -n 1)
    [ ${#class_id} -eq 32 ] || fail "vst3: no class ID in the scanner's cache $cache"
    "$tool" presets "$work/presets" "$uri" "$class_id" >>"$work/presets.log" 2>&1 ||
        fail "the VST3 test state was not made (log: $work/presets.log)"
    run_format vst3 "$class_id"
else
    echo "vst3: Ardour's scanner did not index the plug-in (log: $work/vst3-scan.log); only LV2 was run"
fi
echo "Ardour ran the plug-in headless: parameters act, and the state survives a reopening unchanged"
