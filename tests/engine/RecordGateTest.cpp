/*
 * Ticks a record gate one sample at a time and checks its state and the two factors it returns,
 * one for the old tape content and one for the new input. A take runs through fade-in, live gains,
 * post-roll and fade-out before the gate is idle again. Settings made between ticks take effect on
 * the next tick, so the tests place each call just before the sample it should affect.
 */
#include "RecordGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kovo
{
namespace
{
TEST(RecordGateTest, TakeFadesInRecordsHoldsThePostRollAndFadesOut)
{
    RecordGate gate;
    ASSERT_EQ(gate.prepare(48000.0), Status::ok);
    ASSERT_EQ(gate.getFadeFrames(), 480u);
    gate.setPostRollSeconds(0.001); // 48 frames
    gate.setKeepGain(0.3);
    gate.setWriteGain(0.8);
    gate.setEnabled(true);

    std::vector<RecordGateTick> ticks;
    for (int i = 0; i < 1000; ++i)
    {
        // The changes come before the tick, so sample 600 itself is the stop. The post-roll covers
        // samples 600 to 647, and the 480 fade-out frames run from 648 to 1127.
        if (i == 600)
        {
            gate.setEnabled(false);
            gate.setKeepGain(0.6); // the stop freezes the gains of its own sample
            gate.setWriteGain(0.4);
        }
        if (i == 610)
            gate.setKeepGain(0.9); // frozen during the post-roll
        ticks.push_back(gate.tick(1.0));
    }
    struct Expect
    {
        int sample;
        RecordGateState state;
        double keep, write;
    };
    // The state stays PostRoll during the fade-out; there is no separate state for it.
    const Expect expected[] = {
        {0, RecordGateState::Recording, 1.0, 0.0},   // first frame: keep all, write nothing
        {479, RecordGateState::Recording, 0.3, 0.8}, // 480th frame: the start gains
        {480, RecordGateState::Recording, 0.3, 0.8}, // live gains from here
        {600, RecordGateState::PostRoll, 0.6, 0.4},  // the stop
        {647, RecordGateState::PostRoll, 0.6, 0.4},  // last post-roll frame
        {648, RecordGateState::PostRoll, 0.6, 0.4},  // first fade-out frame
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.sample);
        EXPECT_EQ(ticks[e.sample].state, e.state);
        EXPECT_NEAR(ticks[e.sample].keepFactor, e.keep, 1e-12);
        EXPECT_NEAR(ticks[e.sample].writeFactor, e.write, 1e-12);
    }
    // Halfway through the fade-in: an equal-power blend from (1, 0) to (0.3, 0.8).
    const double g = 239.0 / 479.0;
    // Dividing by 479 makes the first of the 480 frames exactly 0 and the last exactly 1. At frame
    // 239 the keep factor is about 0.92 and the write factor about 0.56.
    EXPECT_NEAR(ticks[239].keepFactor, std::cos(g * 1.5707963267948966) + std::sin(g * 1.5707963267948966) * 0.3,
                1e-12);
    EXPECT_NEAR(ticks[239].writeFactor, std::sin(g * 1.5707963267948966) * 0.8, 1e-12);
    // The stop is reported on one tick only, so a caller has to act on it right then.
    EXPECT_TRUE(ticks[600].stoppedNow);
    EXPECT_FALSE(ticks[601].stoppedNow);

    int idleAt = -1;
    for (int i = 1000; i < 2000 && idleAt < 0; ++i)
    {
        const auto t = gate.tick(1.0);
        if (i == 648 + 479)
        {
            EXPECT_NEAR(t.keepFactor, 1.0, 1e-12) << "last fade-out frame keeps everything";
            EXPECT_NEAR(t.writeFactor, 0.0, 1e-12);
        }
        // The state is read after the tick, so the gate turns idle on the same sample as its last
        // fade-out frame, not one later.
        if (gate.state() == RecordGateState::Idle)
            idleAt = i;
    }
    EXPECT_EQ(idleAt, 648 + 479);
}

TEST(RecordGateTest, FixedLengthStopsByItselfAndClearsTheRequest)
{
    RecordGate gate;
    gate.prepare(48000.0);
    gate.setMode(RecordGate::kFixedLengthMode);
    EXPECT_EQ(gate.setRecordLengthFrames(0), Status::invalid_argument);
    ASSERT_EQ(gate.setRecordLengthFrames(1000), Status::ok);
    gate.tick(1.0); // the gate's clock runs before the take
    gate.setEnabled(true);
    int stoppedAt = -1;
    // The length counts ticks, not tape distance: at rate -0.5 the take still lasts 1000 samples,
    // 0 to 999, and the stop falls on tick 1000.
    for (int i = 0; i < 1100; ++i)
        if (gate.tick(-0.5).stoppedNow)
            stoppedAt = i;
    EXPECT_EQ(stoppedAt, 1000);
    // The gate withdraws the request itself; otherwise it would start another take as soon as it
    // became idle.
    EXPECT_FALSE(gate.isEnabled());
    EXPECT_EQ(gate.state(), RecordGateState::PostRoll);
}

TEST(RecordGateTest, StopReportsTheDirectionAndReEnablingWaitsForIdle)
{
    RecordGate gate;
    gate.prepare(48000.0);
    gate.setEnabled(true);
    gate.tick(1.0);
    gate.setEnabled(false);
    // The rate was positive on the tick before, so the reported direction comes from the tick that
    // stops the take.
    const auto stop = gate.tick(-2.0);
    EXPECT_TRUE(stop.stoppedNow);
    EXPECT_TRUE(stop.reverse);
    gate.setEnabled(true);
    EXPECT_EQ(gate.tick(1.0).state, RecordGateState::PostRoll) << "a new take only after the gate is idle";
}

TEST(RecordGateTest, WrapDuringTheFadeInEndsItAtOnce)
{
    RecordGate gate;
    gate.prepare(48000.0);
    gate.setKeepGain(0.5);
    gate.setWriteGain(1.0);
    gate.setEnabled(true);
    for (int i = 0; i < 10; ++i)
        gate.tick(1.0);
    // Only 10 of the 480 fade-in frames have passed, so the write factor would still be near 0.03.
    // Ending the fade makes the very next tick use the full gains.
    gate.completeFadeIn();
    const auto t = gate.tick(1.0);
    EXPECT_DOUBLE_EQ(t.keepFactor, 0.5);
    EXPECT_DOUBLE_EQ(t.writeFactor, 1.0);
}
} // namespace
} // namespace kovo
