/*
 * These tests fix how a footer value changes under key steps and vertical drags. Small rules are
 * tested first, such as key acceleration, steps along a musical scale, loop lengths and quantised
 * times. Then come the two functions that pick a rule by kind, steppedParameterValue and
 * parameterValueFromPosition. The last test covers the throttle that limits how often a drag
 * pushes the loop window.
 */
#include "footer/FooterParameterKinds.h"
#include "footer/ParameterStepRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double kSemitone = std::pow(2.0, 1.0 / 12.0);

// One unit in this mode is one beat, so 120 BPM gives 60 / 120 = 0.5 s, the unit used throughout
// the quantised cases.
FooterQuantize quarterAt120()
{
    FooterQuantize quantize;
    quantize.mode = 4;
    quantize.bpm = 120.0;
    return quantize;
}

// By default nothing is quantised, and a 60 s loop starting at 0 leaves the length plenty of room.
StepContext context(int rateScaleMode = 0, FooterQuantize quantize = {}, double duration = 60.0, double start = 0.0)
{
    StepContext c;
    c.quantize = quantize;
    c.rateScaleMode = rateScaleMode;
    c.loopDurationSeconds = duration;
    c.loopStartSeconds = start;
    return c;
}
} // namespace

TEST(FooterStepRulesTest, HeldKeysAccelerateUpToEightStepsAndAPauseResets)
{
    KeyStepAccelerator accelerator;
    double now = 1000.0;
    // Each press 100 ms after the last adds a quarter step: press 28 reaches 1 + 28 * 0.25 = 8,
    // and the two after it stay there.
    for (int press = 0; press <= 30; ++press, now += 100.0)
        EXPECT_DOUBLE_EQ(accelerator.accelerate(1.0, 1, now), std::min(1.0 + 0.25 * press, 8.0)) << press;
    // The loop leaves the clock 100 ms past the last press, which is why adding 60 makes a gap of
    // 160 ms.
    EXPECT_DOUBLE_EQ(accelerator.accelerate(1.0, 1, now + 60.0), 1.0); // 160 ms after the last press
    EXPECT_DOUBLE_EQ(accelerator.accelerate(1.0, 1, now + 100.0), 1.25);
    EXPECT_DOUBLE_EQ(accelerator.accelerate(-1.0, -1, now + 150.0), -1.0); // the direction changed
    EXPECT_DOUBLE_EQ(accelerator.accelerate(-1.0, -1, now + 200.0), -1.25);
}

