#pragma once

#include "LoopList.h"

#include "realtime/SpinLock.h"

#include <juce_events/juce_events.h>

#include <list>

// Loop entries taken out of the list off the message thread, freed on the message thread. The message thread
// reads a listed loop's samples through the published loop list without holding anything (the footer's waveform),
// which is safe only while the samples are freed there too; a state restored on a thread of its own (the
// standalone's, or a host's) hands the entries it replaces over to be freed once the message thread is between
// readings. Entries still waiting when this object goes are freed with it.
class RetiredLoopEntries final : private juce::AsyncUpdater
{
public:
    ~RetiredLoopEntries() override { cancelPendingUpdate(); }

    // Any thread but the audio thread: on the message thread the entries go at once, elsewhere they wait for it.
    // Only after the loop list without them was published: a reader that loads the list afterwards must not find them.
    void retire(LoopList::Entries entries);

    // Entries to retire when the scope ends; declared before a ProcessingSuspension, it retires them once audio runs
    // again and the new list is out.
    struct RetireOnExit
    {
        RetiredLoopEntries& to;
        LoopList::Entries entries;
        ~RetireOnExit() { to.retire(std::move(entries)); }
    };
    // Message thread: frees every entry waiting.
    void releaseWaiting();
    bool hasWaiting() const noexcept;

private:
    void handleAsyncUpdate() override { releaseWaiting(); }

    mutable kovo::realtime::SpinLock lock;
    // A list, so that an entry joins and leaves under the lock without allocating there.
    std::list<LoopList::Entries> waiting;
};
