#pragma once

#include "LoopSnapshot.h"
#include "Status.h"
#include "realtime/SequenceLock.h"

#include <cstdint>
#include <memory>

namespace kovo
{
class CommandQueue;

// One loop's buffer, loop window [windowStart, windowEnd) and recorded range [recordedStart, recordedEnd),
// in frames. The store keeps windowStart < windowEnd <= capacity and recordedStart <= recordedEnd <= capacity.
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

// The engine's per-loop record of the buffer it plays, the loop window and the recorded range.
//
// Threads: attachBuffer, setLoopFrames and load-time setRecordedRange run inside structural loop
// operations (never during a block). applyLoopWindow and the per-block setRecordedRange run on the audio
// thread. getLoopFrames and snapshot may run on any thread: each region sits behind a sequence lock, so
// a reader never sees a window or range half changed. Only one thread writes a region at a time.
class LoopRegionStore
{
public:
    LoopRegionStore(std::uint32_t voiceCount, CommandQueue* queue);

    Status attachBuffer(std::uint32_t voiceIndex, double* bufferLeft, double* bufferRight,
                        std::uint32_t capacity) noexcept;

    // Sets the window directly, as at creation and load.
    Status setLoopFrames(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;

    // The queued window change: frames the window grows over that lie outside both the old window and the
    // recorded range are zeroed, so stale audio never becomes audible; the recorded range then covers the
    // window. Allocates nothing; growing to the whole buffer zeroes it in place.
    Status applyLoopWindow(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;

    // An empty range is allowed.
    Status setRecordedRange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end) noexcept;

    LoopFramesResult getLoopFrames(std::uint32_t voiceIndex) const noexcept;

    // Copies the whole buffer on the calling thread (it allocates). A recording loop may give a copy that
    // mixes two blocks.
    LoopSnapshot snapshot(std::uint32_t voiceIndex) const;

    // Whether any sample of the buffer (inside the window or not) is other than silence. Reads in place, on any
    // thread, without allocating; stops at the first sound.
    Status holdsSound(std::uint32_t voiceIndex, bool& sound) const noexcept;

private:
    bool isVoice(std::uint32_t index) const noexcept { return index < count; }
    Status readAttached(std::uint32_t voiceIndex, LoopRegion& region) const noexcept;
    Status readWindowChange(std::uint32_t voiceIndex, std::uint32_t start, std::uint32_t end,
                            LoopRegion& region) const noexcept;

    std::uint32_t count = 0;
    std::unique_ptr<realtime::SequenceLock<LoopRegion>[]> regions;
    CommandQueue* commandQueue = nullptr;
};
} // namespace kovo
