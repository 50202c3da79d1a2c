#pragma once

#include "CachedGlobals.h"
#include "PresetReplacement.h"

#include <juce_core/juce_core.h>

#include <vector>

constexpr int kPresetSlotCount = 16;

// One of the sixteen preset slots: its name, the global settings it applies and the loops it creates. The global
// block uses the editor's own defaults (CachedGlobals); the footer's Global LFO switch is not part of a preset.
struct Preset
{
    juce::String name;
    CachedGlobals globals;
    std::vector<PresetLoopSettings> loops;
};

// "Preset %02d" with max(slot + 1, 1): slot 0 is "Preset 01", a negative slot too.
juce::String defaultPresetName(int slot);
// A slot as the editor holds it before anything is loaded: the default name, the default global block and exactly
// one default loop.
Preset makeDefaultPreset(int slot);
