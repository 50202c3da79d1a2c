/*
 * Answers LoopDirectory straight from the processor's loopEntries and loopSettings, without
 * copying or locking, so callers must keep to the threads named in the interface. Entries are
 * matched by handle, settings by voiceHandleKey.
 */
#include "KovoProcessor.h"

bool KovoProcessor::LoopListDirectory::isListed(kovo::VoiceHandle loop) const noexcept
{
    return processor.loopEntries.find(loop) != nullptr;
}

std::optional<kovo::VoiceHandle>
KovoProcessor::LoopListDirectory::nextInListOrder(kovo::VoiceHandle loop) const noexcept
{
    const auto& entries = processor.loopEntries;
    // Comparing i + 1 with the size keeps an empty list from wrapping below zero. The last entry
    // is never compared, so it ends at nothing, like an unlisted loop.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
        if (sameVoiceHandle(entries[i].handle, loop))
            return entries[i + 1].handle;
    return std::nullopt;
}

void KovoProcessor::LoopListDirectory::setRecordArmed(kovo::VoiceHandle loop, bool armed) noexcept
{
    if (auto* entry = processor.loopEntries.find(loop))
        entry->recordArmed = armed ? 1 : 0;
}

void KovoProcessor::LoopListDirectory::clearRecordArmFlags() noexcept
{
    for (auto& entry : processor.loopEntries)
        entry.recordArmed = 0;
}

std::optional<LoopDirectory::RecordSettings>
KovoProcessor::LoopListDirectory::recordSettings(kovo::VoiceHandle loop) const noexcept
{
    // Uses find, so that asking never creates settings as storeLoopWindow does.
    const auto found = processor.loopSettings.find(voiceHandleKey(loop));
    if (found == processor.loopSettings.end())
        return std::nullopt;
    const auto& settings = found->second;
    return RecordSettings{settings.fadeTimeSeconds, settings.recordMode, settings.loopLengthSeconds,
                          settings.playbackRate};
}

void KovoProcessor::LoopListDirectory::storeLoopWindow(kovo::VoiceHandle loop, double startSeconds,
                                                       double lengthSeconds)
{
    auto& settings = processor.loopSettings[voiceHandleKey(loop)];
    settings.loopStartSeconds = startSeconds;
    settings.loopLengthSeconds = lengthSeconds;
}

LoopDirectory::Samples KovoProcessor::LoopListDirectory::samplesOf(std::uint64_t loopKey) const noexcept
{
    // The pointers refer to the entry's own buffers and are valid only as long as those buffers
    // live.
    for (const auto& entry : processor.loopEntries)
        if (voiceHandleKey(entry.handle) == loopKey)
            return {entry.left.data(), entry.right.data(), entry.left.size(), entry.right.size()};
    return {};
}
