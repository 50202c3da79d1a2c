#include "StateText.h"

#include <algorithm>
#include <vector>

namespace
{
bool isContinuation(std::uint8_t byte) noexcept
{
    return (byte & 0xc0) == 0x80;
}

// The length of the sequence that starts with lead, and the range its second byte must lie in, which is where
// overlong forms, surrogates and values above U+10FFFF are excluded; 0 for a byte that cannot start one.
struct SequenceRule
{
    std::size_t length;
    std::uint8_t secondLow, secondHigh;
};

SequenceRule sequenceRule(std::uint8_t lead) noexcept
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return {2, 0x80, 0xbf};
    if (lead == 0xe0)
        return {3, 0xa0, 0xbf};
    if (lead == 0xed)
        return {3, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef)
        return {3, 0x80, 0xbf};
    if (lead == 0xf0)
        return {4, 0x90, 0xbf};
    if (lead >= 0xf1 && lead <= 0xf3)
        return {4, 0x80, 0xbf};
    if (lead == 0xf4)
        return {4, 0x80, 0x8f};
    return {0, 0, 0};
}
} // namespace

bool isStrictUtf8Text(const std::uint8_t* bytes, std::size_t length) noexcept
{
    std::size_t i = 0;
    while (i < length)
    {
        const auto lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        const auto rule = sequenceRule(lead);
        if (rule.length == 0 || rule.length > length - i)
            return false;
        const auto second = bytes[i + 1];
        if (second < rule.secondLow || second > rule.secondHigh)
            return false;
        for (std::size_t k = 2; k < rule.length; ++k)
            if (!isContinuation(bytes[i + k]))
                return false;
        i += rule.length;
    }
    return true;
}

std::optional<juce::String> decodeStateText(const std::uint8_t* bytes, std::size_t length)
{
    if (length == 0)
        return juce::String();
    if (bytes == nullptr || !isStrictUtf8Text(bytes, length))
        return std::nullopt;
    // The framework's decoder and every reader after it walk the text up to its terminator.
    std::vector<char> terminated(length + 1, '\0');
    std::copy(bytes, bytes + length, terminated.begin());
    return juce::String(juce::CharPointer_UTF8(terminated.data()));
}

int jsonNestingDepth(const juce::String& text) noexcept
{
    const auto* bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();
    int depth = 0;
    int deepest = 0;
    char quote = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = bytes[i];
        if (quote != 0)
        {
            // An escape hides the character after it; bytes of a multi-byte sequence are never ASCII.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        switch (c)
        {
        case '"':
        case '\'':
            quote = c;
            break;
        case '{':
        case '[':
            deepest = std::max(deepest, ++depth);
            break;
        case '}':
        case ']':
            depth = std::max(0, depth - 1);
            break;
        default:
            break;
        }
    }
    return deepest;
}

juce::Result parseBoundedJson(const juce::String& text, juce::var& result, int maxDepth, std::size_t maxBytes)
{
    result = juce::var();
    if (text.getNumBytesAsUTF8() > maxBytes)
        return juce::Result::fail("JSON text longer than " + juce::String(static_cast<juce::int64>(maxBytes)) +
                                  " bytes");
    if (jsonNestingDepth(text) > maxDepth)
        return juce::Result::fail("JSON nested deeper than " + juce::String(maxDepth) + " levels");
    return juce::JSON::parse(text, result);
}
