#pragma once

#include "GridTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The notes held down on the grid: the held-note key (tile << 8 | note) to the loop that got the note-on. A fixed
// table, so the audio thread inserts and erases without allocating; searched over the held entries only. Not
// thread-safe: the audio thread, or a thread that keeps the audio callback out.
class GridHeldNotes
{
public:
    static constexpr std::size_t kCapacity = kGridHeldNoteCapacity;

    // Replaces the key's loop or adds it; false (and nothing stored) when the table is full.
    bool assign(std::uint64_t key, kovo::VoiceHandle loop) noexcept;
    std::optional<kovo::VoiceHandle> find(std::uint64_t key) const noexcept;
    bool erase(std::uint64_t key) noexcept;

    // Calls release(key, loop) for every entry that drop(key, loop) selects and erases it.
    template <typename Drop, typename Release> void eraseIf(Drop&& drop, Release&& release) noexcept
    {
        for (std::size_t i = 0; i < count;)
        {
            if (drop(entries[i].key, entries[i].loop))
            {
                const auto entry = entries[i];
                entries[i] = entries[--count];
                release(entry.key, entry.loop);
            }
            else
                ++i;
        }
    }

    void clear() noexcept { count = 0; }
    bool empty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }

private:
    struct Entry
    {
        std::uint64_t key = 0;
        kovo::VoiceHandle loop = kovo::VoiceHandle::none();
    };
    std::array<Entry, kCapacity> entries{};
    std::size_t count = 0;
};
