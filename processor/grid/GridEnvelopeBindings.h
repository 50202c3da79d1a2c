#pragma once

#include "LoopHelpers.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

// Which grid key last started each note of each loop, so that the LED frame lights the key whose note sounds,
// release tail included.
//
// A binding's key is the loop (in voiceHandleKey form) and the note. The table has one word per voice slot and
// note: the slot's generation in the high half (0 when unbound) and the key's x and y below, each binding stored
// and read with one atomic operation. So a press on the audio thread publishes its binding without copying a map,
// and the LED renderer on the grid worker reads any binding at any time; a handle whose generation moved on finds
// nothing. Writers: the audio thread, or a thread that keeps the audio callback out.
class GridEnvelopeBindings
{
public:
    // One row of notes per engine voice slot; loops in slots beyond are not bound.
    static constexpr std::size_t kSlots = 16;
    static constexpr std::size_t kNotes = 128;

    struct Key
    {
        int x = 0;
        int y = 0;
    };

    void bind(kovo::VoiceHandle loop, std::uint8_t note, int x, int y) noexcept;
    std::optional<Key> find(kovo::VoiceHandle loop, std::uint8_t note) const noexcept;
    void clear() noexcept;
    // Erases every binding of the loop whose map key (voiceHandleKey) is given.
    void removeForLoopKey(std::uint64_t loopKey) noexcept;
    bool empty() const noexcept;

private:
    static std::size_t indexOf(std::uint32_t slot, std::uint8_t note) noexcept
    {
        return slot * kNotes + (note & 0x7Fu);
    }

    std::array<std::atomic<std::uint64_t>, kSlots * kNotes> words{};
};
