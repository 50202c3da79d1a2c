/*
 * Keeps one region per voice, holding the sample pointers, the loop window and the recorded range,
 * and passes it whole through that voice's sequence lock. A setter reads a copy, checks the
 * request against it, changes the copy and writes it back, so a refused call changes nothing.
 * attachBuffer has to come first, since the other calls answer with an error until it has. Ranges
 * are half-open: the end frame is not part of them.
 */
#include "LoopRegionStore.h"

#include "realtime/SharedSamples.h"

#include <algorithm>

namespace kovo
{
namespace
{
// Needs from <= to <= capacity, as nothing is checked here.
void zeroFrames(const LoopRegion& region, std::uint32_t from, std::uint32_t to) noexcept
{
    realtime::fillSharedSamples(region.bufferLeft + from, region.bufferLeft + to, 0.0);
    realtime::fillSharedSamples(region.bufferRight + from, region.bufferRight + to, 0.0);
}
} // namespace

LoopRegionStore::LoopRegionStore(std::uint32_t voiceCount, CommandQueue* queue)
    : count(voiceCount), regions(std::make_unique<realtime::SequenceLock<LoopRegion>[]>(voiceCount)),
      commandQueue(queue)
{
}

// The region is filled in even when the voice has no buffer, so callers must look at the status
// before using it.
Status LoopRegionStore::readAttached(std::uint32_t voiceIndex, LoopRegion& region) const noexcept
{
    if (!isVoice(voiceIndex))
        return Status::invalid_voice_id;
    region = regions[voiceIndex].read();
    return region.attached ? Status::ok : Status::invalid_state;
}

Status LoopRegionStore::readWindowChange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end,
                                         LoopRegion& region) const noexcept
{
    if (const auto status = readAttached(voiceIndex, region); status != Status::ok)
        return status;
    // An empty window is refused: with a capacity of 1000, 0 to 1000 passes, while 500 to 500 and
    // 0 to 1001 do not.
    return start < end && end <= region.capacity ? Status::ok : Status::invalid_argument;
}

Status LoopRegionStore::attachBuffer(std::uint32_t voiceIndex, double* bufferLeft, double* bufferRight,
                                     std::uint32_t capacity) noexcept
{
    if (!isVoice(voiceIndex))
        return Status::invalid_voice_id;
    if (bufferLeft == nullptr || bufferRight == nullptr)
        return Status::null_pointer;
    if (capacity == 0)
        return Status::invalid_argument;
    // Building a fresh region drops the window and recorded range of an earlier buffer. Only the
    // pointers are stored, so both buffers must stay alive, with at least capacity samples each,
    // for as long as the region is in use.
    LoopRegion region;
    region.bufferLeft = bufferLeft;
    region.bufferRight = bufferRight;
    region.capacity = capacity;
    region.windowEnd = capacity;
    region.recordedEnd = capacity;
    region.attached = true;
    regions[voiceIndex].write(region);
    return Status::ok;
}

// Moves the window alone; unlike applyLoopWindow it leaves the samples and the recorded range as
// they are.
Status LoopRegionStore::setLoopFrames(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    LoopRegion region;
    if (const auto status = readWindowChange(voiceIndex, start, end, region); status != Status::ok)
        return status;
    region.windowStart = start;
    region.windowEnd = end;
    regions[voiceIndex].write(region);
    return Status::ok;
}

Status LoopRegionStore::applyLoopWindow(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    LoopRegion region;
    if (const auto status = readWindowChange(voiceIndex, start, end, region); status != Status::ok)
        return status;

    if (start < region.windowStart)
    {
        // Frames in the old window or the recorded range keep their sound. With a window from 50,
        // a recording from 100 and a new start of 20, covered is 50 and only frames 20 to 49 are
        // silenced.
        const auto covered = std::min(region.windowStart, region.recordedStart);
        if (start < covered)
            zeroFrames(region, start, covered);
    }
    if (region.windowEnd < end)
    {
        // The same at the other end, including any gap: if window and recording both end at 100
        // and the new window is 500 to 600, frames 100 to 599 are silenced, as the recorded range
        // below grows across them.
        const auto covered = std::max(region.windowEnd, region.recordedEnd);
        if (covered < end)
            zeroFrames(region, covered, end);
    }
    // The region is written only after the silence, so the new window is not announced ahead of
    // its cleared frames.
    region.windowStart = start;
    region.windowEnd = end;
    region.recordedStart = std::min(region.recordedStart, start);
    region.recordedEnd = std::max(region.recordedEnd, end);
    regions[voiceIndex].write(region);
    return Status::ok;
}

Status LoopRegionStore::setRecordedRange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept
{
    LoopRegion region;
    if (const auto status = readAttached(voiceIndex, region); status != Status::ok)
        return status;
    // Unlike a window, a recorded range may be empty, with start equal to end.
    if (end < start || end > region.capacity)
        return Status::invalid_argument;
    if (region.recordedStart == start && region.recordedEnd == end)
        return Status::ok;
    region.recordedStart = start;
    region.recordedEnd = end;
    regions[voiceIndex].write(region);
    return Status::ok;
}

LoopFramesResult LoopRegionStore::getLoopFrames(std::uint32_t voiceIndex) const noexcept
{
    if (!isVoice(voiceIndex))
        return {Status::invalid_voice_id, 0, 0};
    const auto region = regions[voiceIndex].read();
    // A voice without a buffer is reported as an invalid id here, not as the invalid_state that
    // readAttached gives.
    if (!region.attached)
        return {Status::invalid_voice_id, 0, 0};
    return {Status::ok, region.windowStart, region.windowEnd};
}

Status LoopRegionStore::holdsSound(std::uint32_t voiceIndex, bool& sound) const noexcept
{
    sound = false;
    LoopRegion region;
    if (const auto status = readAttached(voiceIndex, region); status != Status::ok)
        return status;
    // Searches the whole tape, not just the window, and stops at the first non-zero sample on
    // either side.
    for (std::uint32_t i = 0; i < region.capacity && !sound; ++i)
        sound = realtime::loadSharedSample(region.bufferLeft + i) != 0.0 ||
                realtime::loadSharedSample(region.bufferRight + i) != 0.0;
    return Status::ok;
}

LoopSnapshot LoopRegionStore::snapshot(std::uint32_t voiceIndex) const
{
    LoopSnapshot result;
    if (!isVoice(voiceIndex))
    {
        result.status = Status::invalid_voice_id;
        return result;
    }
    const auto region = regions[voiceIndex].read();
    if (!region.attached)
    {
        result.status = Status::invalid_voice_id;
        return result;
    }
    // Inconsistent bounds are refused before the vectors are allocated and copied.
    if (region.recordedEnd < region.recordedStart || region.recordedEnd > region.capacity ||
        region.windowStart >= region.windowEnd || region.windowEnd > region.capacity)
    {
        result.status = Status::invalid_state;
        return result;
    }
    // The audio thread may be recording into the buffer meanwhile: the copy reads each sample atomically.
    result.left.resize(region.capacity);
    result.right.resize(region.capacity);
    realtime::copySharedSamples(region.bufferLeft, region.capacity, result.left.data());
    realtime::copySharedSamples(region.bufferRight, region.capacity, result.right.data());
    // The whole tape is copied from frame 0, so the window and recorded positions index the copied
    // samples directly.
    result.firstFrame = 0;
    result.frames = region.capacity;
    result.windowStart = region.windowStart;
    result.windowEnd = region.windowEnd;
    result.recordedStart = region.recordedStart;
    result.recordedEnd = region.recordedEnd;
    return result;
}
} // namespace kovo
