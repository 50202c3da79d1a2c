/*
 * Drives the LFO keys through the footer and checks that the processor plays what the footer
 * shows. A test selects a loop or the globals, edits through the footer, runs a block so that the
 * processor takes up the edit, and compares its value with the LFO formula at the same time. Both
 * sides read one test-controlled clock, without which the comparisons would not hold. Published
 * state is read after a block and an explicit publish.
 */
#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"
#include "footer/ParameterValueArithmetic.h"

#include <algorithm>
#include <cmath>

using kovo::VoiceHandle;

namespace
{
namespace k = control_kind;

// The processor's LFO clock, moved by the test together with the footer's.
double sharedClockSeconds = 1000.0;
// Gives the processor the same variable that the footer's clock lambda reads, so the two cannot
// drift apart.
double readSharedClock()
{
    return sharedClockSeconds;
}

// Adds the shared clock to the footer fixture, along with a short way to read the selected loop's
// LFOs.
class FooterLfoKeysTest : public kovo::test::FooterFixture
{
protected:
    FooterLfoKeysTest()
    {
        // The variable outlives a single test, so it is set back to the fixture's start time
        // before either side is given its clock.
        sharedClockSeconds = clockSeconds;
        processor->setControlClockForTesting(readSharedClock);
        footer->setClock([] { return sharedClockSeconds; });
    }

    // Moves time alone. The processor's values follow at the next runBlocks, so tests call that
    // before reading them.
    void advance(double seconds) { sharedClockSeconds += seconds; }

    // Needs a selected loop, since the lookup is dereferenced unchecked. The reference shows later
    // edits, so a test that wants the state from before an edit has to copy it.
    const LfoState& loopLfo(int kind)
    {
        return footer->findSelectedFooterLoopState()->lfos[static_cast<std::size_t>(kind)];
    }
};
} // namespace

TEST_F(FooterLfoKeysTest, AVolumeLfoStartsAroundTheCurrentValueAndTheProcessorRunsIt)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kVolume);
    // The value has to be set before the LFO is switched on, because the first range is built
    // around it: -6 dB with 3.6 dB either side.
    footer->applyTypedValue(k::kVolume, -6.0);

    footer->toggleLfoOnSelectedParameter();
    // Plain auto makes a copy here, which later serves as the state before the period key.
    const auto lfo = loopLfo(k::kVolume);
    EXPECT_TRUE(lfo.enabled);
    EXPECT_NEAR(lfo.min, -9.6, 1e-9);
    EXPECT_NEAR(lfo.max, -2.4, 1e-9);
    EXPECT_GE(lfo.period, 20.0);
    EXPECT_LT(lfo.period, 40.0);
    EXPECT_NEAR(lfoValueAt(lfo, sharedClockSeconds), -6.0, 1e-9); // no jump when it takes over

    runBlocks(1);
    EXPECT_NEAR(infoOf(loop).volumeDb, -6.0, 1e-6);
    // The period is drawn at random: at one of these moments the sweep may pass -6 dB again, not at all of them.
    double furthest = 0.0;
    for (const double later : {3.0, 7.5, 11.0})
    {
        advance(later);
        runBlocks(1);
        EXPECT_NEAR(infoOf(loop).volumeDb, lfoValue(lfo, sharedClockSeconds), 1e-9) << later;
        furthest = std::max(furthest, std::abs(infoOf(loop).volumeDb + 6.0));
    }
    EXPECT_GT(furthest, 0.1); // it moved

    // The period key: 0.1 s longer, the output where it was.
    const double before = lfoValueAt(loopLfo(k::kVolume), sharedClockSeconds);
    // The second argument picks what is moved: 0 the minimum, 1 the maximum, 2 the period.
    footer->adjustLfoBounds(1.0, 2);
    EXPECT_NEAR(loopLfo(k::kVolume).period, lfo.period + 0.1, 1e-12);
    EXPECT_NEAR(lfoValueAt(loopLfo(k::kVolume), sharedClockSeconds), before, 1e-9);
    runBlocks(1);
    EXPECT_NEAR(infoOf(loop).volumeDb, before, 1e-6);
    advance(5.0);
    runBlocks(1);
    // Reads the state again, as the copy taken at the start still has the old period.
    EXPECT_NEAR(infoOf(loop).volumeDb, lfoValue(loopLfo(k::kVolume), sharedClockSeconds), 1e-9);
}

