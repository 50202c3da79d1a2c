/*
 * Drives the record transport through whole blocks of sound: arming on a threshold, fixed and free
 * lengths, cutting the window to the take, and the chain that hands recording from loop to loop.
 * Most tests remove the constructor's loops, make their own, toggle recording and then run blocks
 * with a BlockRunner, as arms fire and window changes apply inside a block. Requests also come
 * from a second thread, or while no block runs at all. Results are read from the engine's loop
 * info and bounds and from the processor's arm and chain state.
 */
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"
#include "TapeWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::BlockRunner;
using kovo::test::isRecording;
using kovo::test::kTestRate;
using kovo::test::makeLoopOfSeconds;
using kovo::test::removeAllLoops;

namespace
{
double positionOf(KovoProcessor& processor, VoiceHandle loop)
{
    return processor.getEngine().getLoopInfo(loop).positionSeconds;
}

double framesToSeconds(std::uint64_t frames)
{
    return static_cast<double>(frames) / kTestRate;
}

// A deterministic noise in -0.5..0.5 that differs at every frame, so it can be found again at one place only.
float noiseAt(std::uint64_t frame)
{
    // Unsigned arithmetic wraps by definition, so every platform gets the same noise. The low 16
    // bits are then scaled to 0..1 and shifted down by a half.
    auto x = static_cast<std::uint32_t>(frame * 2654435761u + 12345u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(x & 0xFFFFu) / 65535.0f - 0.5f;
}

// Changes a loop's values the way the footer does, through its control state, and lets one block push them.
void changeLoopValues(KovoProcessor& processor, BlockRunner& runner, VoiceHandle loop,
                      const std::function<void(LoopControlValues&)>& change)
{
    // Starts from the loop's present values, so that only what the change touches differs
    // afterwards.
    auto values = processor.buildLoopControlState(loop).value();
    change(values);
    processor.setLoopControlState(loop, makeDefaultLoopSettings(values));
    // This silent block also advances the runner's frame count by 480, so a signal used afterwards
    // does not start at frame 0.
    runner.run(480, nullptr);
}
} // namespace

TEST(RecordTransportTest, ThresholdArmingStartsAtTheFirstSampleWhoseLouderChannelReachesIt)
{
    // The second block is quiet on the left and crosses -30 dB (0.0316) on the right from frame 100 on.
    const auto signal = [](std::uint64_t frame, int channel) -> float
    {
        if (frame < 512)
            return 0.0f;
        // 0.02 is about -34 dB and 0.04 about -28 dB, so only the right channel ever reaches -30
        // dB. Looking at the left channel or at an average of 0.03 would miss it.
        return channel == 1 && frame >= 512 + 100 ? 0.04f : 0.02f;
    };
    struct Case
    {
        const char* label;
        double thresholdDb;
        bool armedByToggle;
        // The crossing is at frame 612 of the 1024 that are run, which leaves 412 recorded frames.
        // Where silence is enough, or no threshold is set, recording covers both blocks.
        std::uint64_t framesRecordedAfterTwoBlocks;
    };
    const Case cases[] = {
        {"-30 dB waits for the crossing frame", -30.0, true, 512 - 100},
        {"-110 dB is met by silence at the next block's first frame", -110.0, true, 1024},
        {"-120 dB is off and records at once", -120.0, false, 1024},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KovoProcessor processor;
        removeAllLoops(processor);
        const auto loop = makeLoopOfSeconds(processor, 1, 1.0);
        processor.setRecordThresholdDb(c.thresholdDb);

        // The toggle answers true in both cases, whether it arms the loop or starts recording at
        // once.
        ASSERT_TRUE(processor.toggleRecord(loop));
        EXPECT_EQ(processor.getLoopArmState(loop), c.armedByToggle);
        EXPECT_EQ(isRecording(processor, loop), !c.armedByToggle);

        BlockRunner runner(processor);
        runner.run(512, signal);
        runner.run(512, signal);
        EXPECT_TRUE(isRecording(processor, loop));
        // The arm is used up when it fires; a loop is not armed and recording at the same time.
        EXPECT_FALSE(processor.getLoopArmState(loop));
        // The head stands at 0 until recording begins, so the position counts the recorded frames:
        // 412 frames are about 0.00858 s.
        EXPECT_NEAR(positionOf(processor, loop), framesToSeconds(c.framesRecordedAfterTwoBlocks), 1e-9);
    }
}

TEST(RecordTransportTest, AnArmedLoopWaitsWhileNoSampleReachesTheThreshold)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 1.0);
    processor.setRecordThresholdDb(-30.0);
    ASSERT_TRUE(processor.toggleRecord(loop));

    BlockRunner runner(processor);
    // 0.03 lies just below the threshold of -30 dB (0.0316), so a comparison that is slightly too
    // generous would fire here.
    runner.runFor(4096, 512, [](std::uint64_t, int) { return 0.03f; });
    EXPECT_FALSE(isRecording(processor, loop));
    EXPECT_TRUE(processor.getLoopArmState(loop));
}

