#pragma once

#include "GridTypes.h"

#include <juce_core/juce_core.h>

// The grid controller's diagnostic lines, written only while KOVO_DEBUG_MONOME_PATTERN is on. Callers build their
// texts only after isGridPatternLogOn() answered true.
bool isGridPatternLogOn() noexcept;
// Writes "[MONOME_PATTERN] " and the text through the framework's logger.
void logMonomePattern(const juce::String& text);
// A time, duration or normalised value with six decimal places.
juce::String gridLogNumber(double value);
// "note_on note=<n>", "note_off note=<n>", "slice_cut a=<a> b=<b>", "slice_set_span a=<a> b=<b>" or
// "unknown a=<a> b=<b>".
juce::String describeGridPatternEvent(const GridPatternEvent& event);
