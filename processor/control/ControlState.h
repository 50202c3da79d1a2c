#pragma once

#include "ControlRecords.h"
#include "FixedLoopMap.h"
#include "LoopKey.h"
#include "LoopList.h"

#include "VoiceHandle.h"
#include "realtime/AtomicSnapshot.h"
#include "realtime/SnapshotPool.h"
#include "realtime/SpinLock.h"

#include <atomic>
#include <memory>
#include <optional>

// One control record per loop, keyed by voiceHandleKey, in storage of its own: the audio thread copies and changes
// these tables without allocating.
using LoopControlTable = FixedLoopMap<LoopControlState>;

// The whole control state at one moment: the active loop (the loop the host parameters act on), the global block
// and one record per loop.
struct ControlStateRecord
{
    std::optional<kovo::VoiceHandle> activeLoop;
    GlobalControlState global;
    LoopControlTable loops;
    // The ticket of the last queued change this record includes (0: none yet). A thread that queued a change can
    // tell from a published record whether the change has arrived.
    std::uint64_t appliedChange = 0;
    // The active loop is the first loop, taken because none was chosen (adoptFirstLoopAsActive), not one a thread
    // chose: a window whose selection is empty may keep showing none.
    bool activeLoopAdopted = false;
};

// The state the audio callback works on, the whole-state replacement the state JSON reader queues, and the
// immutable copy other threads read: three uses of one shape.
using LiveControlState = ControlStateRecord;
using ControlStateReplacement = ControlStateRecord;
using PublishedControlState = ControlStateRecord;

// Changes queued by other threads for the next drain. A default record holds nothing.
struct PendingControlChanges
{
    bool activeLoopChanged = false;
    std::optional<kovo::VoiceHandle> activeLoop;
    bool globalChanged = false;
    GlobalControlState global;
    // A later queue of the same loop replaces the earlier record.
    LoopKeyMap<LoopControlState> loops;
    LoopKeySet removedLoops;
    // Held by pointer: a whole state is large, and the queue is swapped under its lock.
    std::unique_ptr<ControlStateReplacement> replacement;
    // The ticket of the newest change queued here.
    std::uint64_t throughChange = 0;

    bool holdsNothing() const noexcept;
};

// The window of a loop as last pushed to the engine, in seconds.
struct WindowPush
{
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
};

// Whether a drain may wait for the queue's lock. The audio callback never waits: when another thread is queueing
// at that moment, the changes wait for the next block.
enum class LockWait
{
    tryOnce,
    wait,
};

// The control state with its queue and its publication.
//
// Threads:
// - Queueing (setActiveLoop, setGlobalControlState, queueLoopControlUpdate, forgetLoopControlState in its queued
//   form, replaceAll) and the readers of the published snapshot and the three switch queries: any thread.
// - drain, publishSnapshot, live(): the audio callback only, or a caller that keeps the callback from running
//   (the processor suspends audio processing around its structural changes).
class ControlState
{
public:
    // What only the audio side touches: the live state and the bookkeeping of the per-block push.
    struct Live
    {
        LiveControlState state;
        // The host-parameter baseline belongs to the current active loop.
        bool parameterBaselineCaptured = false;
        FixedLoopMap<double> lastWindowUpdateSeconds;
        FixedLoopMap<WindowPush> lastWindowSent;
        double nextControlPublishSeconds = 0.0;
        // The live state differs from the last publication.
        bool controlStateDirty = true;

        // Drops a loop's record and its window bookkeeping; answers whether a record was there.
        bool eraseLoop(std::uint64_t key) noexcept;
        // Stores a loop's record; when the table is full, records of loops the list no longer holds make room.
        // False when there is still no room (every record belongs to a listed loop).
        bool storeLoop(std::uint64_t key, const LoopControlState& state, const LoopList& list) noexcept;
    };

    // The first snapshot (of the default state) is published here, so readers always find one.
    ControlState();
    ControlState(const ControlState&) = delete;
    ControlState& operator=(const ControlState&) = delete;

    // Each queueing operation answers the change's ticket: tickets rise by one per queued change, and a published
    // record's appliedChange reaches a ticket once that change (and every earlier one) has been drained.
    std::uint64_t setActiveLoop(std::optional<kovo::VoiceHandle> loop);
    std::uint64_t setGlobalControlState(const GlobalControlState& global);
    std::uint64_t queueLoopControlUpdate(kovo::VoiceHandle loop, const LoopControlState& state);
    // While the audio callback applies controls the live state is edited directly; otherwise the loop is queued
    // for removal and every queued change that names it is dropped.
    void forgetLoopControlState(kovo::VoiceHandle loop);
    // Discards everything queued, then queues a replacement of the whole state.
    std::uint64_t replaceAll(std::optional<kovo::VoiceHandle> activeLoop, const GlobalControlState& global,
                             const LoopControlTable& loops);

    // Live side, after a drain: with loops listed and no active loop, the list's first loop becomes the active loop
    // exactly as a drained change of the active loop makes it one (the parameter baseline is taken anew). A change
    // another thread queued meanwhile still applies at the next drain. Answers whether the live state changed.
    bool adoptFirstLoopAsActive(const LoopList& list) noexcept;

