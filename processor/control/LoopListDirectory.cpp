/*
 * Serves the record transport from the live loop list and settings, and other threads from an
 * atomic mirror and a published snapshot. Arming is kept twice: in the list entry, and as the
 * loop's handle bits in the mirror slot for its voice. setRecordArmed and clearRecordArmFlags
 * write both copies, while isRecordArmed reads only the mirror, so it never touches the list.
 */
#include "LoopListDirectory.h"

bool LoopListDirectory::isListed(kovo::VoiceHandle loop) const noexcept
{
    return loops.find(loop) != nullptr;
}

std::optional<kovo::VoiceHandle> LoopListDirectory::nextInListOrder(kovo::VoiceHandle loop) const noexcept
{
    // Comparing i + 1 with the size keeps an empty list from wrapping below zero. The last loop
    // has no successor: the search does not wrap round to the first.
    for (std::size_t i = 0; i + 1 < loops.size(); ++i)
        if (sameVoiceHandle(loops[i].handle, loop))
            return loops[i + 1].handle;
    return std::nullopt;
}

std::atomic<std::uint64_t>* LoopListDirectory::mirrorSlotOf(kovo::VoiceHandle loop) noexcept
{
    const auto slot = loop.slotIndex();
    return slot < armedBySlot.size() ? &armedBySlot[slot] : nullptr;
}

void LoopListDirectory::setRecordArmed(kovo::VoiceHandle loop, bool armed) noexcept
{
    auto* entry = loops.find(loop);
    if (entry != nullptr)
        entry->recordArmed = armed ? 1 : 0;
    auto* mirror = mirrorSlotOf(loop);
    if (mirror == nullptr)
        return;
    // Arming needs a listed loop. A request to arm an unlisted one falls through to the disarm
    // below, so it can never leave a mark.
    if (armed && entry != nullptr)
    {
        mirror->store(loop.value, std::memory_order_relaxed);
        return;
    }
    // Only this loop's mark goes: the slot may already hold a newer loop.
    auto expected = loop.value;
    mirror->compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

void LoopListDirectory::clearRecordArmFlags() noexcept
{
    for (auto& entry : loops)
        entry.recordArmed = 0;
    for (auto& mirror : armedBySlot)
        mirror.store(0, std::memory_order_relaxed);
}

bool LoopListDirectory::isRecordArmed(kovo::VoiceHandle loop) const noexcept
{
    const auto slot = loop.slotIndex();
    return loop.isWellFormed() && slot < armedBySlot.size() &&
           armedBySlot[slot].load(std::memory_order_relaxed) == loop.value;
}

std::optional<LoopDirectory::RecordSettings> LoopListDirectory::recordSettings(kovo::VoiceHandle loop) const noexcept
{
    const auto found = loopSettings.find(voiceHandleKey(loop));
    if (found == loopSettings.end())
        return std::nullopt;
    const auto& settings = found->second;
    return RecordSettings{settings.fadeTimeSeconds, settings.recordMode, settings.loopLengthSeconds,
                          settings.playbackRate};
}

void LoopListDirectory::storeLoopWindow(kovo::VoiceHandle loop, double startSeconds, double lengthSeconds)
{
    if (!isListed(loop))
        return;
    // The lookup creates missing settings, so the check above also keeps unlisted loops from
    // gaining an entry.
    auto& settings = loopSettings[voiceHandleKey(loop)];
    settings.loopStartSeconds = startSeconds;
    settings.loopLengthSeconds = lengthSeconds;
}

LoopDirectory::Samples LoopListDirectory::samplesOf(std::uint64_t loopKey) const noexcept
{
    // Search and result both use this one snapshot, even if a newer list is published meanwhile.
    const auto published = publishedLoops.load();
    if (published == nullptr)
        return {};
    const auto* listed = published->find(voiceHandleOfKey(loopKey));
    if (listed == nullptr || listed->left == nullptr || listed->right == nullptr)
        return {};
    return {listed->left, listed->right, listed->frames, listed->frames};
}
