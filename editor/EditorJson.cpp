/*
 * Reads untrusted JSON in stages and writes it back through one routine. Text comes from
 * readTextFile or decodeUtf8Text, parseJsonText turns it into a var, and the typed readers pick
 * values out of that. A stage that fails yields nothing, a void var or the caller's fallback, so
 * callers can chain the stages without separate error handling.
 */
#include "EditorJson.h"

#include "GridJson.h"
#include "RegularFile.h"
#include "StateText.h"

#include <algorithm>
#include <cmath>

bool isJsonNumber(const juce::var& value) noexcept
{
    if (value.isInt() || value.isInt64())
        return true;
    return value.isDouble() && std::isfinite(static_cast<double>(value));
}

bool isJsonObject(const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}

double readJsonNumber(const juce::var& value, const juce::Identifier& key, double fallback)
{
    if (!isJsonObject(value))
        return fallback;
    // A missing key gives a void var, which fails the number test and so ends in the fallback.
    const auto& stored = value.getDynamicObject()->getProperty(key);
    return isJsonNumber(stored) ? static_cast<double>(stored) : fallback;
}

bool readBoolProperty(const juce::var& value, const juce::Identifier& key, bool fallback)
{
    if (!isJsonObject(value))
        return fallback;
    const auto& stored = value.getDynamicObject()->getProperty(key);
    return stored.isBool() ? static_cast<bool>(stored) : fallback;
}

int readClampedInteger(const juce::var& value, const juce::Identifier& key, int fallback, int lo, int hi)
{
    if (!isJsonObject(value) || !isJsonNumber(value.getDynamicObject()->getProperty(key)))
        return fallback;
    // The clamp is done on doubles because converting an out-of-range double to int is undefined.
    // With limits 0..127, 1e12 gives 127 and -0.7 gives 0. lo must not exceed hi.
    const double number = std::trunc(readJsonNumber(value, key, 0.0));
    return static_cast<int>(std::clamp(number, static_cast<double>(lo), static_cast<double>(hi)));
}

std::optional<juce::String> decodeUtf8Text(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;
    auto text = decodeStateText(static_cast<const std::uint8_t*>(data), size);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

juce::var parseJsonText(const juce::String& text)
{
    juce::var parsed;
    if (text.isEmpty() || parseBoundedJson(text, parsed).failed())
        return {};
    return parsed;
}

std::optional<juce::String> readTextFile(const juce::File& file, std::int64_t maxBytes, const juce::String& tag)
{
    // A file that does not exist is an ordinary case and returns before readRegularFile is asked.
    if (!file.exists())
        return std::nullopt;
    const auto bytes = readRegularFile(file, maxBytes, tag);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Text(bytes->getData(), bytes->getSize());
}

juce::String writeJsonText(const juce::var& value)
{
    return writeGridJsonText(value);
}

bool writeJsonFile(const juce::File& file, const juce::var& value)
{
    const auto parent = file.getParentDirectory();
    if (!parent.isDirectory() && !parent.createDirectory())
        return false;
    return file.replaceWithText(writeJsonText(value), false, false, "\r\n");
}