    // Moves the queued changes into the live state; a queued active loop that the list does not hold counts as
    // none. Answers whether the live state changed. Nothing is allocated or freed here: the queued records are
    // copied into the live tables, and the queue they came in is cleared by the next thread that queues a change.
    bool drain(const LoopList& list, LockWait wait);
    void markDirty() noexcept { liveSide.controlStateDirty = true; }
    // Whether a change may wait for the next drain.
    bool hasQueuedChanges() const noexcept { return pendingWritten.load(std::memory_order_acquire); }
    // Publishes a copy of the live state into storage made beforehand, so the audio thread neither allocates nor
    // frees here, and never waits: while readers still hold every spare snapshot, or hold the snapshot's lock at this
    // moment, nothing is published and the state stays dirty for the next try. A caller off the audio thread may
    // allow an allocation, so its publication always lands.
    enum class Allocation
    {
        forbidden,
        allowed,
    };
    void publishSnapshot(Allocation allocation = Allocation::forbidden) noexcept;

    // Set by the audio callback for the duration of its control steps.
    void setApplyingControls(bool applying) noexcept { applyingControls.store(applying, std::memory_order_relaxed); }
    bool isApplyingControls() const noexcept { return applyingControls.load(std::memory_order_relaxed); }

    Live& live() noexcept { return liveSide; }
    const Live& live() const noexcept { return liveSide; }

    std::shared_ptr<const PublishedControlState> loadPublished() const noexcept { return published.load(); }
    std::optional<kovo::VoiceHandle> getPublishedActiveLoop() const;
    GlobalControlState getPublishedGlobalControlState() const;
    std::optional<LoopControlState> getPublishedLoopControlState(kovo::VoiceHandle loop) const;

    // The newest word on a global switch: a queued change, else the published snapshot, else the live value given.
    // Never waits for the queue's lock: when it is busy the snapshot (or the live value) answers.
    // onLiveSide: the caller holds the live state (the audio callback, or audio kept out), so it reads the last
    // publication without touching the snapshot's lock.
    template <typename T>
    T query(std::optional<T> GlobalSettingsPatch::*field, T liveValue, bool onLiveSide = false) const noexcept
    {
        T value = liveValue;
        if (onLiveSide)
        {
            if (lastPublished != nullptr && (lastPublished->global.*field).has_value())
                value = *(lastPublished->global.*field);
        }
        else if (const auto snapshot = published.load(); snapshot && (snapshot->global.*field).has_value())
            value = *(snapshot->global.*field);
        if (!controlLock.tryLock())
            return value;
        const auto& queued = queues[pendingIndex];
        if (queued.replacement && (queued.replacement->global.*field).has_value())
            value = *(queued.replacement->global.*field);
        if (queued.globalChanged && (queued.global.*field).has_value())
            value = *(queued.global.*field);
        controlLock.unlock();
        return value;
    }

    // Lets a test hold the queue as a writer on another thread would.
    kovo::realtime::SpinLock& queueLockForTesting() noexcept { return controlLock; }

private:
    static constexpr std::size_t kQueues = 3;
    // The queues a drain has finished with; writers take their contents under the lock and free them outside it.
    struct SpentQueues
    {
        PendingControlChanges queues[kQueues - 1];
    };

    bool applyDrained(const PendingControlChanges& drained, const LoopList& list) noexcept;
    // The live active loop becomes next (none for a loop the list does not hold); answers whether it changed.
    bool changeLiveActiveLoop(std::optional<kovo::VoiceHandle> next, const LoopList& list) noexcept;
    // Under controlLock, and the queue to write into.
    PendingControlChanges& queueForWriting(SpentQueues& spent) noexcept;

    mutable kovo::realtime::SpinLock controlLock;
    // Three queues, so that the audio side never frees what other threads queued. Writers fill the pending queue. A
    // drain makes a clean queue pending, applies the one it took, then marks that one spent (without the lock); the
    // next writer empties every spent queue into locals it frees after releasing the lock, and marks them clean.
    // Whenever the pending queue holds something, one of the others is clean: the writer that filled it cleaned them
    // all, except one a drain may still have been applying, and only a drain uses up a clean queue.
    PendingControlChanges queues[kQueues];
    std::size_t pendingIndex = 0;
    bool cleanQueue[kQueues] = {false, true, true};
    std::atomic<bool> spentQueue[kQueues] = {};
    // Raised by every writer under the lock, lowered by a drain that finds or leaves the pending queue empty: a drain
    // that finds it low has nothing to take and leaves the lock alone.
    std::atomic<bool> pendingWritten{false};
    std::uint64_t lastTicket = 0; // guarded by controlLock
    std::atomic<bool> applyingControls{false};
    Live liveSide;
    kovo::realtime::SnapshotPool<PublishedControlState> snapshotPool;
    kovo::realtime::AtomicSnapshot<PublishedControlState> published;
    // The publisher's own view of the current snapshot (valid on the live side only).
    const PublishedControlState* lastPublished = nullptr;
};
