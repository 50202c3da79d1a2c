/*
 * Carries control changes from their callers to the live state and publishes copies of it for
 * readers. Writers fill the pending queue under controlLock and number each change with a rising
 * ticket. drain switches to a clean queue under the lock and applies the taken one after releasing
 * it; a later writer empties that spent queue. publishSnapshot then copies the live state, so the
 * getPublished readers see a queued change only after both a drain and a publication.
 */
#include "ControlState.h"

#include <algorithm>
#include <utility>

namespace
{
bool namesLoop(const std::optional<kovo::VoiceHandle>& handle, kovo::VoiceHandle loop) noexcept
{
    return handle.has_value() && sameVoiceHandle(*handle, loop);
}

bool sameActiveLoop(const std::optional<kovo::VoiceHandle>& a, const std::optional<kovo::VoiceHandle>& b) noexcept
{
    if (a.has_value() != b.has_value())
        return false;
    return !a.has_value() || sameVoiceHandle(*a, *b);
}
} // namespace

bool PendingControlChanges::holdsNothing() const noexcept
{
    return replacement == nullptr && !activeLoopChanged && !globalChanged && loops.empty() && removedLoops.empty();
}

bool ControlState::Live::eraseLoop(std::uint64_t key) noexcept
{
    // The window records go with the loop, so a loop stored later under the same key does not
    // inherit them; the answer tells only whether the loop itself was there.
    const bool erased = state.loops.erase(key) > 0;
    lastWindowUpdateSeconds.erase(key);
    lastWindowSent.erase(key);
    return erased;
}

bool ControlState::Live::storeLoop(std::uint64_t key, const LoopControlState& record, const LoopList& list) noexcept
{
    auto& loops = state.loops;
    // Only a new key meeting a full table needs room, which is made by dropping the loops the list
    // no longer holds. If that frees nothing, the insertion ends at end() and the answer is false.
    if (loops.full() && loops.find(key) == loops.end())
        for (auto it = loops.begin(); it != loops.end();)
        {
            it = list.find(voiceHandleOfKey(it->first)) == nullptr ? loops.erase(it) : it + 1;
        }
    return loops.insert_or_assign(key, record).first != loops.end();
}

ControlState::ControlState()
{
    // Readers always find a snapshot; the state still counts as unpublished, as it does after construction.
    auto first = std::make_shared<const PublishedControlState>();
    // Taken before the move, which leaves the shared pointer empty.
    lastPublished = first.get();
    published.store(std::move(first));
}

// The caller must hold controlLock and keep it until its change is written into the returned
// queue.
PendingControlChanges& ControlState::queueForWriting(SpentQueues& spent) noexcept
{
    std::size_t taken = 0;
    for (std::size_t i = 0; i < kQueues; ++i)
    {
        // The acquire pairs with the release at the end of drain: once the flag is seen, applying
        // has finished reading that queue.
        if (i == pendingIndex || !spentQueue[i].load(std::memory_order_acquire))
            continue;
        // Moved out, not copied: the nodes change hands without an allocation and are freed by the caller.
        std::swap(spent.queues[taken++], queues[i]);
        queues[i] = PendingControlChanges{};
        spentQueue[i].store(false, std::memory_order_relaxed);
        cleanQueue[i] = true;
    }
    // Raised before the caller has filled the queue, which does no harm: drain looks at the queue
    // only once it has the lock.
    pendingWritten.store(true, std::memory_order_release);
    return queues[pendingIndex];
}

std::uint64_t ControlState::setActiveLoop(std::optional<kovo::VoiceHandle> loop)
{
    // Declared before the guard and so destroyed after it: the old queues' memory is freed once
    // the lock is released.
    SpentQueues spent;
    kovo::realtime::SpinLockGuard guard(controlLock);
    auto& queued = queueForWriting(spent);
    queued.activeLoop = loop;
    queued.activeLoopChanged = true;
    // Changes gathered in one queue share its highest ticket: after tickets 5, 6 and 7 a single
    // drain brings appliedChange to 7.
    return queued.throughChange = ++lastTicket;
}

std::uint64_t ControlState::setGlobalControlState(const GlobalControlState& global)
{
    SpentQueues spent;
    kovo::realtime::SpinLockGuard guard(controlLock);
    auto& queued = queueForWriting(spent);
    queued.global = global;
    queued.globalChanged = true;
    return queued.throughChange = ++lastTicket;
}

