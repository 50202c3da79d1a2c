/*
 * Keeps the held entries packed in the first count slots, so searches stop at count and entries
 * beyond it are stale.
 */
#include "GridHeldNotes.h"

bool GridHeldNotes::assign(std::uint64_t key, kovo::VoiceHandle loop) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (entries[i].key == key)
        {
            entries[i].loop = loop;
            return true;
        }
    // Checked after the search, so a full table still accepts a new loop for a known key.
    if (count == kCapacity)
        return false;
    entries[count++] = {key, loop};
    return true;
}

std::optional<kovo::VoiceHandle> GridHeldNotes::find(std::uint64_t key) const noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (entries[i].key == key)
            return entries[i].loop;
    return std::nullopt;
}

bool GridHeldNotes::erase(std::uint64_t key) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (entries[i].key == key)
        {
            // The last entry fills the gap; entry order is not kept.
            entries[i] = entries[--count];
            return true;
        }
    return false;
}
