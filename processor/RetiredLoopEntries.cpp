/*
 * Parks loop entries from other threads in a spin-locked list until an asynchronous update frees
 * them on the message thread.
 */
#include "RetiredLoopEntries.h"

void RetiredLoopEntries::retire(LoopList::Entries entries)
{
    if (entries.empty())
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;
    // The node is allocated before the lock is taken; the splice merely relinks it.
    std::list<LoopList::Entries> batch;
    batch.push_back(std::move(entries));
    {
        kovo::realtime::SpinLockGuard guard(lock);
        waiting.splice(waiting.end(), batch);
    }
    triggerAsyncUpdate();
}

void RetiredLoopEntries::releaseWaiting()
{
    // Outlives the guard's scope, so the entries are destroyed with the lock released.
    std::list<LoopList::Entries> released;
    {
        kovo::realtime::SpinLockGuard guard(lock);
        released.splice(released.end(), waiting);
    }
}

bool RetiredLoopEntries::hasWaiting() const noexcept
{
    kovo::realtime::SpinLockGuard guard(lock);
    return !waiting.empty();
}
