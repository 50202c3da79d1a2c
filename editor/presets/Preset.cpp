/*
 * Builds a slot's default contents, with the number in the name one above the zero-based slot:
 * slot 9 is "Preset 10".
 */
#include "Preset.h"

#include <algorithm>

juce::String defaultPresetName(int slot)
{
    return juce::String::formatted("Preset %02d", std::max(slot + 1, 1));
}

Preset makeDefaultPreset(int slot)
{
    Preset preset;
    preset.name = defaultPresetName(slot);
    preset.loops.emplace_back();
    return preset;
}
