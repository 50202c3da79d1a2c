#pragma once

#include "ParameterStepRules.h"

#include <juce_core/juce_core.h>

#include <optional>

// Reading back what the user typed into the value editor: a number followed only by spaces, letters, "%", "/" or
// "_" (so "12 dB", "50%" and "3s" read as 12, 50 and 3), converted into the kind's own unit. Pure; message thread.

// The number at the start of the trimmed text (with allowX a leading "x" is dropped first); nothing when there is
// none, it is not finite, or something other than a unit follows it.
std::optional<double> parseNumberText(const juce::String& text, bool allowX = false);

// The value a typed text stands for, in the kind's unit; nothing when the text does not read as one. valueAtStart
// is the value when typing began: a Loop Length that was at most 2 s was shown, and is typed, in milliseconds.
std::optional<double> parseEditedValue(int kind, const juce::String& text, double valueAtStart,
                                       const FooterQuantize& quantize);
