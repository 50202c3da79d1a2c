/*
 * Checks the functions that create, rephase, widen and adjust an LfoState as plain calculations,
 * with no footer or processor involved. The tests start either from a seeded random initialisation
 * or from a hand-built range, apply an edit, and look at the stored bounds and at the output at
 * one fixed time. Two rules run through them: an edit leaves the output where it was or moves it
 * to a stated value, and bounds stay within the range passed for the parameter.
 */
#include "footer/FooterParameterKinds.h"
#include "footer/ParameterLfoEditing.h"
#include "footer/ParameterValueArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// At a period of 2 s this instant lies 2500.125 periods from zero, so an edit of the period cannot
// keep the output in place without taking the clock into account.
constexpr double kNow = 5000.25;

// The fixed default seed makes the drawn period and phase repeatable from run to run.
LfoState initialisedAround(int kind, double value, double minimum, double maximum, juce::int64 seed = 7)
{
    juce::Random random(seed);
    LfoState lfo;
    initializeLfoAround(lfo, kind, value, minimum, maximum, random);
    return lfo;
}

// Sets the phase and period by hand instead of drawing them. Callers must say whether the LFO is
// enabled because widening treats running and resting LFOs differently.
LfoState rangeOf(double minimum, double maximum, bool enabled, double period = 2.0)
{
    LfoState lfo;
    lfo.enabled = enabled;
    lfo.initialized = true;
    lfo.min = minimum;
    lfo.max = maximum;
    lfo.period = period;
    lfo.phase = 0.4;
    return lfo;
}
} // namespace

TEST(FooterLfoEditingTest, AnLfosFirstRangeLiesAroundTheCurrentValue)
{
    // A semitone is a ratio of 2^(1/12), so a tenth of one is 2^(1/120), about 1.0058.
    const double tenth = std::pow(2.0, 1.0 / 120.0);
    struct Case
    {
        int kind;
        double value;
        double minimum;
        double maximum;
        double lfoMinimum;
        double lfoMaximum;
    };
    // Most rows take a tenth of the parameter's range on either side and clamp it: kind 57 spans
    // 19999, so 18000 gives 16000.1 to 19999.9. Volume at 10 would reach 13.6 and stops at 12. For
    // the rate of -1 the faster speed is the lower number, so the two ratios swap places.
    const Case cases[] = {
        {1, -6.0, -160.0, 12.0, -9.6, -2.4}, // volume: 3.6 dB either side
        {1, 10.0, -160.0, 12.0, 6.4, 12.0},
        {6, 1.0, -4.0, 4.0, 1.0 / tenth, tenth}, // rate: a tenth of a semitone either side
        {6, -1.0, -4.0, 4.0, -tenth, -1.0 / tenth},
        {6, 0.0, -4.0, 4.0, -0.8, 0.8}, // rate at zero: a tenth of the range
        {4, 0.5, 0.005, 8.0, 1.0, 8.0}, // length: from at least 1 s to the room
        {4, 3.0, 0.005, 8.0, 3.0, 8.0},
        {0, 0.0, -1.0, 1.0, -0.2, 0.2},
        {8, 0.0, 0.0, 1.0, 0.0, 0.1},
        {57, 18000.0, 1.0, 20000.0, 16000.1, 19999.9},
        {61, 8.0, 0.0, 10.0, 7.0, 9.0},
    };
    for (const auto& c : cases)
    {
        const auto lfo = initialisedAround(c.kind, c.value, c.minimum, c.maximum);
        EXPECT_TRUE(lfo.initialized);
        EXPECT_FALSE(lfo.enabled);
        EXPECT_NEAR(lfo.min, c.lfoMinimum, 1e-9) << c.kind << " " << c.value;
        EXPECT_NEAR(lfo.max, c.lfoMaximum, 1e-9) << c.kind << " " << c.value;
        // Period and phase are random, so the test can pin just their half-open intervals.
        EXPECT_GE(lfo.period, 20.0);
        EXPECT_LT(lfo.period, 40.0);
        EXPECT_GE(lfo.phase, 0.0);
        EXPECT_LT(lfo.phase, 2.0 * M_PI);
    }

    // An LFO that already has a range is left alone. A fresh one around -6 dB would have started
    // at -9.6, but this keeps its -1 and its 3 s period.
    auto kept = rangeOf(-1.0, 1.0, false, 3.0);
    juce::Random random(1);
    initializeLfoAround(kept, 1, -6.0, -160.0, 12.0, random);
    EXPECT_DOUBLE_EQ(kept.min, -1.0);
    EXPECT_DOUBLE_EQ(kept.period, 3.0);
}

