#pragma once

#include <juce_core/juce_core.h>

// Reading the grid's JSON texts (key patterns, tile assignments), which come from saved state and session files
// and are therefore treated as outside input.

// Nesting deeper than this is refused before the framework's recursive parser sees it; the grid's own documents
// nest four deep.
constexpr int kMaxGridJsonDepth = 32;

// The parsed text, or void when it is empty, does not parse, or is larger or nested deeper than the bounds of
// StateText.h allow (with kMaxGridJsonDepth for the nesting).
juce::var parseGridJsonText(const juce::String& text);
// One-line JSON with at most 15 decimal places, as the state chunk stores it.
juce::String writeGridJsonText(const juce::var& value);

// A tile name read as the framework's string-to-integer conversion reads it (leading white space, a minus sign, the
// digits up to the first other character; no digits read as 0), saturating instead of overflowing.
long long readGridTileNumber(const juce::String& name) noexcept;
// An int, a 64-bit int or a double; texts, booleans, objects and arrays are not numbers.
bool isGridJsonNumber(const juce::var& value) noexcept;
// A JSON object (the framework counts arrays as objects too; they are not).
bool isGridJsonObject(const juce::var& value) noexcept;
