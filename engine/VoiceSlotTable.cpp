/*
 * Hands out voice slots and turns away handles whose slot has been released since. Allocation
 * takes the first free slot and packs its index with the slot's current generation; release frees
 * the slot and moves the generation on, so older handles stop matching. The position calls go
 * through the same validity check before they touch a slot's published position.
 */
#include "VoiceSlotTable.h"

#include <cmath>

namespace kovo
{
VoiceSlotTable::VoiceSlotTable(std::uint32_t maxVoices) : slots(maxVoices) {}

bool VoiceSlotTable::isValid(VoiceHandle handle) const noexcept
{
    const auto index = handle.slotIndex();
    // The range check must come before the slot is read, since a handle can be built from any raw
    // 64-bit value.
    if (index == VoiceHandle::kNoSlot || handle.generation() == 0 || index >= slots.size())
        return false;
    const auto& slot = slots[index];
    // A free slot already holds the generation its next user will get, so a matching generation
    // alone does not prove the voice is live.
    return slot.active && slot.generation == handle.generation();
}

HandleResult VoiceSlotTable::allocate() noexcept
{
    if (activeCount >= slots.size())
        return {Status::capacity_exceeded, VoiceHandle::none()};
    for (std::uint32_t index = 0; index < slots.size(); ++index)
    {
        auto& slot = slots[index];
        if (slot.active)
            continue;
        slot.active = true;
        slot.position.reset();
        ++activeCount;
        return {Status::ok, VoiceHandle::make(index, slot.generation)};
    }
    return {Status::capacity_exceeded, VoiceHandle::none()};
}

Status VoiceSlotTable::release(VoiceHandle handle) noexcept
{
    if (!isValid(handle))
        return Status::invalid_voice_id;
    auto& slot = slots[handle.slotIndex()];
    slot.active = false;
    slot.position.reset();
    // The wrap goes from 0xFFFFFFFF to 1 because generation 0 marks an invalid handle.
    slot.generation = slot.generation == 0xFFFFFFFFu ? 1u : slot.generation + 1u;
    --activeCount;
    return Status::ok;
}

HandleResult VoiceSlotTable::handleForIndex(std::uint32_t slotIndex) const noexcept
{
    if (slotIndex == VoiceHandle::kNoSlot || slotIndex >= slots.size() || !slots[slotIndex].active)
        return {Status::invalid_voice_id, VoiceHandle::none()};
    return {Status::ok, VoiceHandle::make(slotIndex, slots[slotIndex].generation)};
}

Status VoiceSlotTable::publishPosition(VoiceHandle handle, double positionSeconds, std::uint64_t sampleTime) noexcept
{
    if (!isValid(handle))
        return Status::invalid_voice_id;
    // A NaN or an infinity is refused and the last published position stays in place.
    if (!std::isfinite(positionSeconds))
        return Status::invalid_argument;
    slots[handle.slotIndex()].position.write(positionSeconds, sampleTime);
    return Status::ok;
}

PositionResult VoiceSlotTable::readPosition(VoiceHandle handle) const noexcept
{
    if (!isValid(handle))
        return {Status::invalid_voice_id, 0.0, 0};
    const auto reading = slots[handle.slotIndex()].position.read();
    return {Status::ok, reading.positionSeconds, reading.sampleTime};
}

void VoiceSlotTable::setGenerationForTesting(std::uint32_t slotIndex, std::uint32_t generation) noexcept
{
    if (slotIndex < slots.size() && generation != 0)
        slots[slotIndex].generation = generation;
}
} // namespace kovo
