#pragma once

#include "EngineCommand.h"
#include "realtime/BoundedRing.h"
#include "realtime/CacheLine.h"
#include "realtime/SpinLock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kovo
{
// Commands travel to the audio thread through a bounded ring and wait in a pending list until their
// sample time falls inside a block; events travel back through a second ring. Nothing here allocates.
class CommandQueue
{
public:
    static constexpr std::size_t kCommandRingCapacity = 1024;
    static constexpr std::size_t kEventRingCapacity = 2048;
    static constexpr std::size_t kPendingCapacity = 2048;

    using ApplyCallback = void (*)(void* context, const EngineCommand& command, std::uint32_t sampleOffset);

    // Any thread. Producers are serialised by a short spin lock; the consumer side takes no lock.
    bool push(const EngineCommand& command) noexcept;

    // Audio thread: applies every command due in [clock, clock + n) in (time, sequence) order.
    std::uint64_t drainDue(std::uint64_t clock, std::uint32_t n, ApplyCallback apply, void* context) noexcept;

    // Audio thread: nothing queued, pending or dropped unreported, so a drain would do nothing.
    bool isIdle() const noexcept
    {
        return pendingCount == 0 && commands.empty() && commandOverflows.load() == reportedOverflows;
    }
    // Whether events wait for the poller.
    bool hasEvents() const noexcept { return !events.empty(); }

    // Audio thread only (the single producer of events).
    bool pushEvent(EngineEventKind kind, std::uint32_t voiceIndex, std::uint32_t sampleOffset,
                   std::uint64_t sampleTime) noexcept;

    // The event poller's thread: takes up to capacity events, sorted by (time, kind, voice, sequence).
    std::uint64_t popEvents(EngineEventRecord* out, std::uint64_t capacity) noexcept;

    // While no block runs: forgets every queued and pending command (their loops are gone).
    void discardCommands() noexcept;

    std::uint64_t getCommandOverflows() const noexcept { return commandOverflows.load(); }
    std::uint64_t getEventOverflows() const noexcept { return eventOverflows.load(); }
    std::uint64_t getPendingCount() const noexcept { return pendingCount; }

private:
    realtime::BoundedRing<EngineCommand, kCommandRingCapacity> commands;
    realtime::BoundedRing<EngineEvent, kEventRingCapacity> events;
    realtime::SpinLock producerLock;

    alignas(realtime::kCacheLineBytes) std::atomic<std::uint64_t> commandOverflows{0};
    alignas(realtime::kCacheLineBytes) std::atomic<std::uint64_t> eventOverflows{0};
    alignas(realtime::kCacheLineBytes) std::atomic<std::uint64_t> commandSequence{0};
    std::atomic<std::uint64_t> eventSequence{0};
    std::uint64_t reportedOverflows = 0;

    std::array<EngineCommand, kPendingCapacity> pending{};
    std::uint64_t pendingCount = 0;
    std::array<EngineEvent, kEventRingCapacity> eventScratch{};
};
} // namespace kovo
