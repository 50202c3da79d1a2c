#pragma once

#include "LoopHelpers.h"
#include "VoiceHandle.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

constexpr unsigned kFirstLoopNumber = 1;
constexpr unsigned kLastLoopNumber = 16;
// A loop has fifteen input slots: the other loops, counted in list order.
constexpr unsigned kInputSlotCount = 15;

// One loop of the processor. The engine voice plays and records in place in left and right, so the vectors are
// never resized while the voice lives; moving an entry moves the vector objects, not their samples.
struct LoopEntry
{
    kovo::VoiceHandle handle = kovo::VoiceHandle::none();
    std::uint8_t loopNumber = 0;
    std::vector<double> left;
    std::vector<double> right;
    // Copies of the loop's MIDI channel mode and note mode, for the audio callback's note routing.
    int midiChannelMode = 0;
    int noteMode = 0;
    // Set while the loop waits for the record threshold. Written only through the loop directory, which mirrors it
    // for readers on other threads.
    std::uint8_t recordArmed = 0;
};

// The frames of a loop: the length of its shorter buffer.
inline std::uint32_t loopFramesOf(const LoopEntry& entry) noexcept
{
    return static_cast<std::uint32_t>(std::min(entry.left.size(), entry.right.size()));
}

// List order: ascending loop number, then the smaller slot index.
bool loopEntryLess(const LoopEntry& a, const LoopEntry& b) noexcept;

// What other threads may know of a listed loop.
struct LoopListing
{
    kovo::VoiceHandle handle = kovo::VoiceHandle::none();
    std::uint8_t loopNumber = 0;
    // The loop's capacity: the length of its buffers, fixed for the loop's life.
    std::uint32_t frames = 0;
    // The loop's samples, which the engine writes while it records. The memory lives as long as the loop's entry,
    // which is freed on the message thread only, so a message-thread reader may use these until the list next
    // changes there.
    const double* left = nullptr;
    const double* right = nullptr;
};

inline std::uint32_t loopFramesOf(const LoopListing& listing) noexcept
{
    return listing.frames;
}

// The lookups every view of the list answers alike, over anything that lists handles and loop numbers in list
// order. Handles match when both halves are equal; loop numbers outside 1..16 find nothing.
template <typename Listed> class LoopLookups
{
public:
    std::optional<int> getLoopNumber(kovo::VoiceHandle handle) const
    {
        for (const auto& item : items())
            if (sameVoiceHandle(item.handle, handle))
                return item.loopNumber;
        return std::nullopt;
    }

    bool isLoopNumberInUse(unsigned number) const { return findLoopByNumber(number).has_value(); }

    std::optional<kovo::VoiceHandle> findLoopByNumber(unsigned number) const
    {
        if (number < kFirstLoopNumber || number > kLastLoopNumber)
            return std::nullopt;
        for (const auto& item : items())
            if (item.loopNumber == number)
                return item.handle;
        return std::nullopt;
    }

    bool hasLoops() const { return !items().empty(); }

    // Slot k of a loop is the k-th loop of the list, from 0, that is not the loop itself.
    std::optional<int> getInputSourceLoopNumber(kovo::VoiceHandle target, unsigned slot) const
    {
        const auto targetNumber = getLoopNumber(target);
        if (slot >= kInputSlotCount || !targetNumber)
            return std::nullopt;
        unsigned k = 0;
        for (const auto& item : items())
        {
            if (item.loopNumber == *targetNumber)
                continue;
            if (k++ == slot)
                return item.loopNumber;
        }
        return std::nullopt;
    }

    std::optional<unsigned> smallestFreeLoopNumber() const
    {
        for (unsigned number = kFirstLoopNumber; number <= kLastLoopNumber; ++number)
            if (!isLoopNumberInUse(number))
                return number;
        return std::nullopt;
    }

private:
    const auto& items() const { return static_cast<const Listed&>(*this).listed(); }
};

// The processor's own list of loops, kept sorted. Not thread-safe: the audio thread and structural changes with
// audio processing suspended use it; other threads read a PublishedLoopList.
class LoopList : public LoopLookups<LoopList>
{
public:
    using Entries = std::vector<LoopEntry>;

    // Room for every loop number, so adding a loop never moves the others.
    LoopList() { entries.reserve(kLastLoopNumber); }

    LoopEntry* find(kovo::VoiceHandle handle) noexcept;
    const LoopEntry* find(kovo::VoiceHandle handle) const noexcept;

    // Appends and re-sorts.
    void add(LoopEntry entry);
    // Takes the entry out (its buffers travel with the result) and re-sorts; empty when the handle is not listed.
    std::optional<LoopEntry> remove(kovo::VoiceHandle handle);
    Entries takeAll();
    void sort();

    std::vector<LoopListing> listings() const;
    std::vector<kovo::VoiceHandle> handles() const;

    Entries::iterator begin() noexcept { return entries.begin(); }
    Entries::iterator end() noexcept { return entries.end(); }
    Entries::const_iterator begin() const noexcept { return entries.begin(); }
    Entries::const_iterator end() const noexcept { return entries.end(); }
    std::size_t size() const noexcept { return entries.size(); }
    bool empty() const noexcept { return entries.empty(); }
    LoopEntry& operator[](std::size_t index) noexcept { return entries[index]; }
    const LoopEntry& operator[](std::size_t index) const noexcept { return entries[index]; }
    const LoopEntry& back() const noexcept { return entries.back(); }

    const Entries& listed() const noexcept { return entries; }

private:
    Entries entries;
};

// An immutable copy of the list's handles and numbers, published for threads that must not touch the list.
class PublishedLoopList : public LoopLookups<PublishedLoopList>
{
public:
    PublishedLoopList() = default;
    explicit PublishedLoopList(std::vector<LoopListing> items) : loops(std::move(items)) {}

    const LoopListing* find(kovo::VoiceHandle handle) const noexcept
    {
        for (const auto& loop : loops)
            if (sameVoiceHandle(loop.handle, handle))
                return &loop;
        return nullptr;
    }

    const std::vector<LoopListing>& listed() const noexcept { return loops; }

private:
    std::vector<LoopListing> loops;
};