TEST_F(FooterLfoKeysTest, BoundKeysMoveTheRangeTheProcessorSweeps)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kVolume);
    footer->applyTypedValue(k::kVolume, -6.0);
    footer->toggleLfoOnSelectedParameter();

    // A step of volume is 1 dB, so the maximum goes from -2.4 to 0.6.
    footer->adjustLfoBounds(3.0, 1); // W, accelerated: three dB up
    EXPECT_NEAR(loopLfo(k::kVolume).max, 0.6, 1e-9);
    // 0.6 less 15 is -14.4, which is under the minimum of -9.6, so both bounds end there.
    footer->adjustLfoBounds(-15.0, 1); // S far below the minimum drags it down
    EXPECT_NEAR(loopLfo(k::kVolume).max, -14.4, 1e-9);
    EXPECT_NEAR(loopLfo(k::kVolume).min, -14.4, 1e-9);
    footer->adjustLfoBounds(4.0, 0); // Q raises the minimum past the maximum, which follows
    EXPECT_NEAR(loopLfo(k::kVolume).min, -10.4, 1e-9);
    EXPECT_NEAR(loopLfo(k::kVolume).max, -10.4, 1e-9);
    // 200 steps up from -10.4 would give 189.6, so the maximum is clamped while the minimum stays.
    footer->adjustLfoBounds(200.0, 1);
    EXPECT_DOUBLE_EQ(loopLfo(k::kVolume).max, 12.0); // the kind's top

    runBlocks(1);
    processor->publishControlState();
    const auto published = processor->getPublishedLoopControlState(loop);
    EXPECT_NEAR(published->lfos[k::kVolume].min, -10.4, 1e-9);
    EXPECT_DOUBLE_EQ(published->lfos[k::kVolume].max, 12.0);
    // The random period makes exact values unpredictable, so five moments 4 s apart are checked
    // against the bounds, with a little slack for rounding.
    for (int i = 0; i < 5; ++i)
    {
        advance(4.0);
        runBlocks(1);
        EXPECT_GE(infoOf(loop).volumeDb, -10.4 - 1e-9);
        EXPECT_LE(infoOf(loop).volumeDb, 12.0 + 1e-9);
    }
}

TEST_F(FooterLfoKeysTest, RateAndLengthLfosGetTheirOwnFirstRanges)
{
    const auto loop = addLoop(1, 8.0);
    select(loop);
    selectLoopParameterOfKind(k::kRate);
    footer->toggleLfoOnSelectedParameter();
    const double tenth = std::pow(2.0, 1.0 / 120.0);
    // The rate is still 1.0 here, so its range runs from a tenth of a semitone below normal speed
    // to a tenth above.
    EXPECT_NEAR(loopLfo(k::kRate).min, 1.0 / tenth, 1e-12);
    EXPECT_NEAR(loopLfo(k::kRate).max, tenth, 1e-12);
    runBlocks(1);
    EXPECT_NEAR(infoOf(loop).rate, 1.0, 1e-9);
    advance(6.0);
    runBlocks(1);
    EXPECT_NEAR(infoOf(loop).rate, lfoValue(loopLfo(k::kRate), sharedClockSeconds), 1e-9);

    selectLoopParameterOfKind(k::kLoopLength);
    // A length of 0.5 s lies below the 1 s at which a length LFO's first range starts at the
    // earliest, so the minimum is 1.0 and not the typed value. The maximum is the full 8 s of the
    // loop.
    footer->applyTypedValue(k::kLoopLength, 0.5);
    footer->toggleLfoOnSelectedParameter();
    EXPECT_DOUBLE_EQ(loopLfo(k::kLoopLength).min, 1.0);
    EXPECT_DOUBLE_EQ(loopLfo(k::kLoopLength).max, 8.0);

    // Off again: the footer follows the processor's window once more.
    footer->toggleLfoOnSelectedParameter();
    EXPECT_FALSE(footer->isLfoEnabled(k::kLoopLength));
    // Switching off must also clear the changed mark, both in the footer's loop and in the entry
    // found for the selection.
    EXPECT_FALSE(footer->getFooterLoop().lengthChanged);
    EXPECT_FALSE(footer->findSelectedFooterLoopState()->lengthChanged);
}

