/*
 * Pins down the number handling behind the footer's values: dragging and stepping rates, stepping
 * frequencies, converting between notes and hertz, and evaluating and rephasing an LFO. The
 * functions under test are free functions, mostly run over tables of inputs and expected results,
 * with the failing inputs printed. Many rows sit on a boundary, such as a clamp, a rounding tie,
 * zero or NaN, so changing a limit or a rounding mode shows up here. The LFO tests use lfoValueAt
 * both as a subject and as the means of checking rephaseLfo.
 */
#include "footer/ParameterValueArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The frequency ratio of one semitone, about 1.05946.
const double kSemitone = std::pow(2.0, 1.0 / 12.0);
} // namespace

TEST(ParameterValueArithmeticTest, DraggedRatesSnapToAndArePulledTowardsTheirDetents)
{
    struct Case
    {
        double position;
        double rate;
    };
    // Before detents apply, the position maps to 4 - 8 * position, so 0 is the top rate 4 and 1 is
    // -4. For 0.39 that gives 0.88, which is 0.12 below the detent at 1 and is drawn up to 0.9024
    // without reaching it.
    const Case cases[] = {
        {0.375, 1.0},     // exactly on the detent
        {0.3781, 1.0},    // 0.0248 from it: snapped
        {0.39, 0.902400}, // 0.12 from it: pulled
        {0.5, 0.0},       // no detent near zero
        {0.6, -0.8},      // 0.2 from -1, 0.3 from -0.5: outside the pull
        {0.4375, 0.5},    // the next detent down
        {-1.0, 4.0},      // clamped to the top
        {0.0, 4.0},       {1.0, -4.0}, {2.0, -4.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(rateFromPosition(c.position), c.rate, 1e-4) << c.position;
}

TEST(ParameterValueArithmeticTest, FineRateStepsMoveATenthOfASemitoneAndCrossZeroLinearly)
{
    struct Case
    {
        double rate;
        double steps;
        double expected;
    };
    // Near zero a step is 0.01 of rate instead of 0.1 semitone, since semitones can never reach or
    // cross zero. For 0.125 one step down gives 12.5 - 1 = 11.5 hundredths, rounded to 12. The
    // larger rates here work in semitones of the magnitude, so for a negative rate a step up moves
    // towards zero.
    const Case cases[] = {
        {1.0, 1.0, std::pow(2.0, 0.1 / 12.0)},
        {1.0, -1.0, std::pow(2.0, -0.1 / 12.0)},
        {1.0, 3.5, std::pow(2.0, 0.3 / 12.0)}, // whole steps only
        {1.0, 0.0, 1.0},
        {7.0, 0.0, 4.0},
        {4.0, 1.0, 4.0},
        {0.125, -1.0, 0.12},  // 11.5 rounds away from zero
        {0.005, -1.0, -0.01}, // through zero
        {-0.125, 1.0, -0.12}, // towards zero from below
        {-0.2, -1.0,
         -std::pow(2.0, -27.8 / 12.0)}, // -27.86 st snapped to the 0.1 grid first, then one step further from zero
        {-1.0, 1.0, -std::pow(2.0, -0.1 / 12.0)}, // a step up raises the signed rate
        {0.05, 2.0, 0.07},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepRateFine(c.rate, c.steps), c.expected, 1e-6) << c.rate << " " << c.steps;
}

TEST(ParameterValueArithmeticTest, FrequenciesStepOneSemitoneWhateverTheStepSize)
{
    EXPECT_NEAR(stepFrequency(1000.0, 1.0, 20.0, 18000.0), 1059.4631, 1e-3);
    // Just the sign of the step count matters: 5.25 moves as far as 1.
    EXPECT_NEAR(stepFrequency(1000.0, 5.25, 20.0, 18000.0), 1059.4631, 1e-3);
    EXPECT_NEAR(stepFrequency(1000.0, -1.0, 20.0, 18000.0), 1000.0 / kSemitone, 1e-6);
    // Zero has no semitone neighbours, so it has to be brought up to the lower limit; this holds
    // even for a step of zero, as the next line shows.
    EXPECT_DOUBLE_EQ(stepFrequency(0.0, -1.0, 20.0, 18000.0), 20.0);
    EXPECT_DOUBLE_EQ(stepFrequency(0.0, 0.0, 20.0, 18000.0), 20.0);
    // One semitone up would be about 19060, which is cut to the upper limit.
    EXPECT_DOUBLE_EQ(stepFrequency(17990.0, 1.0, 20.0, 18000.0), 18000.0);
    EXPECT_DOUBLE_EQ(stepFrequency(30000.0, 0.0, 20.0, 18000.0), 18000.0);
}

TEST(ParameterValueArithmeticTest, TheKeepFilterStepsInSemitonesWithOffAboveItsTop)
{
    struct Case
    {
        double value;
        double steps;
        double expected;
    };
    // Zero means off and sits one step above 20000, so leaving it downwards spends the first step
    // on reaching the top. Two steps up from 18000 would give about 20204, past the top, hence
    // off; one step gives about 19070 and stays a frequency.
    const Case cases[] = {
        {0.0, -1.0, 20000.0},                            // off, one step down: the top
        {0.0, -3.0, 20000.0 / std::pow(kSemitone, 2.0)}, // off, three steps: the top and two more
        {0.0, 1.0, 0.0},                                 // off stays off going up
        {kNaN, 1.0, 0.0},
        {20000.0, 1.0, 0.0}, // the top, one up: off
        {18000.0, 2.0, 0.0}, // reaches the top on the way: off
        {18000.0, 1.0, 18000.0 * kSemitone},
        {20000.0, -1.0, 20000.0 / kSemitone},
        {25.0, -10.0, 20.0},
        {1000.0, 0.0, 1000.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepKeepFrequency(c.value, c.steps, 0.0, 20.0, 20000.0), c.expected, 1e-6)
            << c.value << " " << c.steps;
}

TEST(ParameterValueArithmeticTest, BassNotesAndFrequenciesConvert)
{
    struct Case
    {
        double hz;
        int note;
    };
    // Notes are rounded and limited to 24 to 60: 100 Hz is note 43.35 and becomes 43, while 1000
    // Hz would be about 83 and becomes 60. Zero, negative and NaN inputs fall back to 36, but
    // infinity goes to the upper limit.
    const Case cases[] = {
        {65.40639132514966, 36}, {20.0, 24},  {1000.0, 60}, {0.0, 36}, {-5.0, 36}, {kNaN, 36},
        {kInfinity, 60},         {110.0, 45}, {100.0, 43},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frequencyToMidiNote(c.hz), c.note) << c.hz;

    EXPECT_DOUBLE_EQ(midiNoteToFrequency(69), 440.0);
    EXPECT_NEAR(midiNoteToFrequency(36), 65.40639132514966, 1e-9);
    // The round trip covers exactly the allowed notes; outside them the limit would change the
    // result.
    for (int note = 24; note <= 60; ++note)
        EXPECT_EQ(frequencyToMidiNote(midiNoteToFrequency(note)), note);

    EXPECT_DOUBLE_EQ(semitonesOf(2.0), 12.0);
    // Zero and tiny ratios give 0 instead of minus infinity or a huge negative number of
    // semitones.
    EXPECT_DOUBLE_EQ(semitonesOf(0.0), 0.0);
    EXPECT_DOUBLE_EQ(semitonesOf(1e-13), 0.0);
    EXPECT_TRUE(approximatelyEqual(1.0, 1.0 + 1e-7));
    EXPECT_FALSE(approximatelyEqual(1.0, 1.0 + 1e-5));
}

TEST(ParameterValueArithmeticTest, LfoValuesIgnoreTheOrderOfTheBoundsAndTheFlags)
{
    LfoState forward;
    forward.min = 0.0;
    forward.max = 1.0;
    forward.period = 4.0;
    forward.phase = 0.3;
    LfoState backward = forward;
    // If the bounds were not put in order, swapped ones would mirror the wave and give 1 -
    // expected.
    std::swap(backward.min, backward.max);
    for (const double t : {0.0, 0.7, 1.0, 2.5, 123.25})
    {
        const double expected = (std::sin(2.0 * M_PI * t / 4.0 + 0.3) + 1.0) / 2.0;
        EXPECT_NEAR(lfoValueAt(forward, t), expected, 1e-12);
        EXPECT_NEAR(lfoValueAt(backward, t), expected, 1e-12);
    }
    LfoState fast = forward;
    fast.period = 0.0; // taken as 1 ms
    // 0.00025 s is a quarter of the 1 ms period, which adds pi / 2 to the phase.
    EXPECT_NEAR(lfoValueAt(fast, 0.00025), (std::sin(M_PI / 2.0 + 0.3) + 1.0) / 2.0, 1e-9);
}

TEST(ParameterValueArithmeticTest, RephasingPassesThroughTheTargetOnTheNearestBranch)
{
    struct Case
    {
        double target;
        double referenceAngle;
        bool rising;
    };
    // A target of 0.75 needs a sine of 0.5, which occurs at pi / 6 while rising and at 5 pi / 6
    // while falling. The reference angle picks the closer one: 0 takes the first, pi the second.
    const Case cases[] = {
        {0.75, 0.0, true},                     // near the rising branch
        {0.75, M_PI, false},                   // near the falling branch
        {0.25, -0.1, true},  {2.0, 3.0, true}, // clamped to the top
        {-1.0, 0.0, true},                     // clamped to the bottom
    };
    for (const auto& c : cases)
    {
        LfoState lfo;
        lfo.min = 0.0;
        lfo.max = 1.0;
        lfo.period = 8.0;
        lfo.phase = 1.0;
        const double now = 1234.5;
        rephaseLfo(lfo, now, c.target, c.referenceAngle);
        EXPECT_NEAR(lfoValueAt(lfo, now), std::clamp(c.target, 0.0, 1.0), 1e-9) << c.target;
        // At either bound the sine is turning round, so the direction is tested for inner targets
        // alone.
        if (c.target > 0.0 && c.target < 1.0)
        {
            const double slope = lfoValueAt(lfo, now + 1e-3) - lfoValueAt(lfo, now);
            EXPECT_EQ(slope > 0.0, c.rising) << c.target << " " << c.referenceAngle;
        }
    }

    // With equal bounds no phase can reach a different target, and mapping the target into the
    // range would divide by zero, so the phase must stay as it was.
    LfoState collapsed;
    collapsed.min = collapsed.max = 0.5;
    collapsed.phase = 0.25;
    rephaseLfo(collapsed, 10.0, 0.1, 0.0);
    EXPECT_DOUBLE_EQ(collapsed.phase, 0.25);
}
