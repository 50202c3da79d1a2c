#pragma once

#include "CachedGlobals.h"
#include "PresetReplacement.h"

#include <juce_core/juce_core.h>

#include <vector>

// One of the sixteen preset slots: its name, the global settings it applies and the loops it creates.
struct Preset
{
    juce::String name;
    CachedGlobals globals;
    std::vector<PresetLoopSettings> loops;
};
