#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// Reading and writing the editor's JSON documents (the presets file, the session archive's documents). Every one of
// them can come from outside (a file edited by hand, an archive from elsewhere), so reading never trusts a size, a
// depth or a value: texts are bounded and checked as UTF-8 before they are parsed, nesting is bounded before the
// framework's recursive parser sees it, and numbers that are not finite count as absent. Message thread.

// An int, a 64-bit int or a double that is finite. Texts, booleans, objects, arrays, NaN and infinities are not.
bool isJsonNumber(const juce::var& value) noexcept;
// A JSON object (the framework counts arrays as objects too; they are not).
bool isJsonObject(const juce::var& value) noexcept;

// The number stored under key when value is an object and the stored value is a number (isJsonNumber), converted to
// double; else fallback.
double readJsonNumber(const juce::var& value, const juce::Identifier& key, double fallback);
// The boolean stored under key when value is an object and the stored value is a real boolean; else fallback.
bool readBoolProperty(const juce::var& value, const juce::Identifier& key, bool fallback);
// A number truncated toward zero and clamped to lo..hi; fallback when the value is not a number.
int readClampedInteger(const juce::var& value, const juce::Identifier& key, int fallback, int lo, int hi);

// The bytes as text when they are strict UTF-8 without zero bytes and not empty; nothing otherwise.
std::optional<juce::String> decodeUtf8Text(const void* data, std::size_t size);
// The parsed text, or void when it does not parse, or is larger or nests deeper than outside input may.
juce::var parseJsonText(const juce::String& text);
// The whole file as text when it is a regular file (anything else is refused with a log line starting with tag),
// holds at most maxBytes and is valid UTF-8; nothing otherwise.
std::optional<juce::String> readTextFile(const juce::File& file, std::int64_t maxBytes, const juce::String& tag);

// One-line JSON with at most 15 decimal places.
juce::String writeJsonText(const juce::var& value);
// The value as one-line JSON, stored through the framework's replace-with-text operation (a temporary file beside
// the target moved over it, so a failed write leaves the old file whole), 8-bit text without a byte-order mark and
// with CR LF line endings. The parent folder is created when missing. True when the file was written.
bool writeJsonFile(const juce::File& file, const juce::var& value);
