/*
 * Checks how text typed into the value editor becomes a parameter value. The first test covers
 * parseNumberText, which finds the number and decides whether the rest can pass as a unit. The
 * second covers parseEditedValue, which adds the conversion for the parameter kind, the value
 * shown when editing began and the quantiser. Text that cannot be used gives an empty optional
 * rather than zero, because zero is a real value for several kinds.
 */
#include "footer/ParameterValueParsing.h"

#include <gtest/gtest.h>

TEST(ParameterValueParsingTest, ANumberMayBeFollowedOnlyByAUnit)
{
    struct Case
    {
        const char* text;
        bool allowX;
        std::optional<double> number;
    };
    // The text after the number may hold letters and signs such as % or /, but a further digit or
    // a # rejects the whole input. Words like inf and nan, and numbers too large for a double such
    // as 1e999, are rejected too. A leading x passes only when allowX is set.
    const Case cases[] = {
        {"12 dB", false, 12.0},
        {"50%", false, 50.0},
        {"3s", false, 3.0},
        {"  7  ", false, 7.0},
        {"-3.5", false, -3.5},
        {"3 m/s", false, 3.0},
        {"1/4", false, std::nullopt}, // a digit after the number
        {"2_beats", false, 2.0},
        {"1e3 Hz", false, 1000.0},
        {"x1.5", true, 1.5},
        {"X 2", true, 2.0},
        {"1 2", false, std::nullopt},
        {"5#", false, std::nullopt},
        {"3.5.1", false, std::nullopt},
        {"", false, std::nullopt},
        {"   ", false, std::nullopt},
        {"x", true, std::nullopt},
        {"abc", false, std::nullopt},
        {"inf", false, std::nullopt},
        {"nan", false, std::nullopt},
        {"1e999", false, std::nullopt},
        {"x1.5", false, std::nullopt},
        {"-", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNumberText(c.text, c.allowX), c.number) << c.text;
}

TEST(ParameterValueParsingTest, TypedTextIsReadInTheUnitOfItsKind)
{
    FooterQuantize off;
    FooterQuantize quarterAt120;
    // With this quantiser both a beat and a unit last 0.5 s, so typed beats are halved into
    // seconds and then rounded to whole units.
    quarterAt120.mode = 4;
    quarterAt120.bpm = 120.0;

    struct Case
    {
        int kind;
        const char* text;
        double valueAtStart;
        std::optional<double> value;
        bool quantized = false;
    };
    // The start value settles the unit for kind 4: 2 or less is read as milliseconds, more as
    // seconds. Kind 11 stores the factor minus one, so x1.5 gives 0.5. Kind 12 turns hertz into a
    // note and refuses 0 and below, where frequencyToMidiNote alone would return 36. Kind 45
    // limits frequencies to 20 to 20000 but keeps 0, which is also what "all" gives.
    const Case cases[] = {
        {2, "50", 1.0, 0.5},
        {8, "25 %", 0.0, 0.25},
        {44, "25", 0.0, 25.0},
        {4, "2000", 2.0, 2.0}, // shown in milliseconds, typed in milliseconds
        {4, "1500 ms", 1.0, 1.5},
        {4, "2.5", 2.5, 2.5},             // shown in seconds, typed in seconds
        {4, "1500", 3.0, 1500.0},         // the kind's clamp limits it afterwards
        {4, "4", 2.0, 2.0, true},         // four beats at 120 BPM
        {4, "3.3 beats", 2.0, 1.5, true}, // 1.65 s rounded to three units
        {11, "x1.5", 0.0, 0.5},
        {11, "X3", 0.0, 2.0},
        {11, "1.5", 0.0, 0.5},
        {12, "110", 36.0, 45.0},
        {12, "65.4 Hz", 45.0, 36.0},
        {12, "5000", 45.0, 60.0},
        {12, "0", 36.0, std::nullopt},
        {12, "-5", 36.0, std::nullopt},
        {43, "1.5", 0.0, 1.5},
        {43, "1", 0.0, 0.5, true},   // one beat is one unit
        {43, "0.4", 0.0, 0.0, true}, // less than half a unit is off
        {45, "ALL", 1000.0, 0.0},
        {45, " all ", 1000.0, 0.0},
        {45, "5", 0.0, 20.0},
        {45, "30000", 0.0, 20000.0},
        {45, "1000 Hz", 0.0, 1000.0},
        {45, "0", 1000.0, 0.0},
        {1, "-12 dB", 0.0, -12.0},
        {1, "1 2", 0.0, std::nullopt},
        {0, "5#", 0.0, std::nullopt},
        {51, "128 BPM", 120.0, 128.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEditedValue(c.kind, c.text, c.valueAtStart, c.quantized ? quarterAt120 : off), c.value)
            << c.kind << " " << c.text;
}
