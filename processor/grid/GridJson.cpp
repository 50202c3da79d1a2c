#include "GridJson.h"

#include <limits>

namespace
{
// Whether the brackets outside strings ever nest deeper than the limit.
bool nestsTooDeep(const juce::String& text) noexcept
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxGridJsonDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}
} // namespace

juce::var parseGridJsonText(const juce::String& text)
{
    if (text.isEmpty() || nestsTooDeep(text))
        return {};
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed())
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