TEST(FooterLfoEditingTest, SwitchingOnTakesOverFromTheCurrentValueWithoutAJump)
{
    for (const juce::int64 seed : {1, 2, 3, 99})
    {
        auto lfo = initialisedAround(1, -6.0, -160.0, 12.0, seed);
        lfo.enabled = true;
        // The drawn phase can put the output anywhere between -9.6 and -2.4 at kNow. Rephasing has
        // to bring it to -6 for each seed.
        rephaseLfo(lfo, kNow, -6.0, lfoAngleAt(lfo, kNow));
        EXPECT_NEAR(lfoValueAt(lfo, kNow), -6.0, 1e-9) << seed;
        EXPECT_NEAR(lfoValue(lfo, kNow), -6.0, 1e-9); // as the processor evaluates it
    }
}

TEST(FooterLfoEditingTest, AValueSetWhileTheLfoRestsWidensItsRange)
{
    auto resting = rangeOf(-9.6, -2.4, false);
    // -20 lies below the old minimum, so that bound moves out to it while the maximum stays at
    // -2.4.
    widenLfoRange(resting, 1, -20.0, -160.0, 12.0);
    EXPECT_DOUBLE_EQ(resting.min, -20.0);
    EXPECT_DOUBLE_EQ(resting.max, -2.4);
    widenLfoRange(resting, 1, 40.0, -160.0, 12.0);
    EXPECT_DOUBLE_EQ(resting.max, 12.0); // clamped to the kind's range
    widenLfoRange(resting, 1, -5.0, -160.0, 12.0);
    EXPECT_DOUBLE_EQ(resting.min, -20.0); // inside: unchanged

    // A running LFO keeps its range even though -20 lies outside it.
    auto running = rangeOf(-9.6, -2.4, true);
    widenLfoRange(running, 1, -20.0, -160.0, 12.0);
    EXPECT_DOUBLE_EQ(running.min, -9.6);

    // Without a first range there is nothing to widen, so the bounds keep their default of zero.
    LfoState fresh;
    widenLfoRange(fresh, 1, -20.0, -160.0, 12.0);
    EXPECT_DOUBLE_EQ(fresh.min, 0.0);

    // Kind 9 is not widened even while resting: 3.0 is within its limits, yet the maximum stays at
    // 1.0.
    auto tapeStop = rangeOf(0.0, 1.0, false);
    widenLfoRange(tapeStop, 9, 3.0, 0.0, 3.0);
    EXPECT_DOUBLE_EQ(tapeStop.max, 1.0);
}

TEST(FooterLfoEditingTest, ThePeriodKeyKeepsTheOutputWhereItIs)
{
    auto lfo = rangeOf(-1.0, 1.0, true, 2.0);
    const double before = lfoValueAt(lfo, kNow);
    // One step is 0.1 s, which takes 2.0 to 2.1.
    adjustLfoPeriod(lfo, 1.0, kNow);
    EXPECT_NEAR(lfo.period, 2.1, 1e-12);
    EXPECT_NEAR(lfoValueAt(lfo, kNow), before, 1e-6);

    // 5000 steps would add 500 s, so the period stops at its top of 120. The same count downwards
    // stops at 0.1, and the output still has not moved after both clamps.
    adjustLfoPeriod(lfo, 5000.0, kNow);
    EXPECT_DOUBLE_EQ(lfo.period, 120.0);
    adjustLfoPeriod(lfo, -5000.0, kNow);
    EXPECT_DOUBLE_EQ(lfo.period, 0.1);
    EXPECT_NEAR(lfoValueAt(lfo, kNow), before, 1e-6);
}

