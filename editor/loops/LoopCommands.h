#pragma once

#include "LooperEngine.h"
#include "TransportCommand.h"

// Loop commands the window sends from the message thread. The engine's direct transport and seek calls must not
// overlap its block, so these travel through its command queue and take effect at the start of the next block,
// with the same effect as the direct calls. Each checks what it can at once (engine prepared, handle live, a
// fraction in 0..1, a window to cut in) and answers as the direct call would; a full queue answers
// queue_overflow. Any thread.

// A crossfaded cut to a fraction of the loop window, at the active head's rate.
kovo::Status queueSeekNormalised(kovo::LooperEngine& engine, kovo::VoiceHandle loop, double fraction);

// Toggle play, play, stop and record off, with the transport's meaning for the loop's state when it is queued:
// toggling a loop that plays and records turns recording off, otherwise it flips playback.
kovo::Status queueTransport(kovo::LooperEngine& engine, kovo::VoiceHandle loop, kovo::TransportCommand command);
