/*
 * Presses the tape buttons against a real processor and checks the loops after audio blocks have
 * run. A press goes through the transport, a block lets the engine take it up, and infoOf reads
 * the loop back. The fixture supplies the selection and the clock, so a test chooses the target
 * loops and the time between taps itself. With no loop selected, play, stop and winding act on all
 * loops, while record does nothing.
 */
#include "FooterTestSupport.h"

#include "transport/TapeTransport.h"

#include <cmath>

using kovo::VoiceHandle;

namespace
{
class TapeTransportTest : public kovo::test::FooterFixture
{
protected:
    TapeTransportTest()
    {
        // The lambdas read the fixture's members at call time, so a later select() or a change of
        // clockSeconds takes effect without setting up the transport again.
        transport.setSelectedLoopQuery([this] { return viewSelection; });
        transport.setClock([this] { return clockSeconds; });
        transport.setOnTransportChanged([this] { ++refreshes; });
    }

    // A loop of four seconds whose window starts at 0.5 s.
    VoiceHandle addWindowedLoop(std::uint32_t number)
    {
        juce::String error;
        const auto handle = processor->createLoop(4 * 48000, &error, 2.0, 0.5, number);
        // An exception is used because GoogleTest's ASSERT macros need a function that returns
        // void.
        if (!handle)
            throw std::runtime_error(error.toStdString());
        processor->publishControlState();
        runBlocks(1);
        return *handle;
    }

    // Plays a loop at a rate the way the footer would set it.
    void playAt(VoiceHandle handle, double rate)
    {
        footer->setLoopRate(handle, rate);
        processor->getEngine().transport(handle, kovo::TransportCommand::Play);
        runBlocks(2);
        processor->publishControlState();
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(infoOf(handle).isPlaying);
        ASSERT_NEAR(infoOf(handle).rate, rate, 1e-9);
    }

    TapeTransport transport{*processor, *footer};
    int refreshes = 0;
};
} // namespace

TEST_F(TapeTransportTest, FastForwardAndRewindWindTheRateInTenths)
{
    struct Case
    {
        std::optional<double> playingAt; // none: stopped
        bool forward;
        double expected;
    };
    // Winding adds 0.1 in the direction of travel, so 3.95 would reach 4.05 and is held at 4.
    // Against that direction it starts afresh: forward counts from 1 and gives 1.1, for -2.0 as
    // for a stopped loop, while rewind starts at exactly -1, so 0.5 becomes -1 and not 0.4.
    const Case cases[] = {
        {3.95, true, 4.0},                                                           // clamped
        {-2.0, true, 1.1},                                                           // backwards: forward from rest
        {1.0, true, 1.1},    {std::nullopt, true, 1.1}, {std::nullopt, false, -1.0}, // a stopped loop rewinds at -1
        {-1.0, false, -1.1}, {0.5, false, -1.0},        {-3.95, false, -4.0},
    };
    for (const auto& c : cases)
    {
        // A new loop for each row keeps the rate remembered from the row before out of the result.
        kovo::test::removeAllLoops(*processor);
        const auto loop = addWindowedLoop(1);
        select(loop);
        if (c.playingAt)
            playAt(loop, *c.playingAt);
        c.forward ? transport.onTapeFastForward() : transport.onTapeRewind();
        runBlocks(1);
        EXPECT_TRUE(infoOf(loop).isPlaying);
        EXPECT_NEAR(infoOf(loop).rate, c.expected, 1e-9) << c.playingAt.value_or(0.0) << " " << c.forward;
        EXPECT_NEAR(footer->rememberedRate(loop), c.expected, 1e-9);
    }
}

TEST_F(TapeTransportTest, WithoutASelectionTheButtonsActOnEveryLoop)
{
    const auto first = addWindowedLoop(1);
    const auto second = addWindowedLoop(2);
    const auto third = addWindowedLoop(3);
    select(std::nullopt);
    playAt(first, 2.0);
    playAt(second, -1.5);

    transport.onTapeFastForward();
    runBlocks(1);
    // Each loop is wound from its own rate: 2.0 goes to 2.1, the backward -1.5 turns to 1.1, and
    // the stopped third loop starts at 1.1.
    EXPECT_NEAR(infoOf(first).rate, 2.1, 1e-9);
    EXPECT_NEAR(infoOf(second).rate, 1.1, 1e-9);
    EXPECT_NEAR(infoOf(third).rate, 1.1, 1e-9);
    EXPECT_TRUE(infoOf(third).isPlaying);

    transport.onTapeStop();
    runBlocks(1);
    for (const auto loop : {first, second, third})
        EXPECT_FALSE(infoOf(loop).isPlaying);
    EXPECT_GE(refreshes, 2);
}

