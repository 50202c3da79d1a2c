#include "ControlEditTracker.h"

void ControlEditTracker::noteLoopEdit(kovo::VoiceHandle loop, std::uint64_t ticket)
{
    loopTickets[voiceHandleKey(loop)] = ticket;
}

void ControlEditTracker::settle(const PublishedControlState& published)
{
    if (globalTicket != 0 && published.appliedChange >= globalTicket)
        globalTicket = 0;
    // A loop's values reach the processor's published loop settings only when a block has pushed its record to the
    // engine; until then the record is published with its dirty mark and the settings still hold the old values.
    for (auto it = loopTickets.begin(); it != loopTickets.end();)
    {
        const auto record = published.loops.find(it->first);
        const bool pushed = record == published.loops.end() || !record->second.dirty;
        it = published.appliedChange >= it->second && pushed ? loopTickets.erase(it) : std::next(it);
    }
}

bool ControlEditTracker::isLoopEditUnconfirmed(kovo::VoiceHandle loop) const
{
    return loopTickets.find(voiceHandleKey(loop)) != loopTickets.end();
}
