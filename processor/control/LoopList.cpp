/*
 * Keeps the loops ordered by loop number, sorting again after each addition or removal. Sorting
 * moves entries about, so a pointer answered by find must not be kept across add, remove or
 * takeAll. The listings hold raw pointers to the entries' samples and depend on those buffers
 * staying alive.
 */
#include "LoopList.h"

#include <algorithm>

bool loopEntryLess(const LoopEntry& a, const LoopEntry& b) noexcept
{
    if (a.loopNumber != b.loopNumber)
        return a.loopNumber < b.loopNumber;
    // Slot indexes settle equal loop numbers, since std::sort does not preserve their order: slots
    // 5 and 1 with the same number list as 1, 5.
    return a.handle.slotIndex() < b.handle.slotIndex();
}

LoopEntry* LoopList::find(kovo::VoiceHandle handle) noexcept
{
    for (auto& entry : entries)
        if (sameVoiceHandle(entry.handle, handle))
            return &entry;
    return nullptr;
}

const LoopEntry* LoopList::find(kovo::VoiceHandle handle) const noexcept
{
    return const_cast<LoopList*>(this)->find(handle);
}

void LoopList::add(LoopEntry entry)
{
    entries.push_back(std::move(entry));
    sort();
}

std::optional<LoopEntry> LoopList::remove(kovo::VoiceHandle handle)
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [handle](const LoopEntry& entry) { return sameVoiceHandle(entry.handle, handle); });
    if (it == entries.end())
        return std::nullopt;
    // Moved out before the erase, so the caller receives the loop's contents and decides when they
    // are freed.
    std::optional<LoopEntry> removed(std::move(*it));
    entries.erase(it);
    sort();
    return removed;
}

LoopList::Entries LoopList::takeAll()
{
    Entries all;
    // The swap empties the list and hands over the entries without copying them.
    all.swap(entries);
    return all;
}

void LoopList::sort()
{
    std::sort(entries.begin(), entries.end(), loopEntryLess);
}

std::vector<LoopListing> LoopList::listings() const
{
    std::vector<LoopListing> items;
    items.reserve(entries.size());
    for (const auto& entry : entries)
        items.push_back({entry.handle, entry.loopNumber, loopFramesOf(entry), entry.left.data(), entry.right.data()});
    return items;
}

std::vector<kovo::VoiceHandle> LoopList::handles() const
{
    std::vector<kovo::VoiceHandle> items;
    items.reserve(entries.size());
    for (const auto& entry : entries)
        items.push_back(entry.handle);
    return items;
}
