#pragma once

#include "VoiceHandle.h"

#include <optional>

#include <cstddef>

// The grid holds at most this many range commands between two blocks.
constexpr std::size_t kGridRangeCommandCapacity = 256;

// One range command from the grid for one loop: values to set and oscillator ranges to switch on or off.
struct GridLfoRange
{
    bool on = false;
    double min = 0.0;
    double max = 0.0;
};

struct GridRangeCommand
{
    kovo::VoiceHandle loop = kovo::VoiceHandle::none();
    std::optional<double> pan;
    std::optional<double> volumeDb;
    std::optional<double> playbackRate;
    std::optional<GridLfoRange> panLfo;
    std::optional<GridLfoRange> volumeLfo;
    std::optional<GridLfoRange> rateLfo;
};