TEST(RecordTransportTest, ASecondToggleDisarmsTheLoop)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 1.0);
    processor.setRecordThresholdDb(-30.0);

    ASSERT_TRUE(processor.toggleRecord(loop));
    ASSERT_TRUE(processor.toggleRecord(loop));
    EXPECT_FALSE(processor.getLoopArmState(loop));

    BlockRunner runner(processor);
    // This signal is far above the threshold, so an arm that survived the second toggle would
    // start recording in the first block.
    runner.runFor(2048, 512, [](std::uint64_t, int) { return 0.5f; });
    EXPECT_FALSE(isRecording(processor, loop));
}

TEST(RecordTransportTest, FixedLengthRecordingLastsTheWindowAtThePlayRate)
{
    struct Case
    {
        double rate;
        std::uint64_t frames;
    };
    // The window of 2 s holds 96000 frames. At half speed the head needs twice as many to cross
    // it, and the direction makes no difference.
    const Case cases[] = {{1.0, 96000}, {0.5, 192000}, {-0.5, 192000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        KovoProcessor processor;
        removeAllLoops(processor);
        const auto loop = makeLoopOfSeconds(processor, 1, 2.0);
        BlockRunner runner(processor);
        // Record mode "fixed length" without post-roll.
        changeLoopValues(processor, runner, loop,
                         [&](LoopControlValues& values)
                         {
                             // These values must be in place before the toggle. The block that
                             // pushes them runs before recording and so does not count towards its
                             // length.
                             values.recordMode = 1;
                             values.fadeTimeSeconds = 0.0;
                             values.playbackRate = c.rate;
                         });

        EXPECT_EQ(processor.computeFixedRecordLengthFrames(loop), c.frames);
        ASSERT_TRUE(processor.toggleRecord(loop));
        runner.runFor(c.frames, 1000, nullptr);
        // Exactly the fixed length has run and the loop still counts as recording; the stop shows
        // with the next frame, which the block of one frame provides.
        EXPECT_TRUE(isRecording(processor, loop));
        runner.run(1, nullptr);
        EXPECT_FALSE(isRecording(processor, loop));
    }
}

TEST(RecordTransportTest, StoppingAFreeRecordingCutsTheWindowToTheTakeOnlyWhenItAppliesCleanly)
{
    struct Case
    {
        const char* label;
        double rate;
        double startSeconds;
        double recordSeconds;
        bool truncated;
    };
    // Starting at 1 s, a take of 3 s ends at 4 s and can become the window. One of 10 s passes the
    // window's end at 10 s and wraps, so start and stop no longer enclose it. A take made
    // backwards leaves the window alone as well.
    const Case cases[] = {
        {"forward, stopped before the wrap", 1.0, 1.0, 3.0, true},
        {"forward, stopped after a wrap", 1.0, 1.0, 10.0, false},
        {"started while playing backwards", -1.0, 5.0, 2.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KovoProcessor processor;
        removeAllLoops(processor);
        // The buffer is a second longer than the window, so the window's end and the buffer's end
        // are different places.
        const auto loop = makeLoopOfSeconds(processor, 1, 10.0, static_cast<std::uint32_t>(11 * kTestRate));
        processor.setAutoTruncationEnabled(true);
        BlockRunner runner(processor);
        changeLoopValues(processor, runner, loop, [&](LoopControlValues& values) { values.playbackRate = c.rate; });
        // Comes after the block that pushes the rate, as that block could move the head away from
        // the start position.
        ASSERT_EQ(processor.getEngine().seekToSeconds(loop, c.startSeconds), kovo::Status::ok);

        ASSERT_TRUE(processor.toggleRecord(loop));
        runner.runFor(static_cast<std::uint64_t>(c.recordSeconds * kTestRate), 480, nullptr);
        ASSERT_TRUE(processor.toggleRecord(loop));
        // The cut is queued by the stop and reaches the engine's bounds with this block.
        runner.run(480, nullptr);

        const auto bounds = processor.getEngine().getLoopBoundsSeconds(loop);
        const auto settings = processor.getLoopSettings(loop);
        ASSERT_TRUE(settings.has_value());
        const double start = c.truncated ? 1.0 : 0.0;
        const double end = c.truncated ? 4.0 : 10.0;
        EXPECT_NEAR(bounds.start, start, 1e-6);
        EXPECT_NEAR(bounds.end, end, 1e-6);
        // The stored settings must follow the engine's bounds, or the two would disagree about the
        // window after the cut.
        EXPECT_NEAR(settings->loopStartSeconds, start, 1e-6);
        EXPECT_NEAR(settings->loopLengthSeconds, end - start, 1e-6);
    }
}

TEST(RecordTransportTest, AutoTruncationOffLeavesTheWindow)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 10.0);
    // The same take as the forward case above, from 1 s to 4 s, which would be cut if the switch
    // were on. The test leaves the switch at its default.
    ASSERT_EQ(processor.getEngine().seekToSeconds(loop, 1.0), kovo::Status::ok);

    BlockRunner runner(processor);
    ASSERT_TRUE(processor.toggleRecord(loop));
    runner.runFor(static_cast<std::uint64_t>(3 * kTestRate), 480, nullptr);
    ASSERT_TRUE(processor.stopRecording(loop));
    runner.run(480, nullptr);
    EXPECT_NEAR(processor.getEngine().getLoopBoundsSeconds(loop).end, 10.0, 1e-9);
}

