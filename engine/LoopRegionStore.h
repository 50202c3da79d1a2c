#pragma once

#include "Status.h"

#include <cstdint>
#include <vector>

namespace kovo
{
class CommandQueue;

struct LoopRegion
{
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
    bool attached = false;
};

struct LoopFramesResult
{
    Status status = Status::ok;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The engine's per-loop record of the buffer it plays, the loop window and the recorded range, in frames.
class LoopRegionStore
{
public:
    LoopRegionStore(std::uint32_t voiceCount, CommandQueue* queue);

    Status attachBuffer(std::uint32_t voiceIndex, double* bufferLeft, double* bufferRight,
                        std::uint32_t capacity) noexcept;
    Status setLoopFrames(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;
    Status applyLoopWindow(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;
    Status setRecordedRange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;
    LoopFramesResult getLoopFrames(std::uint32_t voiceIndex) const noexcept;

private:
    std::vector<LoopRegion> regions;
    CommandQueue* commandQueue = nullptr;
};
} // namespace kovo
