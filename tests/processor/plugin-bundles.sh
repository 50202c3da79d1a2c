#!/usr/bin/env bash
# Checks the plug-in artefacts: the VST3 module exports its entry points; Debian's lilv tools find the LV2 plug-in,
# read its ports (stereo audio in and out, MIDI in on the control input, no MIDI out), its maker and its one
# program "Default"; lv2_validate finds no error beyond those of the framework's own description generator; and the
# standalone application's JACK client is named "Kovo".
# Usage: plugin-bundles.sh VST3_MODULE LV2_BUNDLE_FOLDER LV2_URI STANDALONE_EXECUTABLE WORK_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/smoke-lib.sh"

[ $# -eq 5 ] || fail "usage: $0 VST3_MODULE LV2_BUNDLE_FOLDER LV2_URI STANDALONE_EXECUTABLE WORK_FOLDER"
vst3="$1"
bundle="$2"
uri="$3"
standalone="$4"
work="$5"
require_tools nm lv2ls lv2info lv2_validate sord_validate awk

[ -f "$vst3" ] || fail "no VST3 module at $vst3"
case "$vst3" in */Kovo.vst3/Contents/x86_64-linux/Kovo.so) ;; *) fail "unexpected VST3 layout: $vst3" ;; esac
exports=$(nm -D --defined-only "$vst3")
for symbol in GetPluginFactory ModuleEntry ModuleExit; do
    grep -qw "$symbol" <<<"$exports" || fail "the VST3 module does not export $symbol"
done

for file in manifest.ttl dsp.ttl libKovo.so; do
    [ -f "$bundle/$file" ] || fail "the LV2 bundle has no $file"
done
export LV2_PATH
LV2_PATH="$(dirname "$bundle")"
lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"

info=$(lv2info "$uri")
grep -q 'Name: *Kovo$' <<<"$info" || fail "lv2info does not name the plug-in Kovo"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out; do
    grep -q "Symbol: *$symbol\$" <<<"$info" || fail "lv2info lists no port '$symbol'"
done
audio_inputs=$(awk '/Port [0-9]+:/{a=0;i=0} /lv2core#AudioPort/{a=1} /lv2core#InputPort/{i=1} /Symbol:/{if(a&&i)n++} END{print n+0}' <<<"$info")
audio_outputs=$(awk '/Port [0-9]+:/{a=0;o=0} /lv2core#AudioPort/{a=1} /lv2core#OutputPort/{o=1} /Symbol:/{if(a&&o)n++} END{print n+0}' <<<"$info")
[ "$audio_inputs" -eq 2 ] && [ "$audio_outputs" -eq 2 ] || fail "expected 2 audio inputs and 2 outputs, got $audio_inputs and $audio_outputs"

# MIDI: the control input takes MIDI events, the control output does not carry them.
port_block() { awk -v sym="\"$1\"" 'BEGIN{RS="\\] , \\["} index($0, "lv2:symbol " sym " ;")' "$bundle/dsp.ttl"; }
grep -q 'midi:MidiEvent' <<<"$(port_block in)" || fail "the LV2 input port does not take MIDI"
if grep -q 'midi:MidiEvent' <<<"$(port_block out)"; then fail "the LV2 output port carries MIDI"; fi

parameters=$(grep -c 'a lv2:Parameter' "$bundle/dsp.ttl")
[ "$parameters" -eq 47 ] || fail "the LV2 description declares $parameters parameters, not 47"

# The maker and the program, as hosts list them.
for line in 'Author: *Kovo$' 'Author Email: *mailto:kovo@kovo.invalid$' 'Author Homepage: *https://kovo.invalid$'; do
    grep -q "$line" <<<"$info" || fail "lv2info shows no '$line'"
done
presets=$(awk '/^\tPresets:/{p=1; next} p && /^\t[A-Z]/{p=0} p && NF{sub(/^[ \t]+/, ""); print}' <<<"$info")
[ "$presets" = Default ] || fail "the plug-in's programs are '$presets', not one named Default"

# The framework's generator writes these into every description it makes; anything else is an error of ours. The
# maker and release are told of the plug-in, which the generator does not declare a doap:Project; its UI lists the
# no-resize hint and the options interface as features; its programs' state uses a property it never defines.
validation=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
errors=$(sed -n 's/^error: //p' <<<"$validation" | sort)
expected=$(sort <<EOF_ERRORS
Subject not in domain <http://usefulinc.com/ns/doap#Project>
Subject not in domain <http://usefulinc.com/ns/doap#Project>
Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>
Object not in range <http://lv2plug.in/ns/lv2core#Feature>
Use of undefined property
Property <$uri:Program> has no label
EOF_ERRORS
)
if [ "$errors" != "$expected" ]; then
    echo "$validation" >&2
    fail "lv2_validate reports errors beyond the framework's own"
fi

bash "$(dirname "${BASH_SOURCE[0]}")/standalone-jack-client.sh" "$standalone" "$work/jack-client"
echo "VST3 module and LV2 bundle are complete; lilv reads $uri and its maker; the JACK client is Kovo"