TEST_F(FooterLfoKeysTest, WholeNumberKindsTakeNoLfo)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    for (const int kind : {k::kTapeStop, k::kDawSync, k::kBassFrequency, k::kMidiChannel})
    {
        selectLoopParameterOfKind(kind);
        footer->toggleLfoOnSelectedParameter();
        EXPECT_FALSE(footer->isLfoEnabled(kind)) << kind;
        // A refused toggle must not leave a first range behind either.
        EXPECT_FALSE(loopLfo(kind).initialized) << kind;
    }
    // Bounds keys on a resting LFO do nothing.
    selectLoopParameterOfKind(k::kReverbSend);
    footer->adjustLfoBounds(1.0, 1);
    EXPECT_FALSE(loopLfo(k::kReverbSend).initialized);
}

TEST_F(FooterLfoKeysTest, AValueSetWhileTheLfoRestsWidensTheRangeItWillSweep)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kVolume);
    footer->applyTypedValue(k::kVolume, -6.0);
    // Switching on and off again leaves a resting LFO that remembers -9.6 to -2.4, which the next
    // typed value can widen.
    footer->toggleLfoOnSelectedParameter();
    footer->toggleLfoOnSelectedParameter();
    ASSERT_FALSE(footer->isLfoEnabled(k::kVolume));

    footer->applyTypedValue(k::kVolume, -20.0);
    EXPECT_NEAR(loopLfo(k::kVolume).min, -20.0, 1e-12);
    EXPECT_NEAR(loopLfo(k::kVolume).max, -2.4, 1e-9);

    footer->toggleLfoOnSelectedParameter(); // resumes from -20 with the remembered range
    EXPECT_NEAR(lfoValueAt(loopLfo(k::kVolume), sharedClockSeconds), -20.0, 1e-9);
    // The remembered range is used again. A new one around -20 would have started at -23.6.
    EXPECT_NEAR(loopLfo(k::kVolume).min, -20.0, 1e-12);
}

TEST_F(FooterLfoKeysTest, GlobalLfosTravelInTheGlobalBlockAndFollowThePublishedState)
{
    addLoop(1, 4.0);
    // With nothing selected, the keys act on the global parameters.
    select(std::nullopt);
    footer->initializeGlobalLfos();
    // Ranges exist for the whole block of global kinds before any of their LFOs is switched on.
    for (int kind = 47; kind <= 65; ++kind)
        EXPECT_TRUE(footer->getLfoStates()[static_cast<std::size_t>(kind)].initialized) << kind;

    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kDry));
    footer->toggleLfoOnSelectedParameter();
    ASSERT_TRUE(footer->isLfoEnabled(k::kDry));
    runBlocks(1);
    processor->publishControlState();
    const auto published = processor->getPublishedGlobalControlState();
    EXPECT_TRUE(published.lfos[k::kDry].enabled);
    EXPECT_FALSE(footer->syncGlobalLfos(published)); // it is what the footer sent

    // Stands in for a change made outside the footer: the published state with another LFO
    // switched on and given a new maximum.
    auto changed = published;
    changed.lfos[k::kWet].enabled = true;
    changed.lfos[k::kWet].max = 3.0;
    EXPECT_TRUE(footer->syncGlobalLfos(changed));
    EXPECT_TRUE(footer->isLfoEnabled(k::kWet));
    // The first sync took the change over, so the same state no longer counts as new.
    EXPECT_FALSE(footer->syncGlobalLfos(changed));

    advance(9.0);
    runBlocks(1);
    // Compares against the published copy, so the processor must be running the LFO it reported.
    EXPECT_NEAR(processor->getGlobalSettings().dryDb, lfoValue(published.lfos[k::kDry], sharedClockSeconds), 1e-9);

    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kRecordChain));
    footer->toggleLfoOnSelectedParameter();
    EXPECT_FALSE(footer->isLfoEnabled(k::kRecordChain));
}
