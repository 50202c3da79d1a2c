#pragma once

#include "PublishedPosition.h"
#include "Status.h"
#include "VoiceHandle.h"

#include <cstdint>
#include <vector>

namespace kovo
{
struct HandleResult
{
    Status status = Status::ok;
    VoiceHandle handle = VoiceHandle::none();
};

struct PositionResult
{
    Status status = Status::ok;
    double positionSeconds = 0.0;
    std::uint64_t sampleTime = 0;
};

struct VoiceSlot
{
    bool active = false;
    std::uint32_t generation = 1;
    PublishedPosition position;
};

// The fixed table of voice slots: hands out handles, refuses stale ones and carries each slot's
// published play position. Built once per engine preparation; never resized.
// allocate/release run only inside the engine's structural operations (never during a block);
// isValid, handleForIndex and readPosition may be called from any thread.
class VoiceSlotTable
{
public:
    explicit VoiceSlotTable(std::uint32_t maxVoices);

    HandleResult allocate() noexcept;
    Status release(VoiceHandle handle) noexcept;
    bool isValid(VoiceHandle handle) const noexcept;
    HandleResult handleForIndex(std::uint32_t slotIndex) const noexcept;

    Status publishPosition(VoiceHandle handle, double positionSeconds, std::uint64_t sampleTime) noexcept;
    PositionResult readPosition(VoiceHandle handle) const noexcept;

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(slots.size()); }
    std::uint32_t getActiveCount() const noexcept { return activeCount; }

    // For tests that must reach a generation wrap without 2^32 releases.
    void setGenerationForTesting(std::uint32_t slotIndex, std::uint32_t generation) noexcept;

private:
    std::vector<VoiceSlot> slots;
    std::uint32_t activeCount = 0;
};
} // namespace kovo
