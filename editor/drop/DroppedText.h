#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Text dropped on the editor (a path or a "file://" URL, often wrapped in quotes) turned into a local file path,
// and the one-line form in which dropped text is logged. Pure; message thread.

// Trimmed, and without one pair of matching double or single quotes around it (trimmed again).
juce::String stripMatchingQuotes(const juce::String& text);
// The local path of a "file://" URL (scheme in any case, percent escapes decoded); nothing for any other text.
std::optional<juce::String> fileUrlToPath(const juce::String& text);
// Trimmed, line breaks and tabs as spaces, cut to 180 characters followed by "..." when longer.
juce::String singleLinePreview(const juce::String& text);