TEST(FooterStepRulesTest, RatesStepByScaleDegrees)
{
    struct Case
    {
        double rate;
        double steps;
        int mode;
        double expected;
    };
    // A rate is placed on the scale by its distance from 1.0 in semitones. 1.06 lies about 1.009
    // above it, slightly closer to tone 2 than to 0, so one step up gives 4. Near zero that
    // distance grows without limit, so steps there move in hundredths, and 0.005 can go through
    // zero to -0.01. A rate already at 4.0 stays there.
    const Case cases[] = {
        {1.0, 1.0, 1, std::pow(kSemitone, 2.0)}, // major: 0 -> 2
        {1.0, -1.0, 1, 1.0 / kSemitone},         // the tone below 0 is -1
        {1.0, 2.0, 1, std::pow(kSemitone, 4.0)},
        {1.06, 1.0, 1, std::pow(kSemitone, 4.0)},       // off the scale: to the nearest tone (2), then one degree
        {1.0, -1.0, 2, 1.0 / std::pow(kSemitone, 2.0)}, // minor: the tone below 0 is -2
        {1.0, 1.0, 3, std::pow(kSemitone, 4.0)},        // major seventh chord: 0 -> 4
        {-1.0, -1.0, 1, -std::pow(kSemitone, 2.0)},     // reverse: down makes it faster backwards
        {-1.0, 1.0, 1, -1.0 / kSemitone},
        {1.0, 1.0, 0, std::pow(2.0, 0.1 / 12.0)}, // the 0.1-semitone scale
        {4.0, 1.0, 1, 4.0},
        {0.125, -1.0, 1, 0.12}, // linear near zero
        {0.05, -3.0, 1, 0.02},
        {0.005, -1.0, 1, -0.01},
        {2.0, 0.0, 1, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepRateOnScale(c.rate, c.steps, c.mode), c.expected, 1e-9)
            << c.rate << " " << c.steps << " " << c.mode;
}

TEST(FooterStepRulesTest, LoopLengthsStepInMillisecondsBelowTheKneeAndTenthsAboveIt)
{
    struct Case
    {
        double current;
        int direction;
        int steps;
        double expected;
    };
    // Steps are taken one at a time, so a run can change its size at the 2 s knee: 2.3 down five
    // times gives 2.2, 2.1, 2.0, 1.999 and 1.998. Values between grid points land on the grid, as
    // 2.05 goes down to 2.0 and 1.0004 up to 1.001.
    const Case cases[] = {
        {1.999, 1, 1, 2.0},  {2.0, 1, 1, 2.1},      {2.05, -1, 1, 2.0}, {2.0, -1, 1, 1.999}, {1.5, 1, 3, 1.503},
        {1.9995, 1, 1, 2.0}, {0.005, -1, 1, 0.005}, {7.95, 1, 1, 8.0},  {2.3, -1, 5, 1.998}, {1.0004, 1, 1, 1.001},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepLoopLength(c.current, c.direction, c.steps, 0.005, 8.0), c.expected, 1e-12)
            << c.current << " " << c.direction << " " << c.steps;
}

TEST(FooterStepRulesTest, QuantisedLengthsAndResetsStepByWholeUnits)
{
    const double q = quarterAt120().stepSeconds();
    ASSERT_DOUBLE_EQ(q, 0.5);
    // The value is rounded to a whole unit before the step: 1.3 / 0.5 = 2.6 becomes 3 units, or
    // 1.5 s.
    EXPECT_DOUBLE_EQ(stepQuantizedLoopLength(1.3, 1, 1, q), 2.0); // 1.5 + 0.5
    EXPECT_DOUBLE_EQ(stepQuantizedLoopLength(1.3, -1, 1, q), 1.0);
    // A length never goes below one unit, whereas a reset time may go down to 0. The upper limits
    // differ too, 600 s for lengths and 60 s for resets.
    EXPECT_DOUBLE_EQ(stepQuantizedLoopLength(0.5, -1, 3, q), 0.5);
    EXPECT_DOUBLE_EQ(stepQuantizedLoopLength(599.9, 1, 1, q), 600.0);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(0.2, -1, 1, q), 0.0); // below half a unit counts as 0
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(0.2, 1, 1, q), 0.5);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(1.0, -1, 1, q), 0.5);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(0.5, -1, 1, q), 0.0);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(59.8, 1, 2, q), 60.0);

    EXPECT_DOUBLE_EQ(quantizeLoopLength(0.1, q), 0.5);
    EXPECT_DOUBLE_EQ(quantizeLoopLength(1.3, q), 1.5);
    EXPECT_DOUBLE_EQ(quantizeLoopLength(1.25, q), 1.5); // half a unit rounds away from zero
    EXPECT_DOUBLE_EQ(quantizeLoopLength(700.0, q), 600.0);
    // A unit of 0 means no quantising, which leaves only the limits in force.
    EXPECT_DOUBLE_EQ(quantizeLoopLength(-1.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(quantizeLoopLength(700.0, 0.0), 600.0);
    // Exactly half a unit still counts as 0 for a reset, although 1.25 rounds up to 1.5 as it does
    // for a length.
    EXPECT_DOUBLE_EQ(quantizeResetEvery(0.25, q), 0.0);
    EXPECT_DOUBLE_EQ(quantizeResetEvery(0.26, q), 0.5);
    EXPECT_DOUBLE_EQ(quantizeResetEvery(1.25, q), 1.5);
    EXPECT_DOUBLE_EQ(quantizeResetEvery(90.0, 0.0), 60.0);

    FooterQuantize bar;
    bar.mode = 6;
    bar.bpm = 90.4; // rounds to 90
    // Mode 6 lasts four beats. The tempo is also limited to 300 BPM, so 1000 gives 4 * 60 / 300 =
    // 0.8 s.
    EXPECT_DOUBLE_EQ(bar.stepSeconds(), 4.0 * 60.0 / 90.0);
    bar.bpm = 1000.0;
    EXPECT_DOUBLE_EQ(bar.stepSeconds(), 0.8);
    EXPECT_DOUBLE_EQ(FooterQuantize{}.stepSeconds(), 0.0);
}

TEST(FooterStepRulesTest, EveryKindStepsByItsOwnRule)
{
    struct Case
    {
        int kind;
        double current;
        double steps;
        double expected;
        StepContext context;
    };
    const double q = 0.5;
    // Kinds use the step count differently. Volume multiplies it by its table step, so 1.5 steps
    // add 1.5, while kinds 12, 15 and 59 look only at its sign and move by one note or semitone.
    // Kind 45 wraps round at both ends instead of stopping, and kind 48 stops at 0 and 6.
    const Case cases[] = {
        {48, 2.0, 3.0, 5.0, context()}, // quantiser: counted
        {48, 5.0, 3.0, 6.0, context()},
        {48, 1.0, -2.5, 0.0, context()},
        {4, 1.999, 1.0, 2.0, context()},               // length at the knee
        {4, 7.9, 1.0, 8.0, context(0, {}, 10.0, 2.0)}, // the room after the start
        {4, 1.3, 1.0, 2.0, context(0, quarterAt120())},
        {43, 0.2, 1.0, q, context(0, quarterAt120())},
        {43, 0.2, 1.0, 0.21, context()}, // unquantised: the plain step
        {6, 1.0, 1.0, std::pow(kSemitone, 2.0), context(1)},
        {6, 1.0, 1.0, std::pow(2.0, 0.1 / 12.0), context(0)},
        {12, 40.0, 3.5, 41.0, context()}, // one note whatever the acceleration
        {12, 40.0, -1.0, 39.0, context()},
        {15, 1000.0, 3.5, 1000.0 * kSemitone, context()},
        {59, 6000.0, -2.0, 6000.0 / kSemitone, context()},
        {45, 0.0, -1.0, 20000.0, context()},
        {45, 20000.0, 1.0, 0.0, context()},
        {1, -6.0, 1.5, -4.5, context()}, // the acceleration scales the step
        {0, 0.0, -2.0, -0.1, context()},
        {52, -6.0, 1.0, -5.0, context()},
    };
    for (const auto& c : cases)
    {
        const auto stepped = steppedParameterValue(c.kind, c.current, c.steps, c.context);
        ASSERT_TRUE(stepped.has_value()) << c.kind;
        EXPECT_NEAR(*stepped, c.expected, 1e-9) << c.kind << " " << c.current << " " << c.steps;
    }
    // Kind 47, the preset, has no stepped value, so the result is empty.
    EXPECT_EQ(steppedParameterValue(47, 3.0, 1.0, context()), std::nullopt);
}

TEST(FooterStepRulesTest, AVerticalDragSetsEachKindOnItsOwnCurve)
{
    struct Case
    {
        int kind;
        double position;
        double minimum;
        double maximum;
        double expected;
        bool quantized = false;
    };
    // Position 0 is the top and gives the maximum, 1 the bottom. Volume falls evenly in decibels
    // from 12 to 0 over the upper half, then evenly in gain: 0.75 gives a gain of 0.5, about -6
    // dB. Lengths spend the top 70 % between the maximum and 2 s, so 0.35 gives 5 s. Position 0.85
    // is halfway below the knee, 1.0025 s, rounded to 1.003.
    const Case cases[] = {
        {6, 0.375, -4.0, 4.0, 1.0},
        {6, 0.0, -4.0, 4.0, 4.0},
        {1, 0.0, -160.0, 12.0, 12.0},
        {1, 0.25, -160.0, 12.0, 6.0},
        {1, 0.5, -160.0, 12.0, 0.0},
        {1, 0.75, -160.0, 12.0, 20.0 * std::log10(0.5)},
        {1, 1.0, -160.0, 12.0, -160.0},
        {1, -2.0, -160.0, 12.0, 12.0},
        {4, 0.0, 0.005, 8.0, 8.0}, // the top 70 % sweep the long lengths
        {4, 0.35, 0.005, 8.0, 5.0},
        {4, 0.7, 0.005, 8.0, 2.0},    // the knee
        {4, 0.85, 0.005, 8.0, 1.003}, // below it, whole milliseconds
        {4, 1.0, 0.005, 8.0, 0.005},
        {4, 0.25, 0.005, 1.5, 1.126},       // shorter than the knee: linear, whole milliseconds
        {4, 0.5, 0.005, 8.0, 4.0025, true}, // quantising: linear
        {43, 0.99, 0.0, 60.0, 0.5, true},   // quantised to a unit
        {43, 0.996, 0.0, 60.0, 0.0, true},
        {43, 0.99, 0.0, 60.0, 0.6},
        {0, 0.25, -1.0, 1.0, 0.5},
        {52, 1.0, -60.0, 24.0, -60.0},
    };
    for (const auto& c : cases)
    {
        // The caller supplies the limits, so a length can be dragged within its own loop's 8 s
        // rather than the table's 60.
        const auto value = parameterValueFromPosition(c.kind, c.position, c.minimum, c.maximum,
                                                      c.quantized ? quarterAt120() : FooterQuantize{});
        ASSERT_TRUE(value.has_value());
        EXPECT_NEAR(*value, c.expected, 1e-9) << c.kind << " " << c.position;
    }
    EXPECT_EQ(parameterValueFromPosition(47, 0.5, 0.0, 15.0, {}), std::nullopt);
}

TEST(FooterStepRulesTest, WindowPushesOfADragArePacedByTimeAndDistance)
{
    // 2048 frames at 48 kHz are about 0.043 s, the smallest move worth pushing.
    const double span = 2048.0 / 48000.0;
    WindowPushThrottle throttle;
    EXPECT_TRUE(throttle.shouldPush(true, 10.0, 0.0, 4.0, span)); // nothing pushed yet
    throttle.notePush(10.0, 0.0, 4.0);
    // The checks up to the reset are measured against the push noted at 10.0 with start 0 and
    // length 4. Here 50 ms have passed, which is too soon although the length moved by a whole
    // second.
    EXPECT_FALSE(throttle.shouldPush(true, 10.05, 0.0, 3.0, span)); // too soon
    EXPECT_FALSE(throttle.shouldPush(true, 10.2, 0.0, 3.99, span)); // moved less than 2048 frames
    // Both conditions hold: 125 ms have passed and the length moved by 0.1 s. A move of the start
    // alone counts as well.
    EXPECT_TRUE(throttle.shouldPush(true, 10.125, 0.0, 3.9, span));
    EXPECT_TRUE(throttle.shouldPush(true, 10.2, 0.5, 4.0, span));   // the start moved
    EXPECT_TRUE(throttle.shouldPush(false, 10.01, 0.0, 4.0, span)); // no window edit pending: always
    // After a reset the earlier push is forgotten, so an unchanged window goes through after only
    // 10 ms.
    throttle.reset();
    EXPECT_TRUE(throttle.shouldPush(true, 10.01, 0.0, 4.0, span));
}
