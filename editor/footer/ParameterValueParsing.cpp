/*
 * Converts typed text to a parameter value in two stages: parseNumberText extracts a plain number,
 * then parseEditedValue undoes the scaling that the value editor applied for that kind. The unit
 * is never read from the letters typed; it follows from the kind, the quantiser and the value at
 * the start of typing.
 */
#include "ParameterValueParsing.h"

#include "ParameterValueArithmetic.h"
#include "ParameterValueText.h"

#include "ControlKinds.h"
#include "SettingClamps.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
namespace k = control_kind;

bool isUnitCharacter(char c)
{
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto u = static_cast<unsigned char>(c);
    return std::isspace(u) || std::isalpha(u) || c == '%' || c == '/' || c == '_';
}
} // namespace

std::optional<double> parseNumberText(const juce::String& text, bool allowX)
{
    auto trimmed = text.trim();
    if (allowX && (trimmed.startsWithChar('x') || trimmed.startsWithChar('X')))
        trimmed = trimmed.substring(1).trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    const std::string utf8 = trimmed.toStdString();
    const char* start = utf8.c_str();
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    if (end == start || !std::isfinite(number))
        return std::nullopt;
    // A digit after a unit is refused too, so "1/4" yields nothing instead of 1.
    for (const char* c = end; *c != '\0'; ++c)
        if (!isUnitCharacter(*c))
            return std::nullopt;
    return number;
}

std::optional<double> parseEditedValue(int kind, const juce::String& text, double valueAtStart,
                                       const FooterQuantize& quantize)
{
    if (kind == k::kRecordKeepFrequency && text.trim().equalsIgnoreCase("all"))
        return 0.0;

    const auto number = parseNumberText(text, kind == k::kTapeGain);
    if (!number)
        return std::nullopt;
    const double x = *number;
    switch (kind)
    {
    case k::kRecordKeep:
    case k::kRecordNew:
    case k::kReverbSend:
    case k::kNoteSustain:
        return x / 100.0;
    case k::kLoopLength:
        if (quantize.isOn())
            return quantizeLoopLength(quantize.secondsOfBeats(x), quantize.stepSeconds());
        // The starting value picks the unit, not the typed one: 500 means 0.5 s if typing began at
        // 1.5 s, but 500 s if it began at 3 s.
        return valueAtStart <= kLoopLengthInMillisecondsUpTo ? x / 1000.0 : x;
    case k::kTapeGain:
        return x - 1.0;
    case k::kBassFrequency:
        // Refused here because frequencyToMidiNote would turn such input into its default note 36.
        if (!(x > 0.0))
            return std::nullopt;
        return static_cast<double>(frequencyToMidiNote(x));
    case k::kResetEvery:
        if (quantize.isOn())
            return quantizeResetEvery(quantize.secondsOfBeats(x), quantize.stepSeconds());
        return x;
    case k::kRecordKeepFrequency:
        return kovo::clampFrequencyOrOff(x);
    default:
        return x;
    }
}
