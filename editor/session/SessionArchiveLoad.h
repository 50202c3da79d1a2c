#pragma once

#include "VoiceHandle.h"

#include <juce_core/juce_core.h>

class KovoProcessor;

// What a load reports to the window: how many manifest entries there were and how many became loops, one line per
// entry that did not, why the archive was refused (empty when it was accepted), the documents the window applies to
// itself afterwards (the global state, and each loaded loop's completed ui block under the decimal text of its new
// voiceHandleKey), and the loop to select.
struct SessionLoadResult
{
    int total = 0;
    int loaded = 0;
    juce::StringArray errors;
    juce::String error;
    juce::var globalState;
    juce::var loopStates;
    kovo::VoiceHandle selectedLoop = kovo::VoiceHandle::none();
    bool hasSelectedLoop = false;
};

// Replaces every loop of the instrument by the loops of a session archive. The archive is checked first (its
// manifest, then every entry: documents, engine numbers, audio decoded and measured against its bytes), so nothing
// is changed when it is refused: false with the reason in result.error. An archive with entries none of which can
// make a loop is refused too. Otherwise the old loops are removed and one loop is built per usable entry, each with
// its audio, window, settings and transport, while audio processing is held (and resumed on every way out); true,
// with one line in result.errors per entry that made no loop. Message thread.
bool loadSessionArchive(KovoProcessor& processor, const juce::File& archive, SessionLoadResult& result);
