#pragma once

#include "ControlRecords.h"
#include "GlobalSettings.h"

#include <juce_core/juce_core.h>

// The editor's JSON form of control values, shared by the presets file (snake-case keys) and the session archive's
// documents (camel-case keys): one table of keys per record, in document order, with the read rule of each key.
// Message thread.

enum class KeyStyle
{
    // "volume_db", "loop_input_percent_by_loop_number", ...: the presets file.
    preset,
    // "volumeDb", "loopInputPercentByLoopNumber", ...: the session archive.
    session,
};

// Writes every value but the sixteen input percentages, in document order, from "pan" to the DAW-sync switch:
// whole-number fields as integers, the switch as a boolean, every other value as a floating-point number.
void writeLoopValues(juce::DynamicObject& object, const LoopControlValues& values, KeyStyle style);
// The sixteen input percentages as an array of floating-point numbers.
juce::var inputPercentagesToVar(const LoopControlValues& values);
juce::Identifier inputPercentagesKey(KeyStyle style);

// Reads every key that object holds with the right type over values, each missing or mistyped key leaving its
// value: numbers taken as they are, except the keep-filter cutoff (20..20000 Hz, or 0 for off), the whole-number
// modes (truncated toward zero, then clamped: tape stop 0..3, MIDI channel 0..17, note and record mode 0..1) and
// the live input (0..100 %); the DAW-sync switch only from a boolean; of the input percentages, the first sixteen
// elements that are numbers, each clamped to 0..100. Nothing happens when object is not an object.
void readLoopValues(const juce::var& object, LoopControlValues& values, KeyStyle style);

// The global levels and the eight reverb values, which both documents write in this order and read as plain
// numbers without a clamp, each missing or mistyped key leaving its value.
void writeLevelAndReverbValues(juce::DynamicObject& object, const GlobalSettings& values, KeyStyle style);
void readLevelAndReverbValues(const juce::var& object, GlobalSettings& values, KeyStyle style);
