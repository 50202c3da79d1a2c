#pragma once

#include "ControlState.h"
#include "LoopKey.h"

#include "VoiceHandle.h"

#include <cstdint>

// The editor's control edits that the processor has queued but not yet published. While an edit is unconfirmed the
// tick must not copy the processor's (older) values over the editor's, or the footer would snap back to the
// value from before the edit until the next publication. An edit is confirmed once a published control state
// includes its ticket (ControlStateRecord::appliedChange) and, for a loop, once its record has been pushed to the
// engine, which is when the processor's published loop settings show it. Message thread only.
class ControlEditTracker
{
public:
    void noteGlobalEdit(std::uint64_t ticket) noexcept { globalTicket = ticket; }
    void noteLoopEdit(kovo::VoiceHandle loop, std::uint64_t ticket);
    // Forgets every edit the publication includes.
    void settle(const PublishedControlState& published);
    bool isGlobalEditUnconfirmed() const noexcept { return globalTicket != 0; }
    bool isLoopEditUnconfirmed(kovo::VoiceHandle loop) const;
    void forgetLoop(kovo::VoiceHandle loop) { loopTickets.erase(voiceHandleKey(loop)); }

private:
    std::uint64_t globalTicket = 0;
    LoopKeyMap<std::uint64_t> loopTickets;
};