// Three loops numbered 1, 2 and 3 of 2400 frames each (each wraps after five blocks of 480), with the record
// chain on.
class RecordChainTest : public ::testing::Test
{
protected:
    // The constructor's own loops have to go first, as the chain would otherwise have other loops
    // to move on to than these three.
    RecordChainTest()
    {
        removeAllLoops(processor);
        for (std::uint32_t number = 1; number <= 3; ++number)
            handles.push_back(makeLoopOfSeconds(processor, number, 0.05));
        processor.setRecordChainEnabled(true);
    }

    // Which loops record after each of the blocks, with repeats folded: the order in which recording moved.
    std::vector<std::vector<int>> recordingSequence(int blocks)
    {
        std::vector<std::vector<int>> sequence;
        for (int b = 0; b < blocks; ++b)
        {
            // The state is read once per block, so a change shows after the block in which it
            // happened.
            runner.run(480, nullptr);
            std::vector<int> now;
            for (const auto handle : handles)
                if (isRecording(processor, handle))
                    now.push_back(processor.getLoopNumber(handle).value_or(-1));
            // An empty list counts as a state too: it shows that nothing was recording for at
            // least one block.
            if (sequence.empty() || sequence.back() != now)
                sequence.push_back(now);
        }
        return sequence;
    }

