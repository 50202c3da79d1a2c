#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class KovoProcessor;

// What the window hands the save besides the path: its global state document, its loop state object (one ui block
// per loop under the decimal text of the loop's voiceHandleKey) and the selected loop's voiceHandleKey (0 for none).
struct SessionSaveInput
{
    juce::var globalState;
    juce::var loopStates;
    std::uint64_t selectedLoopKey = 0;
};

// Writes the running instrument into a session archive at target (an extension ".zip" in any case). The archive is
// put together in a temporary folder, zipped into a temporary file beside the target and only then moved over it, so
// a failed save leaves whatever was at the target as it was and nothing behind. Audio keeps running: each loop is
// copied by the engine's export. False with one of the save's messages in error (when given) on failure; the
// instrument is never changed. Message thread.
bool saveSessionArchive(KovoProcessor& processor, const juce::File& target, const SessionSaveInput& input,
                        juce::String* error);