std::uint64_t ControlState::queueLoopControlUpdate(kovo::VoiceHandle loop, const LoopControlState& state)
{
    // The map node is built before the lock is taken, so the lock guards a splice rather than an allocation.
    const auto key = voiceHandleKey(loop);
    LoopKeyMap<LoopControlState> staging;
    staging.emplace(key, state);
    auto node = staging.extract(key);

    SpentQueues spent;
    kovo::realtime::SpinLockGuard guard(controlLock);
    auto& queued = queueForWriting(spent);
    // The update takes back a queued removal. Left in, the removal would run first in the drain
    // and also clear the active loop and the window records.
    queued.removedLoops.erase(key);
    if (const auto found = queued.loops.find(key); found != queued.loops.end())
        found->second = std::move(node.mapped());
    else
        queued.loops.insert(std::move(node));
    return queued.throughChange = ++lastTicket;
}

void ControlState::forgetLoopControlState(kovo::VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    // In this case the live state is changed at once, with no lock, queue or ticket.
    if (isApplyingControls())
    {
        liveSide.eraseLoop(key);
        if (namesLoop(liveSide.state.activeLoop, loop))
        {
            liveSide.state.activeLoop.reset();
            liveSide.state.activeLoopAdopted = false;
        }
        return;
    }

    // As with an update, the node is allocated before the lock and only linked in under it.
    LoopKeySet::node_type removal;
    {
        LoopKeySet staging;
        staging.insert(key);
        removal = staging.extract(key);
    }
    SpentQueues spent;
    kovo::realtime::SpinLockGuard guard(controlLock);
    auto& queued = queueForWriting(spent);
    // The replacement is cleaned here and not left to the queued removal, because a later update
    // of the same loop cancels that removal and the old active choice would come back.
    if (queued.replacement)
    {
        queued.replacement->loops.erase(key);
        if (namesLoop(queued.replacement->activeLoop, loop))
            queued.replacement->activeLoop.reset();
    }
    queued.loops.erase(key);
    queued.removedLoops.insert(std::move(removal));
    // activeLoopChanged stays set, so the drain still applies the choice, now as no active loop.
    if (queued.activeLoopChanged && namesLoop(queued.activeLoop, loop))
        queued.activeLoop.reset();
    queued.throughChange = ++lastTicket;
}

std::uint64_t ControlState::replaceAll(std::optional<kovo::VoiceHandle> activeLoop, const GlobalControlState& global,
                                       const LoopControlTable& loops)
{
    PendingControlChanges fresh;
    fresh.replacement = std::make_unique<ControlStateReplacement>(ControlStateReplacement{activeLoop, global, loops});
    SpentQueues spent;
    std::uint64_t ticket = 0;
    {
        kovo::realtime::SpinLockGuard guard(controlLock);
        auto& queued = queueForWriting(spent);
        // Everything queued earlier is dropped, since the replacement overrides it; changes queued
        // later land beside the replacement and are applied on top of it.
        std::swap(queued, fresh);
        ticket = queued.throughChange = ++lastTicket;
    }
    // The discarded changes are freed here, outside the lock.
    return ticket;
}

bool ControlState::adoptFirstLoopAsActive(const LoopList& list) noexcept
{
    if (liveSide.state.activeLoop || list.empty())
        return false;
    const bool changed = changeLiveActiveLoop(list.begin()->handle, list);
    // Marks the loop as a stand-by choice, which a later explicit choice of the same loop turns
    // into a real one.
    liveSide.state.activeLoopAdopted = liveSide.state.activeLoop.has_value();
    return changed;
}

bool ControlState::changeLiveActiveLoop(std::optional<kovo::VoiceHandle> next, const LoopList& list) noexcept
{
    auto& live = liveSide.state;
    // A loop missing from the list counts as none, and this comes before the comparison: an
    // unknown handle while no loop is active changes nothing and keeps the parameter baseline.
    if (next && list.find(*next) == nullptr)
        next.reset();
    if (sameActiveLoop(next, live.activeLoop))
        return false;
    live.activeLoop = next;
    liveSide.parameterBaselineCaptured = false;
    return true;
}