    KovoProcessor processor;
    // Holds a reference to the processor, so it must be declared after it.
    BlockRunner runner{processor};
    std::vector<VoiceHandle> handles;
};

TEST_F(RecordChainTest, RecordingPassesToTheNextLoopAtEachWrapAndTheChainEndsAfterTheLast)
{
    ASSERT_TRUE(processor.toggleRecord(handles[0]));
    EXPECT_TRUE(processor.getRecordChainState().active);

    // Three passes of five blocks take about 15 of the 40 blocks. The rest shows that the chain
    // does not start again from loop 1.
    const std::vector<std::vector<int>> expected = {{1}, {2}, {3}, {}};
    EXPECT_EQ(recordingSequence(40), expected);
    EXPECT_FALSE(processor.getRecordChainState().active);
}

TEST_F(RecordChainTest, TogglingTheCurrentLoopStopsItAndEndsTheChain)
{
    ASSERT_TRUE(processor.toggleRecord(handles[0]));
    // The limit on the blocks lets a chain that never moves on fail at the assertion below instead
    // of running for ever.
    for (int b = 0; b < 40 && !isRecording(processor, handles[1]); ++b)
        runner.run(480, nullptr);
    ASSERT_TRUE(isRecording(processor, handles[1]));
    ASSERT_TRUE(processor.toggleRecord(handles[1]));

    // The chain ends with the toggle itself, before another block has run.
    EXPECT_FALSE(processor.getRecordChainState().active);
    const std::vector<std::vector<int>> expected = {{}};
    // 30 blocks are six passes of a loop, enough for a chain still alive to hand recording on to
    // loop 3.
    EXPECT_EQ(recordingSequence(30), expected);
}

TEST_F(RecordChainTest, AThresholdArmedChainBecomesActiveOnlyWhenTheArmFires)
{
    const auto first = handles[0];
    const auto second = handles[1];
    processor.setRecordThresholdDb(-30.0);

    ASSERT_TRUE(processor.toggleRecord(first));
    EXPECT_TRUE(processor.getLoopArmState(first));
    // An arm alone does not make the chain active, as the sound that starts it may never come.
    EXPECT_FALSE(processor.getRecordChainState().active);
    // Arming another loop for the chain replaces the first arm.
    ASSERT_TRUE(processor.toggleRecord(second));
    EXPECT_FALSE(processor.getLoopArmState(first));
    EXPECT_TRUE(processor.getLoopArmState(second));

    // The threshold is crossed inside the block, at frame 200, so the arm fires and the chain
    // starts within this one block.
    runner.run(480, [](std::uint64_t frame, int) { return frame >= 200 ? 0.5f : 0.0f; });
    EXPECT_TRUE(isRecording(processor, second));
    EXPECT_FALSE(isRecording(processor, first));
    const auto chain = processor.getRecordChainState();
    EXPECT_TRUE(chain.active);
    ASSERT_TRUE(chain.currentLoop.has_value());
    EXPECT_TRUE(sameVoiceHandle(*chain.currentLoop, second));
}

