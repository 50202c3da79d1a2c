/*
 * Checks the pair of play heads that lets a loop jump, wrap, stop and start without clicks. A cut
 * or a wrap hands the active role to the other head, which fades in at the new position while the
 * old one fades out; a stop fades the active head where it is. Tests step the pair one sample at a
 * time through renderAndAdvance and read head states, levels and positions between steps. While
 * the pair is stopping or stopped it publishes a held position, which can differ from where the
 * heads really are.
 */
#include "HeadPair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kRate = 48000.0;
// One second of tape, longer than the window the heads loop in, so positions outside the window
// can still be valid.
constexpr std::uint32_t kFrames = 48000;

struct Tape
{
    // A constant tape makes the output depend on the gains alone, wherever the heads stand.
    // Opposite signs would show up swapped channels.
    std::vector<double> left = std::vector<double>(kFrames, 0.25);
    std::vector<double> right = std::vector<double>(kFrames, -0.25);
};

// A pair whose active head plays the window [1000, 20000) at the given rate, fade 10 ms.
HeadPair playingPair(double rate)
{
    HeadPair pair;
    // The fade of 0.01 s is 480 samples at 48 kHz, the figure behind the sample counts in these
    // tests. After init the active head already plays at full level.
    pair.init(kFrames, 1000, 20000, kRate, 0.01);
    pair.setActiveRate(rate);
    return pair;
}

// Samples until the head that fades out has stopped, found by watching both heads.
int samplesUntilFadeOutEnds(HeadPair& pair, Tape& tape, double rate)
{
    for (int n = 1; n < 100000; ++n)
    {
        pair.setActiveRate(rate);
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
        // Both heads are watched because a cut fades out the inactive one and a stop fades out the
        // active one.
        if (pair.active().state != HeadState::FadeOut && pair.inactive().state != HeadState::FadeOut)
            return n;
    }
    // Lies far from every expected count, so a fade that never ends fails the comparison.
    return -1;
}

TEST(HeadPairTest, NamesEveryStateAndUnknownValues)
{
    EXPECT_STREQ(headStateName(HeadState::Stopped), "Stopped");
    EXPECT_STREQ(headStateName(HeadState::FadeIn), "FadeIn");
    EXPECT_STREQ(headStateName(HeadState::Playing), "Playing");
    EXPECT_STREQ(headStateName(HeadState::FadeOut), "FadeOut");
    // One past the last named state, to reach the fallback name.
    EXPECT_STREQ(headStateName(static_cast<HeadState>(4)), "Unknown");
}

TEST(HeadPairTest, GainsKeepConstantPowerThroughACut)
{
    Tape tape;
    auto pair = playingPair(1.0);
    pair.cut(5000.0, 1.0);
    int fading = 0;
    // 600 steps outlast the 480-sample fade, so the sum is also checked once only one head is
    // left.
    for (int i = 0; i < 600; ++i)
    {
        const auto& in = pair.active();
        const auto& out = pair.inactive();
        // A stopped head counts as silent whatever its gain would say.
        const double a = in.isStopped() ? 0.0 : in.gain();
        const double b = out.isStopped() ? 0.0 : out.gain();
        // Squares are summed because power is what stays constant: halfway through, two gains of
        // about 0.707 give 0.5 + 0.5 = 1.
        ASSERT_NEAR(a * a + b * b, 1.0, 1e-9) << "sample " << i;
        fading += out.state == HeadState::FadeOut;
        pair.setActiveRate(1.0);
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    }
    // Leaves one sample of room below 480 for rounding at the end of the fade.
    EXPECT_GE(fading, 479);
    EXPECT_EQ(pair.active().state, HeadState::Playing);
    EXPECT_EQ(pair.inactive().state, HeadState::Stopped);
}