TEST(FooterLfoEditingTest, BoundKeysMoveOneBoundAndPushTheOther)
{
    struct Case
    {
        double lfoMinimum;
        double lfoMaximum;
        LfoBound bound;
        double steps;
        double expectedMinimum;
        double expectedMaximum;
    };
    // Reverb send: step 0.05 within 0..1.
    const Case cases[] = {
        {0.2, 1.0, LfoBound::maximum, 1.0, 0.2, 1.0}, // already at the kind's top
        {0.2, 0.6, LfoBound::maximum, 2.0, 0.2, 0.7},
        {0.4, 0.5, LfoBound::maximum, -3.0, 0.35, 0.35}, // below the minimum: it follows
        {0.4, 0.5, LfoBound::minimum, 4.0, 0.6, 0.6},    // above the maximum: it follows
        {0.0, 0.5, LfoBound::minimum, -1.0, 0.0, 0.5},
    };
    for (const auto& c : cases)
    {
        auto lfo = rangeOf(c.lfoMinimum, c.lfoMaximum, true);
        // With a step of 0.05, three steps down take a maximum of 0.5 to 0.35. That is under the
        // minimum of 0.4, so both bounds end at 0.35. The 0.45 is the value the output should hold
        // after the edit.
        adjustLfoBound(lfo, c.bound, c.steps, parameterStep(8), 0.0, 1.0, 0.45, kNow);
        EXPECT_NEAR(lfo.min, c.expectedMinimum, 1e-12);
        EXPECT_NEAR(lfo.max, c.expectedMaximum, 1e-12);
        // A range collapsed to one point cannot hold 0.45, so the output is compared just where
        // the bounds still differ.
        if (lfo.max - lfo.min > 1e-9)
        {
            EXPECT_NEAR(lfoValueAt(lfo, kNow), std::clamp(0.45, lfo.min, lfo.max), 1e-9);
        }
    }
}

TEST(FooterLfoEditingTest, AfterADragTheLfoResumesFromTheDropPointRising)
{
    auto lfo = rangeOf(-0.2, 0.2, false, 30.0);
    // The drop at 0.5 lies above the old maximum of 0.2, so that bound is raised to it and the LFO
    // resumes from the top of its range.
    resumeLfoAfterDrag(lfo, 0.5, -1.0, 1.0, parameterStep(0), kNow);
    EXPECT_TRUE(lfo.enabled);
    EXPECT_DOUBLE_EQ(lfo.min, -0.2);
    EXPECT_DOUBLE_EQ(lfo.max, 0.5);
    EXPECT_NEAR(lfoValueAt(lfo, kNow), 0.5, 1e-9);

    auto inside = rangeOf(-0.5, 0.5, false, 30.0);
    // A value inside the range is passed twice in a period, once rising and once falling. Half a
    // second is a sixtieth of the 30 s period, too short to reach the top and turn back.
    resumeLfoAfterDrag(inside, 0.1, -1.0, 1.0, parameterStep(0), kNow);
    EXPECT_NEAR(lfoValueAt(inside, kNow), 0.1, 1e-9);
    EXPECT_GT(lfoValueAt(inside, kNow + 0.5), 0.1); // rising

    // Equal bounds would leave the LFO standing still, so the maximum is raised by one step, from
    // 0.3 to 0.35.
    auto collapsed = rangeOf(0.3, 0.3, false, 30.0);
    resumeLfoAfterDrag(collapsed, 0.3, -1.0, 1.0, parameterStep(0), kNow);
    EXPECT_DOUBLE_EQ(collapsed.min, 0.3);
    EXPECT_NEAR(collapsed.max, 0.35, 1e-12);
}

TEST(FooterLfoEditingTest, PublishedLfosAreCopiedOnlyWhenTheyDiffer)
{
    const auto published = rangeOf(0.0, 1.0, true, 4.0);
    auto same = published;
    // A difference of 1e-10 counts as equal, and the target must then keep its own phase rather
    // than be overwritten.
    same.phase += 1e-10;
    EXPECT_FALSE(copyLfoIfChanged(published, same));
    EXPECT_DOUBLE_EQ(same.phase, published.phase + 1e-10);

    // Changes one field per pass, so a field left out of the comparison would fail under its own
    // number. The minimum is off by just 1e-8, which must already count as a difference.
    for (int field = 0; field < 6; ++field)
    {
        auto target = published;
        switch (field)
        {
        case 0:
            target.enabled = false;
            break;
        case 1:
            target.initialized = false;
            break;
        case 2:
            target.min = -1e-8;
            break;
        case 3:
            target.max = 2.0;
            break;
        case 4:
            target.period = 8.0;
            break;
        default:
            target.phase = 0.0;
            break;
        }
        EXPECT_TRUE(copyLfoIfChanged(published, target)) << field;
        // The first call copied the published state, so a second one finds nothing to do.
        EXPECT_FALSE(copyLfoIfChanged(published, target)) << field;
    }
}