TEST(RecordTransportTest, RecordingTwoSecondsPlaysThemBackAtTheNextPassOfTheLoop)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 4.0);
    const auto recordFrames = static_cast<std::uint64_t>(2 * kTestRate);
    const auto loopFrames = static_cast<std::uint64_t>(4 * kTestRate);

    BlockRunner runner(processor);
    // The runner starts at frame 0 with the head at 0, so a frame's index is also its place in the
    // loop during the first pass. After the take the input is silent and cannot be mistaken for
    // playback.
    const auto input = [&](std::uint64_t frame, int) { return frame < recordFrames ? noiseAt(frame) : 0.0f; };
    ASSERT_TRUE(processor.toggleRecord(loop));
    runner.runFor(recordFrames, 480, input);
    ASSERT_TRUE(processor.toggleRecord(loop));
    EXPECT_FALSE(isRecording(processor, loop));

    std::vector<float> output;
    runner.runFor(loopFrames, 480, input, [&](std::uint64_t, float left, float) { output.push_back(left); });

    // The second pass starts at 4 s, 2 s after the stop. The writer runs a few frames behind the play head, so
    // each input frame comes back that many frames early. Skip the fades at both ends of the take.
    const auto writerLead = static_cast<std::ptrdiff_t>(kovo::TapeWriter::kFramesBehindHead);
    // 50 ms at each end. The margin also keeps the indices inside the output for lags of up to 480
    // frames either way.
    const std::size_t margin = 2400;
    const auto correlationAt = [&](std::ptrdiff_t lag)
    {
        double cross = 0.0, signalEnergy = 0.0, outputEnergy = 0.0;
        for (std::size_t j = margin; j + margin < recordFrames; ++j)
        {
            const double s = noiseAt(j);
            // The output begins at the stop, 96000 frames in, and the second pass begins another
            // 96000 frames later. Input frame j is therefore expected at 96000 + j, less the
            // writer's lead.
            const auto at = static_cast<std::ptrdiff_t>(loopFrames - recordFrames + j) - writerLead + lag;
            const double o = output[static_cast<std::size_t>(at)];
            cross += s * o;
            signalEnergy += s * s;
            outputEnergy += o * o;
        }
        // Dividing by the energies makes the result independent of level. The tiny term avoids
        // dividing zero by zero: a silent output gives 0 and fails the check.
        return cross / std::sqrt(signalEnergy * outputEnergy + 1e-30);
    };
    EXPECT_GT(correlationAt(0), 0.99);
    // Neighbouring noise values are unrelated, so a shift of even one frame must make the match
    // vanish. This pins the playback to the exact frame.
    for (const std::ptrdiff_t lag : {-480, -1, 1, 480})
        EXPECT_LT(std::abs(correlationAt(lag)), 0.1) << "lag " << lag;
}

TEST(RecordTransportTest, AToggleFromAnotherThreadRunsAtTheStartOfTheNextBlock)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 10.0);
    // Marks audio as started, so the other thread's toggle is handed to a block.
    processor.prepareToPlay(kTestRate, 480);

    std::atomic<bool> answered{false};
    // Needs no atomic of its own, as it is read only after the join.
    bool result = false;
    std::thread editor(
        [&]
        {
            result = processor.toggleRecord(loop);
            answered = true;
        });
    BlockRunner runner(processor);
    // Blocks must keep coming while the other thread waits for its answer. The limit ends the loop
    // should no answer arrive.
    for (int b = 0; b < 100000 && !answered; ++b)
        runner.run(480, nullptr);
    editor.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(isRecording(processor, loop));

    // Recording covered whole blocks only: it began between two of them.
    runner.run(480, nullptr);
    const double frames = positionOf(processor, loop) * kTestRate;
    // The remainder is the distance to the nearest multiple of 480, so a start inside a block
    // would show. The window of 480000 frames is itself such a multiple, and a wrap would not
    // disturb the check.
    EXPECT_NEAR(std::remainder(frames, 480.0), 0.0, 1e-6);
    processor.releaseResources();
}

TEST(RecordTransportTest, ARequestFromAnotherThreadStillRunsWhenNoBlockComes)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 1.0);
    // Audio was started but the host sends no blocks: the caller takes its request back and runs it itself.
    processor.prepareToPlay(kTestRate, 480);
    EXPECT_TRUE(processor.toggleRecord(loop));
    EXPECT_TRUE(isRecording(processor, loop));
    processor.releaseResources();
    // Once playback is released the toggle works on the same loop and now stops its recording.
    EXPECT_TRUE(processor.toggleRecord(loop));
    EXPECT_FALSE(isRecording(processor, loop));
}