TEST_F(TapeTransportTest, PlayResumesTheLastRateAndADoubleTapResetsItToOne)
{
    const auto first = addWindowedLoop(1);
    const auto second = addWindowedLoop(2);
    select(std::nullopt);
    playAt(first, -0.5);
    playAt(second, 1.0);
    transport.onTapeStop();
    runBlocks(1);
    ASSERT_FALSE(infoOf(first).isPlaying);

    transport.onTapePlay();
    runBlocks(1);
    EXPECT_TRUE(infoOf(first).isPlaying);
    EXPECT_NEAR(infoOf(first).rate, -0.5, 1e-9); // where it left off
    EXPECT_NEAR(infoOf(second).rate, 1.0, 1e-9);

    // The transport reads this clock, so moving it on by a quarter of a second makes the next
    // press a double tap without any waiting.
    clockSeconds += 0.25;
    transport.onTapePlay(); // double tap
    runBlocks(1);
    EXPECT_NEAR(infoOf(first).rate, 1.0, 1e-9);
    EXPECT_TRUE(infoOf(first).isPlaying);
    EXPECT_NEAR(footer->rememberedRate(first), 1.0, 1e-9);

    // A rate of 2 is set first, since at 1 a reset could not be told from an unchanged rate.
    playAt(first, 2.0);
    clockSeconds += 0.25;
    transport.onTapePlay(); // a third press is not a double tap: the rate stays
    runBlocks(1);
    EXPECT_NEAR(infoOf(first).rate, 2.0, 1e-9);
}

TEST_F(TapeTransportTest, StopStopsThenRewindsToTheWindowStart)
{
    const auto loop = addWindowedLoop(1);
    select(loop);
    playAt(loop, 1.0);
    runBlocks(10);
    // The loop must be clearly past its start at 0.5 s, or the checks below could not tell a stop
    // in place from a rewind.
    ASSERT_GT(infoOf(loop).positionSeconds, 0.55);

    transport.onTapeStop();
    runBlocks(1);
    EXPECT_FALSE(infoOf(loop).isPlaying);
    const double stoppedAt = infoOf(loop).positionSeconds;
    EXPECT_GT(stoppedAt, 0.55);

    transport.onTapeStop(); // again: back to the start of the window
    runBlocks(4);
    EXPECT_FALSE(infoOf(loop).isPlaying);
    EXPECT_NEAR(infoOf(loop).positionSeconds, 0.5, 1e-3);
}

TEST_F(TapeTransportTest, PlayAndStopEndARecordingWithoutPlayingOrSeeking)
{
    const auto loop = addWindowedLoop(1);
    select(loop);
    ASSERT_TRUE(processor->toggleRecord(loop));
    runBlocks(4);
    ASSERT_TRUE(infoOf(loop).isRecording);
    const bool playingWhileRecording = infoOf(loop).isPlaying;

    transport.onTapePlay();
    runBlocks(1);
    EXPECT_FALSE(infoOf(loop).isRecording);
    EXPECT_EQ(infoOf(loop).isPlaying, playingWhileRecording); // play only ended the take

    transport.onTapeRecord();
    runBlocks(4);
    ASSERT_TRUE(infoOf(loop).isRecording);
    const double position = infoOf(loop).positionSeconds;
    transport.onTapeStop();
    runBlocks(1);
    EXPECT_FALSE(infoOf(loop).isRecording);
    EXPECT_FALSE(infoOf(loop).isPlaying);
    EXPECT_GT(infoOf(loop).positionSeconds, 0.5 + 1e-3); // not cut back to the start
    // The position may move on during the block that handles the stop, so it is only bounded from
    // below.
    EXPECT_GE(infoOf(loop).positionSeconds, position - 1e-9);

    select(std::nullopt);
    transport.onTapeRecord(); // nothing to record without a selection
    runBlocks(1);
    EXPECT_FALSE(infoOf(loop).isRecording);
}

TEST_F(TapeTransportTest, TheEffectiveRateFallsBackAndIsNeverZero)
{
    const auto loop = addWindowedLoop(1);
    processor->publishControlState();
    EXPECT_DOUBLE_EQ(TapeTransport::effectiveLoopRate(*processor, loop, 3.0), 1.0); // published: 1
    footer->setLoopRate(loop, -2.5);
    runBlocks(1);
    // The rate comes from the published state, so the order matters: set, run a block, publish,
    // then ask.
    processor->publishControlState();
    EXPECT_DOUBLE_EQ(TapeTransport::effectiveLoopRate(*processor, loop, 1.0), -2.5);
    footer->setLoopRate(loop, 0.0);
    runBlocks(1);
    processor->publishControlState();
    EXPECT_DOUBLE_EQ(TapeTransport::effectiveLoopRate(*processor, loop, 0.5), 0.5); // about 0: the fallback
    EXPECT_DOUBLE_EQ(TapeTransport::effectiveLoopRate(*processor, loop, 0.0), 1.0);
    // The fallback is held to the range as well, so 9 becomes 4.
    EXPECT_DOUBLE_EQ(TapeTransport::effectiveLoopRate(*processor, kovo::VoiceHandle::none(), 9.0), 4.0);
    EXPECT_FALSE(transport.copyLoopInfo(kovo::VoiceHandle::none()).has_value());
}
