#pragma once

#include <cstdint>

namespace kovo
{
// A loop's voice: slot index in the low 32 bits, the slot's generation in the high 32 bits.
// A generation is never 0, so the all-zero handle is invalid, and so is any handle whose index is all ones.
struct VoiceHandle
{
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    std::uint64_t value = 0;

    constexpr VoiceHandle() = default;
    constexpr explicit VoiceHandle(std::uint64_t raw) : value(raw) {}

    static constexpr VoiceHandle make(std::uint32_t slotIndex, std::uint32_t generation)
    {
        return VoiceHandle((static_cast<std::uint64_t>(generation) << 32) | slotIndex);
    }

    // What a failing operation answers in place of a handle: 0x00000000FFFFFFFF.
    static constexpr VoiceHandle none() { return make(kNoSlot, 0); }

    constexpr std::uint32_t slotIndex() const { return static_cast<std::uint32_t>(value & 0xFFFFFFFFu); }
    constexpr std::uint32_t generation() const { return static_cast<std::uint32_t>(value >> 32); }

    // Only says the handle is well formed; whether it is live is the slot table's answer.
    constexpr bool isWellFormed() const { return slotIndex() != kNoSlot && generation() != 0; }

    friend constexpr bool operator==(VoiceHandle a, VoiceHandle b) { return a.value == b.value; }
    friend constexpr bool operator!=(VoiceHandle a, VoiceHandle b) { return a.value != b.value; }
};
} // namespace kovo
