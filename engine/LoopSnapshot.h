#pragma once

#include "Status.h"

#include <cstdint>
#include <vector>

namespace kovo
{
// A copy of one loop's whole stereo buffer with its window and recorded range, taken off the audio
// thread for export. Frame numbers are absolute buffer positions; the copy always starts at frame 0.
struct LoopSnapshot
{
    Status status = Status::ok;
    std::vector<double> left;
    std::vector<double> right;
    std::uint32_t firstFrame = 0;
    std::uint32_t frames = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
};
} // namespace kovo
