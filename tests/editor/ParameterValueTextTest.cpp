/*
 * Checks the texts the footer shows for a parameter: its value with a unit, its name, and the
 * plain text offered when the value is edited. Which format applies depends on the kind number,
 * and for some kinds also on a context holding the quantiser and preset name. The rows run each
 * kind through its special values, rounding ties and limits. The editable texts leave units out
 * and have to fit what the parser accepts for the same kind, so a change of unit affects both
 * sides.
 */
#include "footer/ParameterValueText.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The default quantiser leaves lengths in seconds or milliseconds. The preset name is what the row
// for kind 47 expects to see.
ValueTextContext unquantized()
{
    ValueTextContext context;
    context.presetName = "Preset 04";
    return context;
}

// A quarter-bar quantiser at 120 BPM: one unit is 0.5 s, a beat 0.5 s.
ValueTextContext quarterAt120()
{
    ValueTextContext context = unquantized();
    context.quantize.mode = 4;
    context.quantize.bpm = 120.0;
    return context;
}
} // namespace

TEST(ParameterValueTextTest, EveryKindWritesItsValueWithItsUnit)
{
    struct Case
    {
        int kind;
        double value;
        const char* text;
        bool quantized = false;
    };
    // Kind 4 changes from milliseconds to seconds above 2 s, with a small tolerance so that
    // 2.000000001 still reads 2000 ms. With the quantiser on, 2.0 s / 0.5 s gives 4.000 beats.
    // Kind 6 takes semitones from the magnitude, so -0.5 shows -12.0 st. Kind 25 rounds first,
    // then shows the value minus one as the channel, capped at 16. Kind 45 changes to k at 999.5,
    // where rounding would otherwise give 1000Hz. Kinds outside the table fall back to two
    // decimals.
    const Case cases[] = {
        {1, -160.0, "-inf dB"},
        {1, -kInfinity, "-inf dB"},
        {1, -159.9, "-159.9dB"},
        {1, -6.0, "-6.0dB"},
        {1, 12.0, "12.0dB"},
        {2, 0.5, "50%"},
        {3, 0.125, "12%"}, // 12.5 rounds to even
        {8, 1.0, "100%"},
        {4, 1.5, "1500 ms"},
        {4, 2.5, "2.5s"},
        {4, 2.000000001, "2000 ms"},
        {4, 0.005, "5 ms"},
        {4, 2.0, "4.000 beats", true},
        {5, 3.3, "3.3s"},
        {6, 1.0, "1.00 (+0.0 st)"},
        {6, 2.0, "2.00 (+12.0 st)"},
        {6, -0.5, "-0.50 (-12.0 st)"},
        {6, 1.002, "1.00 (+0.0 st)"},
        {6, 0.0, "0.00 (+0.0 st)"},
        {7, 0.1, "0.10s"},
        {9, 0.0, "None"},
        {9, 1.0, "Start"},
        {9, 2.0, "Stop"},
        {9, 3.0, "Start+Stop"},
        {10, 0.5, "0.50"},
        {11, 0.0, "x1.00"},
        {11, 1.5, "x2.50"},
        {12, 36.0, "65.41Hz"},
        {12, 45.0, "110.00Hz"},
        {13, 6.0, "+6.0dB"},
        {14, 0.7071067811865476, "0.71"},
        {15, 18000.0, "18000.0Hz"},
        {17, 10.0, "10.0Hz"},
        {19, 2.0, "2.00s"},
        {21, 0.25, "25%"},
        {23, 50.0, "50%"},
        {24, 1.0, "ON"},
        {24, 0.4, "OFF"},
        {25, 0.0, "NONE"},
        {25, 1.4, "ANY"},
        {25, 2.0, "CH 1"},
        {25, 17.0, "CH 16"},
        {25, 20.0, "CH 16"},
        {26, 1.0, "One-shot"},
        {26, 0.0, "Mellotron"},
        {27, 1.0, "Once"},
        {27, 0.0, "Continuous"},
        {28, 33.3, "33%"},
        {42, 100.0, "100%"},
        {43, 0.0, "Off"},
        {43, 1.5, "1.500s"},
        {43, 1.5, "3.000 beats", true},
        {44, 12.0, "12%"},
        {45, 0.0, "All"},
        {45, -3.0, "All"},
        {45, 12000.0, "12.0k"},
        {45, 999.0, "999Hz"},
        {45, 999.5, "1.0k"},
        {46, 100.0, "100%"},
        {47, 3.0, "Preset 04"},
        {48, 0.0, "UNQUANTIZED"},
        {48, 0.0, "1/4", true}, // follows the quantiser, not the value
        {49, 1.0, "ON"},
        {50, -120.0, "OFF"},
        {50, -119.5, "-119.5 dBFS"},
        {51, 120.0, "120 BPM"},
        {52, -6.0, "-6.0dB"},
        {53, -60.0, "-60.0dB"},
        {55, 12.0, "12.0ms"},
        {56, 100.0, "100.0%"},
        {57, 18000.0, "18000.0Hz"},
        {59, 6000.0, "6000.0Hz"},
        {60, 0.7, "0.70Hz"},
        {61, 8.0, "8.00ms"},
        {62, 0.0, "OFF"},
        {63, 0.0, "0.1 semitone"},
        {63, 1.0, "Major scale"},
        {63, 2.0, "Minor scale"},
        {63, 7.0, "Music Interval"},
        {64, 1.0, "ON"},
        {65, 50.0, "50.0%"},
        {0, -0.25, "-0.25"},
        {66, 0.5, "0.50"},
        {-1, 0.123, "0.12"},
    };
    for (const auto& c : cases)
    {
        const auto context = c.quantized ? quarterAt120() : unquantized();
        EXPECT_EQ(parameterValueText(c.kind, c.value, context), juce::String(c.text)) << c.kind << " " << c.value;
    }
    // NaN must not be taken for silence; it goes through the ordinary decibel format, which has no
    // space before the unit.
    EXPECT_EQ(parameterValueText(1, std::numeric_limits<double>::quiet_NaN(), unquantized()), "nandB");
}

