/*
 * Stateless string helpers clean up dropped text before it is used as a path or logged.
 */
#include "DroppedText.h"

namespace
{
constexpr int kPreviewCharacters = 180;
}

juce::String stripMatchingQuotes(const juce::String& text)
{
    auto result = text.trim();
    if (result.length() > 1)
    {
        const auto first = result[0];
        // Just the outer pair goes, and differing ends such as "a' keep both marks. A lone quote
        // is too short to reach this test.
        if ((first == '"' || first == '\'') && result.getLastCharacter() == first)
            result = result.substring(1, result.length() - 1).trim();
    }
    return result;
}

std::optional<juce::String> fileUrlToPath(const juce::String& text)
{
    if (!text.startsWithIgnoreCase("file://"))
        return std::nullopt;
    // The framework only converts a lower-case "file" scheme to a local file.
    const auto trimmed = text.trim();
    const juce::URL url("file" + trimmed.substring(4));
    if (!url.getScheme().equalsIgnoreCase("file"))
        return std::nullopt;
    const auto path = url.getLocalFile().getFullPathName();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

juce::String singleLinePreview(const juce::String& text)
{
    // Characters map one to one, so "\r\n" becomes two spaces.
    auto result = text.trim().replaceCharacters("\r\n\t", "   ");
    if (result.length() > kPreviewCharacters)
        result = result.substring(0, kPreviewCharacters) + "...";
    return result;
}