TEST(RecordTransportTest, RecordOperationsAnswerFalseForLoopsTheEngineDoesNotKnow)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 1.0);
    // The handle is kept after its loop is gone, which makes it a stale one for the four calls
    // below.
    ASSERT_TRUE(processor.deleteLoop(loop));
    EXPECT_FALSE(processor.toggleRecord(loop));
    EXPECT_FALSE(processor.startRecording(loop));
    EXPECT_FALSE(processor.stopRecording(loop));
    EXPECT_FALSE(processor.abortRecording(loop));
}

// The record transport on loops the processor made itself.
class RecordStateOfListedLoopsTest : public ::testing::Test
{
protected:
    RecordStateOfListedLoopsTest() { removeAllLoops(processor); }

    VoiceHandle loop(std::uint32_t number) { return makeLoopOfSeconds(processor, number, 1.0); }

    // Loops 1 and 2, both armed for a threshold of -30 dB.
    std::vector<VoiceHandle> twoArmedLoops()
    {
        processor.setRecordThresholdDb(-30.0);
        const std::vector<VoiceHandle> armed = {loop(1), loop(2)};
        // With the chain off both arms stand side by side; with it on, the second toggle would
        // replace the first arm.
        for (const auto handle : armed)
            EXPECT_TRUE(processor.toggleRecord(handle));
        return armed;
    }

    // A loud block: every pending arm fires.
    void runLoudBlock()
    {
        // 0.5 is about -6 dB, well above the threshold of -30 dB used here.
        runner.run(480, [](std::uint64_t, int) { return 0.5f; });
    }

    KovoProcessor processor;
    BlockRunner runner{processor};
};

