/*
 * Carries timed commands from producer threads to the audio thread, and events back to a poller.
 * push stamps a command and puts it in a ring; drainDue moves the ring into the pending list,
 * applies what falls before the block's end and keeps the rest for later blocks. pushEvent fills a
 * second ring, which popEvents empties and sorts. A full buffer refuses the item and the loss is
 * counted or reported; nothing waits for room.
 */
#include "CommandQueue.h"

#include <algorithm>

namespace kovo
{
bool CommandQueue::push(const EngineCommand& command) noexcept
{
    // The number is taken before the fullness test, so a refused push still uses one.
    EngineCommand stamped = command;
    stamped.sequence = commandSequence.fetch_add(1);

    realtime::SpinLockGuard guard(producerLock);
    if (!commands.push(stamped))
    {
        commandOverflows.fetch_add(1);
        return false;
    }
    return true;
}

std::uint64_t CommandQueue::drainDue(std::uint64_t clock, std::uint32_t n, ApplyCallback apply,
                                     void* context) noexcept
{
    EngineCommand command;
    while (commands.pop(command))
    {
        if (pendingCount < kPendingCapacity)
            pending[pendingCount++] = command;
        else
            pushEvent(EngineEventKind::CommandsDropped, command.voiceIndex, 0, command.sampleTime);
    }

    const auto overflows = commandOverflows.load();
    if (overflows > reportedOverflows)
    {
        // One event stands for all pushes refused since the last report, so it names no voice.
        pushEvent(EngineEventKind::CommandsDropped, VoiceHandle::kNoSlot, 0, clock);
        reportedOverflows = overflows;
    }

    if (pendingCount == 0 || apply == nullptr)
        return 0;

    const auto begin = pending.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(pendingCount);
    // The ring's order is not enough: two producers can take numbers 5 and 6 and then enter the
    // lock the other way round.
    std::sort(begin, end, [](const EngineCommand& a, const EngineCommand& b) {
        return a.sampleTime != b.sampleTime ? a.sampleTime < b.sampleTime : a.sequence < b.sequence;
    });

    const auto blockEnd = clock + n;
    std::uint64_t applied = 0;
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < pendingCount; ++i)
    {
        const auto& due = pending[i];
        if (due.sampleTime < blockEnd)
        {
            // With clock 1000 and n 256, time 1100 gets offset 100, an overdue 900 gets 0 and 1256
            // waits for the next block.
            const auto offset = due.sampleTime > clock ? static_cast<std::uint32_t>(due.sampleTime - clock) : 0u;
            apply(context, due, offset);
            ++applied;
        }
        else
        {
            // kept never exceeds i, so this overwrites no entry still to be visited.
            pending[kept++] = due;
        }
    }
    pendingCount = kept;
    return applied;
}

bool CommandQueue::pushEvent(EngineEventKind kind, std::uint32_t voiceIndex, std::uint32_t sampleOffset,
                             std::uint64_t sampleTime) noexcept
{
    EngineEvent event;
    event.kind = kind;
    event.voiceIndex = voiceIndex;
    event.sampleOffset = sampleOffset;
    event.sampleTime = sampleTime;
    event.sequence = eventSequence.fetch_add(1);
    if (!events.push(event))
    {
        eventOverflows.fetch_add(1);
        return false;
    }
    return true;
}

std::uint64_t CommandQueue::popEvents(EngineEventRecord* out, std::uint64_t capacity) noexcept
{
    if (out == nullptr || capacity == 0)
        return 0;
    // The scratch array bounds one call, and the sorted order holds within that call only.
    const auto limit = std::min<std::uint64_t>(capacity, kEventRingCapacity);
    std::uint64_t taken = 0;
    while (taken < limit && events.pop(eventScratch[taken]))
        ++taken;

    const auto begin = eventScratch.begin();
    std::sort(begin, begin + static_cast<std::ptrdiff_t>(taken), [](const EngineEvent& a, const EngineEvent& b) {
        if (a.sampleTime != b.sampleTime)
            return a.sampleTime < b.sampleTime;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.voiceIndex != b.voiceIndex)
            return a.voiceIndex < b.voiceIndex;
        return a.sequence < b.sequence;
    });

    for (std::uint64_t i = 0; i < taken; ++i)
        out[i] = {eventScratch[i].kind, eventScratch[i].voiceIndex, eventScratch[i].sampleOffset,
                  eventScratch[i].sampleTime};
    return taken;
}

void CommandQueue::discardCommands() noexcept
{
    // The lock keeps producers out, but drainDue changes pendingCount without it.
    realtime::SpinLockGuard guard(producerLock);
    commands.discardAll();
    pendingCount = 0;
}
} // namespace kovo
