/*
 * Keeps one mute flag for the whole process and, when a recording starts while it is set, counts
 * that start in the processor concerned.
 */
#include "KovoProcessor.h"

#include <atomic>

namespace
{
// Relaxed order is enough, since no other data is published along with the flag.
std::atomic<bool> inputMutedByHost{false};
} // namespace

void KovoProcessor::setInputMuted(bool muted) noexcept
{
    inputMutedByHost.store(muted, std::memory_order_relaxed);
}

bool KovoProcessor::isInputMuted() noexcept
{
    return inputMutedByHost.load(std::memory_order_relaxed);
}

const char* KovoProcessor::inputMutedRecordText() noexcept
{
    return "Audio input is muted, so this recording is silent. To unmute it, click Settings... in the strip above "
           "(or Options > Audio/MIDI Settings...) and untick Mute audio input.";
}

void KovoProcessor::noteRecordStartOnMutedInput() noexcept
{
    if (isInputMuted())
        mutedRecordStarts.fetch_add(1, std::memory_order_relaxed);
}
