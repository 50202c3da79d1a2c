#pragma once

#include "Preset.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// "presets.json" in the settings folder: a JSON array whose element i is slot i, each {"name", "global", "loops"}.
// The file is outside input (edited by hand, copied between machines, cut short by a full disk), so the reader
// bounds what it reads and never trusts a value; the writer replaces the file only once the new text is whole.
// Message thread.

// A file larger than this is not a presets file: sixteen slots of sixteen loops take about half a megabyte.
constexpr std::int64_t kMaxPresetsFileBytes = 8 * 1024 * 1024;

juce::File presetsFileIn(const juce::File& settingsFolder);

// One array element as a slot; nothing when it is malformed (not an object, "global" not an object, "loops" not an
// array, a loop element not an object). The stored name is taken when it is a string.
std::optional<Preset> parsePreset(const juce::var& entry, int slot);
// The element the writer stores for a slot, keys in file order.
juce::var writePreset(const Preset& preset);

// Exactly sixteen slots: the defaults, overlaid by the well-formed elements of the file (each renamed after its
// slot and given one default loop when it has none). Logs what it did under "[presets]".
std::vector<Preset> loadPresetsFile(const juce::File& file);
// Writes every slot; false (and a "[presets] failed writing" line) when the file could not be replaced, in which
// case the old file is left as it was.
bool savePresetsFile(const juce::File& file, const std::vector<Preset>& presets);