bool ControlState::drain(const LoopList& list, LockWait wait)
{
    // Spares the lock when nothing was queued.
    if (!pendingWritten.load(std::memory_order_acquire))
        return false;
    if (wait == LockWait::wait)
        controlLock.lock();
    else if (!controlLock.tryLock())
        return false;
    std::size_t next = kQueues;
    for (std::size_t i = 0; i < kQueues && next == kQueues; ++i)
        if (cleanQueue[i])
            next = i;
    // With no clean queue to switch to, the changes stay pending and the flag stays up; it is
    // lowered only when the queue is really empty.
    if (queues[pendingIndex].holdsNothing() || next == kQueues)
    {
        if (queues[pendingIndex].holdsNothing())
            pendingWritten.store(false, std::memory_order_relaxed);
        controlLock.unlock();
        return false;
    }
    const auto taken = pendingIndex;
    cleanQueue[next] = false;
    pendingIndex = next;
    pendingWritten.store(false, std::memory_order_relaxed);
    controlLock.unlock();

    // Runs without the lock: writers now fill the other queue and leave this one alone until it is
    // marked spent.
    const bool changed = applyDrained(queues[taken], list);
    // Marked and not cleared, so the next writer, not this thread, frees the queue's contents.
    spentQueue[taken].store(true, std::memory_order_release);
    return changed;
}

bool ControlState::applyDrained(const PendingControlChanges& queued, const LoopList& list) noexcept
{
    auto& live = liveSide.state;
    bool changed = false;

    // The order matters: the replacement would wipe out anything applied before it, and removals
    // must precede the updates.
    if (queued.replacement)
    {
        live.loops = queued.replacement->loops;
        for (auto& [key, state] : live.loops)
            state.dirty = true;
        live.global = queued.replacement->global;
        live.global.dirty = true;
        live.activeLoop = queued.replacement->activeLoop;
        live.activeLoopAdopted = false;
        liveSide.parameterBaselineCaptured = false;
        liveSide.lastWindowUpdateSeconds.clear();
        liveSide.lastWindowSent.clear();
        changed = true;
    }

    for (const auto key : queued.removedLoops)
    {
        changed |= liveSide.eraseLoop(key);
        if (live.activeLoop && voiceHandleKey(*live.activeLoop) == key)
        {
            live.activeLoop.reset();
            live.activeLoopAdopted = false;
            liveSide.parameterBaselineCaptured = false;
            changed = true;
        }
    }

    for (const auto& [key, state] : queued.loops)
    {
        // A record that found no room is skipped; after a success the lookup below cannot miss.
        if (!liveSide.storeLoop(key, state, list))
            continue;
        live.loops.find(key)->second.dirty = true;
        changed = true;
    }

    if (queued.globalChanged)
    {
        live.global = queued.global;
        live.global.dirty = true;
        changed = true;
    }

    if (queued.activeLoopChanged)
    {
        // The same loop chosen where it had been adopted is a choice now.
        changed |= live.activeLoopAdopted;
        live.activeLoopAdopted = false;
        changed |= changeLiveActiveLoop(queued.activeLoop, list);
    }
    // Recorded whether or not the drain changed anything: the next publication carries it.
    live.appliedChange = std::max(live.appliedChange, queued.throughChange);
    return changed;
}

void ControlState::publishSnapshot(Allocation allocation) noexcept
{
    std::shared_ptr<const PublishedControlState> next;
    // A pooled slot comes first because it needs no new snapshot object; without one, the caller's
    // allocation setting decides between making one and giving up.
    if (auto* slot = snapshotPool.claim())
    {
        *slot = liveSide.state;
        next = snapshotPool.share(slot);
    }
    else if (allocation == Allocation::allowed)
    {
        // An exception leaving this noexcept function would end the program.
        try
        {
            next = std::make_shared<const PublishedControlState>(liveSide.state);
        }
        catch (...)
        {
            return; // the previous snapshot stays; the next publication tries again
        }
    }
    else
        return;
    const auto* value = next.get();
    // Where allocation is not allowed the store is only tried; a failed try, like the other early
    // returns, leaves controlStateDirty as it was.
    if (allocation == Allocation::allowed)
        published.store(std::move(next));
    else if (!published.tryStore(std::move(next)))
        return;
    lastPublished = value;
    liveSide.controlStateDirty = false;
}
std::optional<kovo::VoiceHandle> ControlState::getPublishedActiveLoop() const
{
    // The loaded pointer keeps this snapshot alive while it is read, even if a newer one is
    // published meanwhile.
    const auto snapshot = published.load();
    return snapshot ? snapshot->activeLoop : std::nullopt;
}

GlobalControlState ControlState::getPublishedGlobalControlState() const
{
    const auto snapshot = published.load();
    return snapshot ? snapshot->global : GlobalControlState{};
}

std::optional<LoopControlState> ControlState::getPublishedLoopControlState(kovo::VoiceHandle loop) const
{
    const auto snapshot = published.load();
    if (!snapshot)
        return std::nullopt;
    // Looks only at the snapshot: a loop whose first update is still queued is not found.
    const auto found = snapshot->loops.find(voiceHandleKey(loop));
    if (found == snapshot->loops.end())
        return std::nullopt;
    return found->second;
}
