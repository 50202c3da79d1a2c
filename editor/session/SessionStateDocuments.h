#pragma once

#include "CachedGlobals.h"
#include "ControlRecords.h"

#include <juce_core/juce_core.h>

// The two settings documents of a session archive as the editor writes and reads them: the global state
// ("session_global.json") from the editor's global values and footer selections, and one loop's ui block from the
// editor's copy of that loop's values. Pure functions over plain records; the window supplies the records and the
// grid's JSON values and does what follows (the grid restore, the commits). Message thread.

// Which footer parameters are selected: a global index 0..18 and a per-loop index 0..46.
struct FooterSelection
{
    int globalParameter = 0;
    int loopParameter = 0;
};

// The global document, keys in document order; the grid's two values are stored as given.
juce::var writeSessionGlobalState(const CachedGlobals& globals, const FooterSelection& selection, bool loopMode,
                                  const juce::var& gridPatternsByTile, const juce::var& monomeLoopAssignmentsByTile);

// Reads a global document over the editor's values and selections; a key that is missing or of the wrong type keeps
// the current value, except the two modes: the length-quantise mode falls back to "quantizeLoopLength" (true gives
// 3, anything else 0) and the rate-scale mode to 0. An older document without "recordThresholdDb" numbered the
// global parameters from 3 on one lower. Nothing happens when state is not an object.
void readSessionGlobalState(const juce::var& state, CachedGlobals& globals, FooterSelection& selection);

// A loop's ui block written from the editor's copy of its values.
juce::var writeSessionLoopState(const LoopControlValues& record, int loopNumber, bool playing, bool recording);
// The editor's copy of a loop's values with a ui block read over it: every key by the rules of its type, the bass
// frequency kept as the nearest MIDI note 0..127 (36 for a frequency not above 0). The record comes back unchanged
// when state is not an object.
LoopControlValues readSessionLoopState(LoopControlValues record, const juce::var& state);

// The selected per-loop parameter after the loop states of an archive were read: an archive none of whose blocks
// has "tapeStopMode" was written before that parameter existed, so an index from 9 on moves up by one; then it is
// clamped to 0..46.
int loopParameterAfterLoopStates(const juce::var& loopStates, int loopParameter);

// The MIDI note nearest to a frequency (halves to even), 0..127; 36 for a frequency not above 0.
int bassNoteOfFrequency(double hz) noexcept;
double frequencyOfBassNote(int note) noexcept;