TEST_F(RecordStateOfListedLoopsTest, DeletingALoopDropsItsArmAndEndsTheChainItBelongsTo)
{
    struct Case
    {
        const char* label;
        bool chainOn;
        double thresholdDb;
    };
    const Case cases[] = {
        {"a single arm", false, -30.0},
        {"the arm that would start a chain", true, -30.0},
        {"the chain's recording loop", true, -120.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        processor.setRecordChainEnabled(c.chainOn);
        processor.setRecordThresholdDb(c.thresholdDb);
        const auto gone = loop(1);
        // The next loop in line, which must not take over the recording when the first is deleted.
        const auto next = loop(2);
        ASSERT_TRUE(processor.toggleRecord(gone));
        // At -120 dB the threshold is off and the loop records at once, so only the first two
        // cases have an arm to drop.
        EXPECT_EQ(processor.getLoopArmState(gone), c.thresholdDb > -120.0);

        ASSERT_TRUE(processor.deleteLoop(gone));
        EXPECT_FALSE(processor.getLoopArmState(gone));
        EXPECT_FALSE(processor.getRecordChainState().active);
        // Loud enough to fire a left-over arm, and it gives a chain that is still alive a chance
        // to move on.
        runLoudBlock();
        EXPECT_FALSE(isRecording(processor, next));
        // The cases share one processor, so each clears its loops to let the next make its loops 1
        // and 2 anew.
        removeAllLoops(processor);
    }
}

TEST_F(RecordStateOfListedLoopsTest, DeletingOneLoopKeepsTheArmsOfTheOthers)
{
    const auto armed = twoArmedLoops();
    const auto gone = armed[0];
    const auto kept = armed[1];

    ASSERT_TRUE(processor.deleteLoop(gone));
    EXPECT_TRUE(processor.getLoopArmState(kept));
    // The flag in the loop list must agree with the arm state, also after the list has changed
    // through the deletion.
    EXPECT_EQ(processor.findLoopEntry(kept)->recordArmed, 1);
    runLoudBlock();
    EXPECT_TRUE(isRecording(processor, kept));
    EXPECT_FALSE(processor.getLoopArmState(kept));
}

TEST_F(RecordStateOfListedLoopsTest, ResyncingTheLoopTablesDropsEveryArmAndTheChain)
{
    const auto armed = twoArmedLoops();
    processor.resyncLoopTables();
    for (const auto handle : armed)
        EXPECT_FALSE(processor.getLoopArmState(handle));

    // A loop made afterwards in a freed slot waits for no arm.
    const auto fresh = loop(1);
    // An old arm still tied to the slot would start the new loop here.
    runLoudBlock();
    EXPECT_FALSE(isRecording(processor, fresh));

    // With the threshold off the toggle starts the chain at once, so the second resync meets a
    // running chain instead of an arm.
    processor.setRecordThresholdDb(-120.0);
    processor.setRecordChainEnabled(true);
    ASSERT_TRUE(processor.toggleRecord(fresh));
    ASSERT_TRUE(processor.getRecordChainState().active);
    processor.resyncLoopTables();
    EXPECT_FALSE(processor.getRecordChainState().active);
}

TEST(RecordTransportTest, SwitchesSetThroughTheControlStateRuleRecordingBeforeABlockAppliesThem)
{
    // The live settings say otherwise than the control state.
    struct Case
    {
        const char* label;
        double liveThresholdDb;
        // An empty value leaves the switch out of the control state, so the case tests the other
        // one.
        std::optional<double> thresholdDb;
        std::optional<bool> chainOn;
        bool published;
        bool armed;
        bool chainActive;
    };
    const Case cases[] = {
        {"a queued threshold arms", -120.0, -30.0, std::nullopt, false, true, false},
        {"a published threshold arms", -120.0, -30.0, std::nullopt, true, true, false},
        {"a queued threshold of -120 dB records at once", -30.0, -120.0, std::nullopt, false, false, false},
        {"a queued record chain starts a chain", -120.0, std::nullopt, true, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KovoProcessor processor;
        removeAllLoops(processor);
        // The live threshold is set to give the opposite result where a case tests the threshold,
        // so reading the live value would show.
        processor.setRecordThresholdDb(c.liveThresholdDb);
        GlobalControlState global;
        global.recordThresholdDb = c.thresholdDb;
        global.recordChainEnabled = c.chainOn;
        processor.setGlobalControlState(global);
        if (c.published)
            processor.publishControlState();

        const auto target = makeLoopOfSeconds(processor, 1, 1.0);
        // No block runs in this test, so the toggle has to take the switches from the control
        // state by itself.
        ASSERT_TRUE(processor.toggleRecord(target));
        EXPECT_EQ(processor.getLoopArmState(target), c.armed);
        EXPECT_EQ(isRecording(processor, target), !c.armed);
        EXPECT_EQ(processor.getRecordChainState().active, c.chainActive);
    }
}

TEST_F(RecordStateOfListedLoopsTest, AutoTruncationQueuedJustBeforeAStopCutsThatStop)
{
    const auto target = loop(1);
    runner.run(480, nullptr);
    ASSERT_EQ(processor.getEngine().seekToSeconds(target, 0.2), kovo::Status::ok);
    ASSERT_TRUE(processor.toggleRecord(target));
    // Recording 0.3 s from 0.2 s on stays inside the window of 1 s and runs forwards, so the take
    // can be cut to 0.2..0.5 s.
    runner.runFor(static_cast<std::uint64_t>(0.3 * kTestRate), 480, nullptr);

    // No block applies the switch before the stop reads it.
    GlobalControlState global;
    global.autoTruncationEnabled = true;
    processor.setGlobalControlState(global);
    ASSERT_TRUE(processor.toggleRecord(target));
    // Applies the cut that the stop has queued, so that the bounds can be read.
    runner.run(480, nullptr);
    const auto bounds = processor.getEngine().getLoopBoundsSeconds(target);
    EXPECT_NEAR(bounds.start, 0.2, 1e-6);
    EXPECT_NEAR(bounds.end, 0.5, 1e-6);
}
