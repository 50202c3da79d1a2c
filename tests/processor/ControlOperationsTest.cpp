/*
 * Tests how control changes travel from the setters to the readers. A setter queues its change,
 * publishControlState brings it into the published state, and the published getters show the old
 * values until then. The record switch getters differ in that they answer with a queued value at
 * once.
 */
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;

TEST(ControlOperationsTest, ReadersSeeQueuedChangesOnlyAfterPublication)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    // The first loop made is the active one until a change is published, so a second loop is
    // needed to tell the old active loop from the new.
    const auto first = makeSmallLoop(processor);
    const auto loop = makeSmallLoop(processor);

    LoopControlState state;
    state.pan = -0.75;
    processor.setLoopControlState(loop, state);
    processor.setActiveLoop(loop);
    EXPECT_NE(processor.getPublishedLoopControlState(loop)->pan, -0.75);
    EXPECT_EQ(processor.getPublishedActiveLoop(), first);

    processor.publishControlState();
    EXPECT_EQ(processor.getPublishedLoopControlState(loop)->pan, -0.75);
    EXPECT_EQ(processor.getPublishedActiveLoop(), loop);

    // A loop deleted before the drain does not become the active loop: the queued change becomes one to none, and
    // the first loop of the list takes the part.
    const auto doomed = makeSmallLoop(processor);
    processor.setActiveLoop(doomed);
    processor.deleteLoop(doomed);
    EXPECT_EQ(processor.getPublishedActiveLoop(), first);
}

TEST(ControlOperationsTest, RecordSwitchesPreferQueuedThenPublishedThenLiveSettings)
{
    KovoProcessor processor;
    processor.setRecordThresholdDb(-30.0);
    processor.setAutoTruncationEnabled(true);
    // Read back with no publishControlState in between, so the values just set must already be
    // visible here.
    EXPECT_EQ(processor.getRecordThresholdDb(), -30.0);
    EXPECT_TRUE(processor.isAutoTruncationEnabled());
    EXPECT_FALSE(processor.isRecordChainEnabled());

    GlobalControlState global;
    global.recordThresholdDb = -20.0;
    global.recordChainEnabled = true;
    // The queued state now overrides the threshold of -30 with -20 and switches the record chain
    // on. Auto truncation, which this state leaves at its default, must still read as on.
    processor.setGlobalControlState(global);
    EXPECT_EQ(processor.getRecordThresholdDb(), -20.0);
    EXPECT_TRUE(processor.isRecordChainEnabled());
    EXPECT_TRUE(processor.isAutoTruncationEnabled());

    processor.publishControlState();
    EXPECT_EQ(processor.getRecordThresholdDb(), -20.0);
    EXPECT_EQ(processor.getPublishedGlobalControlState().recordThresholdDb, -20.0);
}