TEST(HeadPairTest, HeadOutputIsTheGainWeightedSumOfBothHeads)
{
    Tape tape;
    auto pair = playingPair(1.0);
    auto out = pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    EXPECT_DOUBLE_EQ(leftOf(out), 0.25);
    EXPECT_DOUBLE_EQ(rightOf(out), -0.25);
    pair.cut(9000.0, 1.0);
    for (int i = 0; i < 200; ++i)
    {
        // Has to be worked out before the render call, which advances both fades. The gains add
        // directly here, so with both at 0.707 the output is about 0.354, above the tape's 0.25.
        const double expected = 0.25 * (pair.active().gain() + pair.inactive().gain());
        out = pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
        ASSERT_NEAR(leftOf(out), expected, 1e-12);
    }
    EXPECT_EQ(leftOf(pair.renderAndAdvance(nullptr, tape.right.data(), kFrames)), 0.0) << "missing tape reads silence";
}

TEST(HeadPairTest, CutFadesCoverTapeAndStopFadesCoverTime)
{
    struct Case
    {
        const char* name;
        double rate;
        bool stop;
        int samples;
    };
    // A cut fades over 480 frames of tape, so its time is 480 divided by the absolute speed: 960
    // samples at 0.5 and 240 at 2 or -2. Speed 0 would never finish and uses 480 samples instead.
    // A stop takes 480 samples at any speed.
    const Case cases[] = {
        {"cut at half speed", 0.5, false, 960},     {"cut at speed 1", 1.0, false, 480},
        {"cut at speed 2", 2.0, false, 240},        {"cut backwards at speed 2", -2.0, false, 240},
        {"cut on a stopped tape", 0.0, false, 480}, {"stop at half speed", 0.5, true, 480},
        {"stop at speed 2", 2.0, true, 480},        {"stop at speed 4", 4.0, true, 480},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tape tape;
        auto pair = playingPair(c.rate);
        if (c.stop)
            pair.setPlaybackEnabled(false);
        else
            pair.cut(10000.0, c.rate);
        EXPECT_NEAR(samplesUntilFadeOutEnds(pair, tape, c.rate), c.samples, 1);
    }
}

