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
    return !replacement.has_value() && !activeLoopChanged && !globalChanged && loops.empty() && removedLoops.empty();
}

bool ControlState::Live::eraseLoop(std::uint64_t key)
{
    const bool erased = state.loops.erase(key) > 0;
    lastWindowUpdateSeconds.erase(key);
    lastWindowSent.erase(key);
    return erased;
}

ControlState::ControlState()
{
    published.publish(PublishedControlState{});
}

std::uint64_t ControlState::setActiveLoop(std::optional<kovo::VoiceHandle> loop)
{
    kovo::realtime::SpinLockGuard guard(controlLock);
    pending.activeLoop = loop;
    pending.activeLoopChanged = true;
    return pending.throughChange = ++lastTicket;
}

std::uint64_t ControlState::setGlobalControlState(const GlobalControlState& global)
{
    kovo::realtime::SpinLockGuard guard(controlLock);
    pending.global = global;
    pending.globalChanged = true;
    return pending.throughChange = ++lastTicket;
}

std::uint64_t ControlState::queueLoopControlUpdate(kovo::VoiceHandle loop, const LoopControlState& state)
{
    // The map node is built before the lock is taken, so the lock guards a splice rather than an allocation.
    const auto key = voiceHandleKey(loop);
    LoopKeyMap<LoopControlState> staging;
    staging.emplace(key, state);
    auto node = staging.extract(key);

    kovo::realtime::SpinLockGuard guard(controlLock);
    pending.removedLoops.erase(key);
    if (const auto queued = pending.loops.find(key); queued != pending.loops.end())
        queued->second = std::move(node.mapped());
    else
        pending.loops.insert(std::move(node));
    return pending.throughChange = ++lastTicket;
}

void ControlState::forgetLoopControlState(kovo::VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    if (isApplyingControls())
    {
        liveSide.eraseLoop(key);
        if (namesLoop(liveSide.state.activeLoop, loop))
            liveSide.state.activeLoop.reset();
        return;
    }

    LoopKeySet::node_type removal;
    {
        LoopKeySet staging;
        staging.insert(key);
        removal = staging.extract(key);
    }
    kovo::realtime::SpinLockGuard guard(controlLock);
    if (pending.replacement)
    {
        pending.replacement->loops.erase(key);
        if (namesLoop(pending.replacement->activeLoop, loop))
            pending.replacement->activeLoop.reset();
    }
    pending.loops.erase(key);
    pending.removedLoops.insert(std::move(removal));
    if (pending.activeLoopChanged && namesLoop(pending.activeLoop, loop))
        pending.activeLoop.reset();
    pending.throughChange = ++lastTicket;
}

std::uint64_t ControlState::replaceAll(std::optional<kovo::VoiceHandle> activeLoop, const GlobalControlState& global,
                                       const LoopKeyMap<LoopControlState>& loops)
{
    PendingControlChanges fresh;
    fresh.replacement = ControlStateReplacement{activeLoop, global, loops, 0};
    std::uint64_t ticket = 0;
    {
        kovo::realtime::SpinLockGuard guard(controlLock);
        ticket = fresh.throughChange = ++lastTicket;
        std::swap(pending, fresh);
    }
    // The discarded changes are freed here, outside the lock.
    return ticket;
}

bool ControlState::drain(const LoopList& list, LockWait wait)
{
    PendingControlChanges drained;
    if (wait == LockWait::wait)
        controlLock.lock();
    else if (!controlLock.tryLock())
        return false;
    if (pending.holdsNothing())
    {
        controlLock.unlock();
        return false;
    }
    std::swap(drained, pending);
    controlLock.unlock();
    return applyDrained(drained, list);
}

bool ControlState::applyDrained(PendingControlChanges& drained, const LoopList& list)
{
    auto& live = liveSide.state;
    bool changed = false;

    if (drained.replacement)
    {
        live.loops = std::move(drained.replacement->loops);
        for (auto& [key, state] : live.loops)
            state.dirty = true;
        live.global = drained.replacement->global;
        live.global.dirty = true;
        live.activeLoop = drained.replacement->activeLoop;
        liveSide.parameterBaselineCaptured = false;
        liveSide.lastWindowUpdateSeconds.clear();
        liveSide.lastWindowSent.clear();
        changed = true;
    }

    for (const auto key : drained.removedLoops)
    {
        changed |= liveSide.eraseLoop(key);
        if (live.activeLoop && voiceHandleKey(*live.activeLoop) == key)
        {
            live.activeLoop.reset();
            liveSide.parameterBaselineCaptured = false;
            changed = true;
        }
    }

    for (auto& [key, state] : drained.loops)
    {
        state.dirty = true;
        live.loops.insert_or_assign(key, std::move(state));
        changed = true;
    }

    if (drained.globalChanged)
    {
        live.global = drained.global;
        live.global.dirty = true;
        changed = true;
    }

    if (drained.activeLoopChanged)
    {
        auto next = drained.activeLoop;
        if (next && list.find(*next) == nullptr)
            next.reset();
        if (!sameActiveLoop(next, live.activeLoop))
        {
            live.activeLoop = next;
            liveSide.parameterBaselineCaptured = false;
            changed = true;
        }
    }
    // Recorded whether or not the drain changed anything: the next publication carries it.
    live.appliedChange = std::max(live.appliedChange, drained.throughChange);
    return changed;
}

void ControlState::publishSnapshot() noexcept
{
    try
    {
        published.store(std::make_shared<const PublishedControlState>(liveSide.state));
        liveSide.controlStateDirty = false;
    }
    catch (...)
    {
        // The previous snapshot stays; the next publication tries again.
    }
}

std::optional<kovo::VoiceHandle> ControlState::getPublishedActiveLoop() const
{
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
    const auto found = snapshot->loops.find(voiceHandleKey(loop));
    if (found == snapshot->loops.end())
        return std::nullopt;
    return found->second;
}
