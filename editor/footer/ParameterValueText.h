#pragma once

#include "ParameterStepRules.h"

#include <juce_core/juce_core.h>

#include <optional>

// The footer's texts: each kind's display name, its value as the footer shows it, and its value as the value
// editor offers it for typing. Pure functions of the value and the few editor settings they read; message thread.

// Loop lengths up to this many seconds are shown, and typed, in milliseconds.
constexpr double kLoopLengthInMillisecondsUpTo = 2.000000001;

// What the value texts read besides the value: the length quantiser (Loop Length and Reset Every in beats, the
// Quantize Resolution name) and the name of the selected preset slot.
struct ValueTextContext
{
    FooterQuantize quantize;
    juce::String presetName;
};

// The kind's name; an input slot is named after the loop it stands for in the footer's loop ("Input Loop 7"), or
// after its own number 1..15 when there is none.
juce::String parameterDisplayName(int kind, std::optional<int> inputSourceLoopNumber = std::nullopt);
juce::String parameterValueText(int kind, double value, const ValueTextContext& context);

juce::String rateText(double rate);
juce::String midiChannelText(int mode);
juce::String noteModeText(int mode);
juce::String recordModeText(int mode);
juce::String tapeStopModeText(int mode);

// The text put into the value editor when typing begins (parseEditedValue reads it back).
juce::String editableValueText(int kind, double value, const FooterQuantize& quantize);
// value with decimals places (0..6), trailing zeros and a trailing point removed; "-0" becomes "0".
juce::String formatTrimmedNumber(double value, int decimals);
