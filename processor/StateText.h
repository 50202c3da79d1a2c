#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// The texts a saved state carries (the state JSON, the grid's texts) are outside input: a host hands back whatever
// it stored and a file may be damaged. They reach the framework's string and JSON code only through these checks.
// Pure functions; any thread.

// The nesting the framework's recursive JSON reader is allowed: far above the writers' (a state JSON nests four
// deep), far below what overflows a thread's stack.
constexpr int kMaxStateJsonDepth = 64;
// Far above the state JSON of sixteen loops with every oscillator set (a few hundred kilobytes), and small enough
// that the parsed tree stays a modest amount of memory.
constexpr std::size_t kMaxStateJsonBytes = std::size_t{16} << 20;

// True when the bytes are well-formed UTF-8 (no stray continuation, no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut off at the end) and hold no zero byte, which a terminated text cannot carry.
bool isStrictUtf8Text(const std::uint8_t* bytes, std::size_t length) noexcept;

// The text the bytes spell, decoded from a zero-terminated copy; nothing when they are not strict UTF-8 text as
// above. What it answers, written out as UTF-8 again, gives back exactly the bytes read.
std::optional<juce::String> decodeStateText(const std::uint8_t* bytes, std::size_t length);

// The deepest nesting of arrays and objects in a JSON text, counted outside its strings (in either quote, as the
// framework's reader takes them). Never below the depth the reader would reach on the same text, valid or not.
int jsonNestingDepth(const juce::String& text) noexcept;

// juce::JSON::parse for outside input: text longer than maxBytes of UTF-8 or nested deeper than maxDepth fails
// before the recursive reader sees it.
juce::Result parseBoundedJson(const juce::String& text, juce::var& result, int maxDepth = kMaxStateJsonDepth,
                              std::size_t maxBytes = kMaxStateJsonBytes);
