#include "LoopRegionStore.h"

namespace kovo
{
LoopRegionStore::LoopRegionStore(std::uint32_t voiceCount, CommandQueue* queue)
    : regions(voiceCount), commandQueue(queue)
{
}

Status LoopRegionStore::attachBuffer(std::uint32_t voiceIndex, double* bufferLeft, double* bufferRight,
                                     std::uint32_t capacity) noexcept
{
    if (voiceIndex >= regions.size())
        return Status::invalid_voice_id;
    if (bufferLeft == nullptr || bufferRight == nullptr)
        return Status::null_pointer;
    auto& region = regions[voiceIndex];
    region = LoopRegion{};
    region.bufferLeft = bufferLeft;
    region.bufferRight = bufferRight;
    region.capacity = capacity;
    region.attached = true;
    return Status::ok;
}

Status LoopRegionStore::setLoopFrames(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    if (voiceIndex >= regions.size())
        return Status::invalid_voice_id;
    auto& region = regions[voiceIndex];
    if (start >= end || end > region.capacity)
        return Status::invalid_argument;
    region.windowStart = start;
    region.windowEnd = end;
    return Status::ok;
}

Status LoopRegionStore::applyLoopWindow(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    return setLoopFrames(voiceIndex, start, end);
}

Status LoopRegionStore::setRecordedRange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    if (voiceIndex >= regions.size())
        return Status::invalid_voice_id;
    auto& region = regions[voiceIndex];
    if (start > end || end > region.capacity)
        return Status::invalid_argument;
    region.recordedStart = start;
    region.recordedEnd = end;
    return Status::ok;
}

LoopFramesResult LoopRegionStore::getLoopFrames(std::uint32_t voiceIndex) const noexcept
{
    if (voiceIndex >= regions.size())
        return {Status::invalid_voice_id, 0, 0};
    return {Status::ok, regions[voiceIndex].windowStart, regions[voiceIndex].windowEnd};
}
} // namespace kovo
