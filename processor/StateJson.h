#pragma once

#include "ControlState.h"
#include "GlobalSettings.h"
#include "LoopList.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// The control state of the whole instrument as one JSON text: the global settings and oscillators, the active loop
// and every loop's values and oscillators. The saved host state carries it beside the loops' audio.
//
// These are pure functions over plain records: the processor hands in what they read (its published snapshot, its
// loop list, its live settings) and queues what the reader answers. Any thread; nothing shared is touched.

// The version written. Documents of versions 1 to 5 are read; other numbers are read as the nearest of those.
constexpr int kStateJsonVersion = 5;

// The number under key when value is an object and that property holds an int, a 64-bit int or a double; otherwise
// the fallback. Booleans and numeric strings are not numbers.
double readNumberProperty(const juce::var& value, const juce::Identifier& key, double fallback);

// A global oscillator index as a document of that version numbered it, moved to the current kinds: older versions
// had fewer loop kinds in front of the global ones. Indexes up to the version's last loop kind stay.
int remapGlobalLfoIndex(int index, int version) noexcept;

// The document of a snapshot, with the loops in list order (each listed loop's record, or null when the snapshot
// has none for it), as multi-line text.
juce::String writeStateJsonText(const PublishedControlState& snapshot, const std::vector<LoopListing>& loops);

// What the reader starts from.
struct StateJsonReadContext
{
    // The loops as listed now, in list order: elements find their loop by number, else by position.
    std::vector<LoopListing> loops;
    // The global block the replacement starts as (the published one, or a default block).
    GlobalControlState publishedGlobal;
    // Fills the global settings a document leaves out.
    GlobalSettings liveSettings;
    // A loop's values as it holds them now (from its settings); empty when it has none.
    std::function<std::optional<LoopControlValues>(kovo::VoiceHandle)> currentValues;
};

// The whole-state replacement a document describes; empty for empty text, text that does not parse (or is larger or
// nested deeper than the bounds of StateText.h allow), or a top level that is not an object. Values of the wrong type count as missing; loops that cannot be found and oscillators with
// unusable indexes are skipped.
std::optional<ControlStateReplacement> readStateJsonText(const juce::String& text, const StateJsonReadContext& context);
