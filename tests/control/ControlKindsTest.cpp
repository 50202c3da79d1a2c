/*
 * Checks the functions that turn numeric control kinds into settings. A kind selects a field,
 * decides whether an oscillator may drive it, and sets how a written value is converted, clamped
 * or ignored. Host parameters and oscillators reach the same fields through separate setters, so
 * both are covered, along with the read-back and the oscillator arithmetic. Every test builds its
 * own values, so their order does not matter.
 */
#include "ControlKinds.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(ControlKindsTest, KindsFindTheFieldsTheyDrive)
{
    using V = LoopControlValues;
    struct Case
    {
        int kind;
        // Null stands for a kind without a double field of its own: the whole-number kinds 9, 24
        // and 27, the input slot kinds 28 and 42, and numbers out of range such as -1.
        double V::*field;
    };
    const Case loopCases[] = {
        {0, &V::pan},
        {1, &V::volumeDb},
        {2, &V::bufferKeepGain},
        {3, &V::inputWriteGain},
        {4, &V::loopLengthSeconds},
        {5, &V::loopStartSeconds},
        {7, &V::fadeTimeSeconds},
        {9, nullptr},
        {11, &V::tapePregain},
        {12, &V::tapeBassFrequency},
        {23, &V::noteStartPercent},
        {24, nullptr},
        {27, nullptr},
        {28, nullptr},
        {42, nullptr},
        {43, &V::resetEverySeconds},
        {45, &V::bufferKeepFilterCutoffHz},
        {46, &V::inputLivePercent},
        {47, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : loopCases)
        EXPECT_EQ(loopKindField(c.kind), c.field) << c.kind;

    using G = GlobalSettingsPatch;
    EXPECT_EQ(globalKindField(50), &G::recordThresholdDb);
    EXPECT_EQ(globalKindField(51), &G::lengthQuantizeBpm);
    EXPECT_EQ(globalKindField(54), &G::wetDb);
    EXPECT_EQ(globalKindField(61), &G::reverbModDepthMs);
    EXPECT_EQ(globalKindField(65), &G::reverbShimmerPercent);
    for (int kind : {0, 46, 49, 62, 63, 64, 66})
        EXPECT_EQ(globalKindField(kind), nullptr) << kind;
}

TEST(ControlKindsTest, WholeNumberKindsAreNeverLfoDriven)
{
    for (int kind = 0; kind <= 46; ++kind)
    {
        // Kinds 28 to 42 count as driven although they have no field of their own, so a null field
        // does not mean that an oscillator leaves the kind alone.
        const bool whole = kind == 9 || (kind >= 24 && kind <= 27);
        EXPECT_EQ(isLfoDrivenLoopKind(kind), !whole) << kind;
    }
    EXPECT_FALSE(isLfoDrivenLoopKind(47));
}

TEST(ControlKindsTest, OscillatorsSwingOverTheirRangeFromTheAbsoluteTime)
{
    constexpr double kPi = 3.141592653589793;
    struct Case
    {
        LfoState lfo;
        double seconds, expected;
    };
    // With the range 0 to 1 and a 2 s period, 0.5 s is a quarter turn: 0.5 + 0.5 * sin(pi / 2) =
    // 1. The 1 ms minimum makes 0.00025 s a quarter turn and 0.00075 s three quarters, hence the
    // top 2 and the bottom 0.
    const Case cases[] = {
        {{true, false, 2.0, 4.0, 2.0, 0.0}, 0.5, 0.0},       // not initialized
        {{true, true, 3.0, 3.0, 2.0, 0.0}, 0.5, 3.0},        // an empty range holds its value
        {{true, true, 0.0, 1.0, 2.0, 0.0}, 0.0, 0.5},        // the centre at phase 0
        {{true, true, 0.0, 1.0, 2.0, 0.0}, 0.5, 1.0},        // a quarter period later, the top
        {{true, true, 1.0, 0.0, 2.0, 0.0}, 0.5, 1.0},        // bounds in either order
        {{true, true, -1.0, 1.0, 4.0, kPi / 2.0}, 0.0, 1.0}, // the phase offsets the angle
        {{true, true, 0.0, 2.0, 0.0, 0.0}, 0.00025, 2.0},    // periods below 1 ms count as 1 ms
        {{true, true, 0.0, 2.0, -5.0, 0.0}, 0.00075, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(lfoValue(c.lfo, c.seconds), c.expected, 1e-9) << c.seconds;
}

TEST(ControlKindsTest, ParametersWriteTheirKindsInTheirOwnUnits)
{
    LoopControlValues values;
    // The parameter is a note number: 440 * 2^((36 - 69) / 12) gives 65.406 Hz for note 36. The
    // 69.4 below goes to note 69 first, so the field holds 440 Hz.
    EXPECT_EQ(setLoopControlFromParameter(values, 12, 36.0, std::nullopt), WindowWrite::none);
    EXPECT_DOUBLE_EQ(values.tapeBassFrequency, 65.40639132514966);
    setLoopControlFromParameter(values, 12, 69.4, std::nullopt);
    EXPECT_DOUBLE_EQ(values.tapeBassFrequency, 440.0);

    // Halves go to the even neighbour: 2.5 gives 2 here and 3.5 gives 4 below. Truncating would
    // fail the second check and rounding halves up the first.
    setLoopControlFromParameter(values, 9, 2.5, std::nullopt);
    EXPECT_EQ(values.tapeStopMode, 2);
    setLoopControlFromParameter(values, 25, 3.5, std::nullopt);
    EXPECT_EQ(values.midiChannelMode, 4);
    setLoopControlFromParameter(values, 24, 0.5, std::nullopt);
    EXPECT_TRUE(values.dawSyncEnabled);

    EXPECT_EQ(setLoopControlFromParameter(values, 4, 3.0, std::nullopt), WindowWrite::length);
    EXPECT_EQ(setLoopControlFromParameter(values, 5, 1.0, std::nullopt), WindowWrite::start);
    EXPECT_EQ(values.loopLengthSeconds, 3.0);
    EXPECT_EQ(values.loopStartSeconds, 1.0);

    // The source loop picks the element, not the kind: loop 3 is index 2, though kind 29 is the
    // second slot. 150 is clamped to 100, and without a source loop the next write changes
    // nothing.
    setLoopControlFromParameter(values, 29, 150.0, 3);
    EXPECT_EQ(values.loopInputPercentByLoopNumber[2], 100.0);
    const auto before = values.loopInputPercentByLoopNumber;
    setLoopControlFromParameter(values, 30, 50.0, std::nullopt);
    EXPECT_EQ(values.loopInputPercentByLoopNumber, before);
    setLoopControlFromParameter(values, 46, -5.0, std::nullopt);
    EXPECT_EQ(values.inputLivePercent, 0.0);
}

// A host reads back, in the parameter's units, what the parameter wrote: every loop kind, each with a value off its
// default, and the input slots through the loop they refer to.
TEST(ControlKindsTest, ParametersReadBackWhatTheyWrote)
{
    for (int kind = 0; kind <= control_kind::kLastLoopKind; ++kind)
    {
        const bool wholeNumber = kind == 9 || (kind >= 24 && kind <= 27) || kind == 12;
        // The fraction 0.375 would expose a continuous kind that gets rounded, while the
        // whole-number kinds and the note of kind 12 need values that rounding leaves as they are.
        const double value = kind == 12 ? 41.0 : kind == 24 ? 1.0 : wholeNumber ? 1.0 : 0.375 + kind;
        const std::optional<int> source = kind >= 28 && kind <= 42 ? std::optional<int>(kind - 27) : std::nullopt;
        LoopControlValues values;
        setLoopControlFromParameter(values, kind, value, source);
        const double expected = kind >= 28 ? std::min(value, 100.0) : value;
        EXPECT_DOUBLE_EQ(loopParameterValue(values, kind, source), expected) << "kind " << kind;
    }
    LoopControlValues values;
    values.loopInputPercentByLoopNumber[4] = 40.0;
    EXPECT_EQ(loopParameterValue(values, 28, 5), 40.0);
    EXPECT_EQ(loopParameterValue(values, 28, std::nullopt), 0.0);
    // 70 Hz lies at 69 + 12 * log2(70 / 440), about 37.18, so the read-back gives 37.
    values.tapeBassFrequency = 70.0;
    EXPECT_EQ(loopParameterValue(values, 12, std::nullopt), 37.0) << "the nearest note";
}

TEST(ControlKindsTest, OscillatorsMarkWindowChangesAndLeaveWholeNumbersAlone)
{
    LoopControlState state;
    EXPECT_EQ(setLoopControlFromLfo(state, 4, 2.5, std::nullopt), WindowWrite::length);
    EXPECT_TRUE(state.windowLengthChanged);
    EXPECT_FALSE(state.windowStartChanged);
    setLoopControlFromLfo(state, 5, 0.5, std::nullopt);
    EXPECT_TRUE(state.windowStartChanged);

    // An oscillator writes kind 12 in hertz and without snapping to a note; as a parameter value,
    // 100 would be a note number.
    setLoopControlFromLfo(state, 12, 100.0, std::nullopt);
    EXPECT_EQ(state.tapeBassFrequency, 100.0);
    for (int kind : {9, 24, 25, 26, 27})
        setLoopControlFromLfo(state, kind, 1.0, std::nullopt);
    EXPECT_EQ(state.tapeStopMode, 0);
    EXPECT_FALSE(state.dawSyncEnabled);
    EXPECT_EQ(state.midiChannelMode, 0);
}

TEST(ControlKindsTest, HostParametersMapToFooterKinds)
{
    // The host's order differs from that of the kinds: 2 to 5 map onto 5 to 2 in reverse, and 22
    // and 23 reach kinds 7 and 9. The entries from 24 to 46 map to themselves.
    const std::pair<int, std::optional<int>> cases[] = {
        {0, 0},
        {1, 1},
        {2, 5},
        {3, 4},
        {4, 3},
        {5, 2},
        {6, 8},
        {7, 6},
        {8, 10},
        {21, 23},
        {22, 7},
        {23, 9},
        {24, 24},
        {28, 28},
        {46, 46},
        {47, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& [index, kind] : cases)
        EXPECT_EQ(parameterKindForIndex(index), kind) << index;
}

TEST(ControlKindsTest, ATakenOverOscillatorContinuesFromTheCurrentValue)
{
    struct Case
    {
        double min, max, current, now, period;
    };
    // The phase has to make up for the elapsed time: at 12.25 s a 2 s period has done 6.125 turns,
    // so a zero phase would give about 0.85 instead of the current 0.5. The last case starts at 4,
    // outside its range, and comes out at 1.
    const Case cases[] = {
        {0.0, 1.0, 0.5, 12.25, 2.0}, {-1.0, 1.0, 0.9, 3.0, 4.0}, {-20.0, 0.0, -3.0, 100.0, 0.0},
        {1.0, 0.0, 0.2, 7.5, -1.0},  {0.0, 1.0, 4.0, 1.0, 2.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.current);
        LfoState lfo;
        lfo.period = c.period;
        takeOverLfoRange(lfo, c.min, c.max, c.current, c.now);
        EXPECT_TRUE(lfo.enabled && lfo.initialized);
        EXPECT_EQ(lfo.period, c.period > 0.0 ? c.period : 10.0);
        const double expected = std::clamp(c.current, std::min(c.min, c.max), std::max(c.min, c.max));
        EXPECT_NEAR(lfoValue(lfo, c.now), expected, 1e-9);
    }
}
