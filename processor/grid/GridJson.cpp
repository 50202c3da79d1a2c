/*
 * Turns grid JSON text into values and back, and classifies what was parsed, with failures
 * reported as a void value or a number rather than an exception.
 */
#include "GridJson.h"

#include "StateText.h"

#include <limits>

juce::var parseGridJsonText(const juce::String& text)
{
    juce::var parsed;
    if (text.isEmpty() || parseBoundedJson(text, parsed, kMaxGridJsonDepth).failed())
        return {};
    return parsed;
}

juce::String writeGridJsonText(const juce::var& value)
{
    return juce::JSON::toString(value, true, 15);
}

long long readGridTileNumber(const juce::String& name) noexcept
{
    auto text = name.getCharPointer();
    while (!text.isEmpty() && text.isWhitespace())
        ++text;
    const bool negative = *text == '-';
    if (negative)
        ++text;
    // Below this limit, value * 10 + 9 still fits. Once value reaches it, further digits are
    // consumed but ignored, and negating the result cannot overflow. For example, " -12x" gives
    // -12.
    constexpr long long kLimit = std::numeric_limits<long long>::max() / 10 - 9;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < kLimit)
            value = value * 10 + static_cast<long long>(*text - '0');
    return negative ? -value : value;
}

bool isGridJsonNumber(const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

bool isGridJsonObject(const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}