TEST(ParameterValueTextTest, NamesComeFromTheTablesAndInputSlotsFromTheirSourceLoop)
{
    struct Case
    {
        int kind;
        std::optional<int> source;
        const char* name;
    };
    // An input slot is named after its source loop when there is one, otherwise after its own
    // position, kind - 27: kind 30 gives 3. Kinds outside the table, on either side, get the
    // placeholder name instead of an index out of range.
    const Case cases[] = {
        {0, std::nullopt, "Pan"},
        {4, std::nullopt, "Loop Length"},
        {5, std::nullopt, "Loop Start"},
        {23, std::nullopt, "Note Start %"},
        {30, 7, "Input Loop 7"},
        {30, std::nullopt, "Input Loop 3"},
        {28, std::nullopt, "Input Loop 1"},
        {42, 16, "Input Loop 16"},
        {45, std::nullopt, "Record Keep Freq"},
        {47, std::nullopt, "Preset (hold z to save)"},
        {48, std::nullopt, "Quantize Resolution"},
        {57, std::nullopt, "Reverb In LPF"},
        {62, std::nullopt, "Global LFO"},
        {65, std::nullopt, "Reverb Shimmer"},
        {66, std::nullopt, "PARAM"},
        {-1, std::nullopt, "PARAM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parameterDisplayName(c.kind, c.source), juce::String(c.name)) << c.kind;
}

TEST(ParameterValueTextTest, TheValueEditorOffersTheValueInTheUnitItIsTypedIn)
{
    struct Case
    {
        int kind;
        double value;
        const char* text;
        bool quantized = false;
    };
    // These undo the conversions of the parser. Kind 11 adds the one back, so 0.5 becomes 1.5;
    // kind 12 writes the note as hertz; kind 4 at 2 s or less is offered in milliseconds, matching
    // how it will be read. The number of decimals differs by kind: 55.4 becomes 55 for kind 46,
    // while 0.333 becomes 33.3 for kind 21.
    const Case cases[] = {
        {4, 2.0, "2000"},     {4, 1.5, "1500"},     {4, 2.5, "2.5"},     {4, 12.125, "12.125"},  {4, 2.0, "4", true},
        {45, 0.0, "all"},     {45, 1000.0, "1000"}, {45, 5.0, "20"},     {11, 0.5, "1.5"},       {12, 45.0, "110"},
        {12, 36.0, "65.406"}, {2, 0.5, "50"},       {21, 0.333, "33.3"}, {44, 12.5, "12.5"},     {46, 55.4, "55"},
        {43, 1.5, "1.5"},     {43, 1.5, "3", true}, {1, -6.0, "-6"},     {0, 0.25, "0.25"},      {6, 1.0, "1"},
        {7, 0.126, "0.13"},   {61, 8.25, "8.25"},   {60, 0.7, "0.7"},    {15, 18000.0, "18000"}, {57, 18000.0, "18000"},
    };
    for (const auto& c : cases)
    {
        const auto context = c.quantized ? quarterAt120() : unquantized();
        EXPECT_EQ(editableValueText(c.kind, c.value, context.quantize), juce::String(c.text))
            << c.kind << " " << c.value;
    }
}

TEST(ParameterValueTextTest, TrimmedNumbersLoseTrailingZerosAndNegativeZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // Zeros are removed only behind a decimal point, so 100.0 becomes 100 and not 1. Rounding
    // happens before the sign is looked at: -0.4 with no decimals would read -0 and must become 0.
    // The tie 2.5 goes to the even 2.
    const Case cases[] = {
        {0.5, 3, "0.5"}, {-0.0001, 3, "0"}, {100.0, 1, "100"},   {12.0, 0, "12"}, {2.5, 0, "2"},
        {-0.4, 0, "0"},  {1.5, 9, "1.5"},   {-2.25, 2, "-2.25"}, {0.0, 2, "0"},   {1234567.0, 3, "1234567"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTrimmedNumber(c.value, c.decimals), juce::String(c.text)) << c.value;
}
