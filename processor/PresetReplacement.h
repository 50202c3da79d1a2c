#pragma once

#include "ControlRecords.h"

#include <cstdint>

// One loop of a preset as the presets code hands it to the processor: the buffer the loop asks for and every
// control value of the loop, its window included. No audio and no oscillators.
struct PresetLoopSettings
{
    double allocationSeconds = 60.0;
    LoopControlValues settings;
};

// The longest buffer a preset may ask for. A presets file is outside input; without a bound a damaged one could
// ask for many gigabytes per loop.
constexpr double kMaxPresetAllocationSeconds = 3600.0;

// The buffer one preset entry asks for at a rate: at least one frame, counted half away from zero. An entry whose
// seconds are NaN or above the bound is out of range and asks for nothing.
struct PresetAllocation
{
    double clampedSeconds = 0.0;
    std::int64_t requestedFrames = 0;
    std::uint32_t requiredFrames = 0;
    bool inRange = false;
};

PresetAllocation presetAllocation(double allocationSeconds, double rate) noexcept;