TEST(HeadPairTest, CutDuringACrossfadeTakesOverTheFadingHead)
{
    Tape tape;
    auto pair = playingPair(1.0);
    pair.cut(5000.0, 1.0);
    // 100 of 480 fade samples leave both heads partway, which is the state this test needs.
    for (int i = 0; i < 100; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    ASSERT_EQ(pair.active().state, HeadState::FadeIn);
    // Saved before the second cut, because that cut swaps which head is active.
    const double fadingInPosition = pair.active().position;
    const double reachedLevel = pair.active().fadeLevel;
    ASSERT_GT(reachedLevel, 0.0);
    ASSERT_LT(reachedLevel, 1.0);

    pair.cut(15000.0, 1.0);
    EXPECT_EQ(pair.active().state, HeadState::FadeIn);
    EXPECT_DOUBLE_EQ(pair.active().position, 15000.0);
    EXPECT_DOUBLE_EQ(pair.active().fadeLevel, 0.0);
    EXPECT_EQ(pair.inactive().state, HeadState::FadeOut);
    // The head that was fading in becomes the outgoing one and keeps its place on the tape. The
    // head that was fading out is taken over for the new target.
    EXPECT_DOUBLE_EQ(pair.inactive().position, fadingInPosition);
    EXPECT_DOUBLE_EQ(pair.inactive().fadeLevel, reachedLevel)
        << "the outgoing head fades out from the level it had reached, never jumping up";
}

TEST(HeadPairTest, StoppingDuringAFadeInFadesOutFromTheLevelReached)
{
    Tape tape;
    auto pair = playingPair(1.0);
    pair.cut(5000.0, 1.0);
    for (int i = 0; i < 100; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    const double reachedLevel = pair.active().fadeLevel;
    ASSERT_LT(reachedLevel, 1.0);
    pair.setPlaybackEnabled(false);
    // Unlike a cut, a stop does not swap the heads: the same head turns from fading in to fading
    // out.
    EXPECT_EQ(pair.active().state, HeadState::FadeOut);
    EXPECT_DOUBLE_EQ(pair.active().fadeLevel, reachedLevel);
}

TEST(HeadPairTest, CutTargetsFoldIntoTheTapeButNotIntoTheWindow)
{
    auto pair = playingPair(1.0);
    // Folds by the tape length: 78000.5 - 48000 = 30000.5. Folding by the window would have given
    // another place.
    pair.cut(kFrames + 30000.5, 1.0);
    EXPECT_DOUBLE_EQ(pair.active().position, 30000.5) << "outside the window [1000, 20000) but on the tape";
    pair.cut(-10.0, -1.0);
    // Targets before the start fold from the end: -10 + 48000 = 47990.
    EXPECT_DOUBLE_EQ(pair.active().position, kFrames - 10.0);
    EXPECT_DOUBLE_EQ(pair.active().rate, -1.0);
    pair.cut(100.0, 9.0);
    // The rate given to a cut is limited, so 9 becomes 4.
    EXPECT_DOUBLE_EQ(pair.active().rate, 4.0);
}

TEST(HeadPairTest, WrapsToTheWindowStartForwardAndToTheEndBackwards)
{
    struct Case
    {
        const char* name;
        double rate;
        double start;
        double wrapTarget;
    };
    // Each start lies a few steps from the edge. Forward, 19990 reaches 20000 on the tenth step;
    // backwards at speed 3, 1010 runs 1007, 1004, 1001, 998 and wraps on the fourth.
    const Case cases[] = {
        {"forward", 1.0, 19990.0, 1000.0},
        {"backward", -1.0, 1009.0, 20000.0},
        {"backward fast", -3.0, 1010.0, 20000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tape tape;
        auto pair = playingPair(c.rate);
        // Cutting a stopped pair moves the heads without a crossfade, so the later start is a
        // single fade-in from c.start and the next crossfade seen is the wrap.
        pair.setPlaybackEnabled(false);
        pair.holdAndPark();
        pair.cut(c.start, c.rate);
        pair.setPlaybackEnabled(true);
        int wrappedAt = -1;
        for (int i = 0; i < 20 && wrappedAt < 0; ++i)
        {
            const double before = pair.active().position;
            pair.setActiveRate(c.rate);
            pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
            // An exact comparison works because a wrap sets the position to the window edge
            // itself, dropping any overshoot. Every other step must move by exactly the rate.
            if (pair.active().position == c.wrapTarget)
                wrappedAt = i;
            else
                ASSERT_NEAR(pair.active().position, before + c.rate, 1e-9);
        }
        ASSERT_GE(wrappedAt, 0);
        EXPECT_EQ(pair.active().state, HeadState::FadeIn);
        EXPECT_EQ(pair.inactive().state, HeadState::FadeOut);
        // The outgoing head keeps running past the window edge while it fades.
        const double outgoing = pair.inactive().position;
        // Forward the end is exclusive, so 20000 is already outside; backwards the head must have
        // gone below 1000.
        EXPECT_TRUE(c.rate > 0 ? outgoing >= 20000.0 : outgoing < 1000.0) << outgoing;
    }
}

TEST(HeadPairTest, StoppingHoldsThePositionAndStartingResumesThere)
{
    Tape tape;
    auto pair = playingPair(1.0);
    for (int i = 0; i < 100; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    const double stoppedAt = pair.active().position;
    pair.setPlaybackEnabled(false);
    // Runs past the 480-sample stop fade, so the held position is checked both while the head is
    // still moving and after it has stopped.
    for (int i = 0; i < 600; ++i)
    {
        ASSERT_DOUBLE_EQ(pair.publishedState().publishedPosition, stoppedAt);
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    }
    const auto state = pair.publishedState();
    EXPECT_FALSE(state.audible);
    EXPECT_TRUE(state.fullStop);
    EXPECT_EQ(pair.active().state, HeadState::Stopped);
    EXPECT_DOUBLE_EQ(pair.active().position, stoppedAt) << "parked where playback stopped, not where it faded to";
    // Both heads are parked at the same place, so it does not matter which one the next start
    // uses.
    EXPECT_DOUBLE_EQ(pair.inactive().position, stoppedAt);

    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.active().state, HeadState::FadeIn);
    EXPECT_DOUBLE_EQ(pair.active().position, stoppedAt);
    EXPECT_TRUE(pair.publishedState().audible);
}

TEST(HeadPairTest, StartingAgainDuringTheStopFadeTurnsTheHeadsAround)
{
    Tape tape;
    auto pair = playingPair(1.0);
    pair.setPlaybackEnabled(false);
    for (int i = 0; i < 100; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    // Read in the middle of the stop fade; starting from 0 or from 1 instead would make the level
    // jump.
    const double level = pair.active().fadeLevel;
    ASSERT_LT(level, 1.0);
    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.active().state, HeadState::FadeIn);
    EXPECT_DOUBLE_EQ(pair.active().fadeLevel, level) << "turns around from its current level";
    EXPECT_FALSE(pair.publishedState().fullStop);
    const double position = pair.active().position;
    // Once playing again the pair publishes the live position of the active head, which has moved
    // on during the fade.
    EXPECT_DOUBLE_EQ(pair.publishedState().publishedPosition, position) << "the held position is dropped";
}

TEST(HeadPairTest, SeekWhileSilentParksBothHeadsAndTheNextStartFadesInThere)
{
    Tape tape;
    auto pair = playingPair(1.0);
    pair.setPlaybackEnabled(false);
    // Lets the stop fade run out, so the cut meets two silent heads and has nothing to crossfade.
    for (int i = 0; i < 600; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    pair.cut(7777.0, 1.0);
    EXPECT_EQ(pair.active().state, HeadState::Stopped);
    EXPECT_EQ(pair.inactive().state, HeadState::Stopped);
    EXPECT_DOUBLE_EQ(pair.active().position, 7777.0);
    EXPECT_DOUBLE_EQ(pair.inactive().position, 7777.0);
    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.active().state, HeadState::FadeIn);
    EXPECT_DOUBLE_EQ(pair.active().position, 7777.0);
}
TEST(HeadPairTest, SeekDuringTheStopFadeKeepsTheHeadsStoppingAndParksThemAtTheTarget)
{
    Tape tape;
    auto pair = playingPair(1.0);
    for (int i = 0; i < 100; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    pair.setPlaybackEnabled(false);
    // One step into the fade the pair is stopping but can still be heard, which is neither playing
    // nor parked.
    pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    ASSERT_TRUE(pair.publishedState().audible); // still fading out
    pair.cut(7777.0, 1.0);
    // The target is published at once, although the heads are still fading out elsewhere and only
    // move there when they stop.
    EXPECT_DOUBLE_EQ(pair.publishedState().publishedPosition, 7777.0);
    // Long enough for the fade to end even if the seek had started it again.
    for (int i = 0; i < 2000; ++i)
        pair.renderAndAdvance(tape.left.data(), tape.right.data(), kFrames);
    const auto state = pair.publishedState();
    EXPECT_FALSE(state.audible) << "a seek never brings a stopped loop back";
    EXPECT_TRUE(state.fullStop);
    EXPECT_DOUBLE_EQ(state.publishedPosition, 7777.0);
    EXPECT_DOUBLE_EQ(pair.active().position, 7777.0);
    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.active().state, HeadState::FadeIn);
    // The start uses the position of the seek, not the one where playback was stopped.
    EXPECT_DOUBLE_EQ(pair.active().position, 7777.0);
}
} // namespace
} // namespace kovo
