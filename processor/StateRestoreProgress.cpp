/*
 * Keeps one process-wide flag that announcing sets and taking reads and clears in one atomic step.
 */
#include "KovoProcessor.h"

#include <atomic>

namespace
{
std::atomic<bool> stateRestoreAnnounced{false};
} // namespace

void KovoProcessor::announceStateRestore() noexcept
{
    stateRestoreAnnounced.store(true);
}

bool KovoProcessor::takeAnnouncedStateRestore() noexcept
{
    return stateRestoreAnnounced.exchange(false);
}
