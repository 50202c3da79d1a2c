/*
 * Duplicates a loop through the processor and compares the copy with its source: samples, window,
 * settings, routing, transport and recording. The fixture makes a small loop as number 1 and the
 * source as number 2, so the first copy is expected to be number 3. Engine commands are queued and
 * a rendered block works the queue off, which is why blocks are rendered between a change and some
 * of the reads. Direct access to loop entries and pushes of control state happen while a
 * ProcessingSuspension is held.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;
using kovo::test::renderSilentBlock;

namespace
{
// Stands for one second at 48000 Hz, so frame 12000 lies at 0.25 s. The recording test also uses
// it as the sample rate.
constexpr std::uint32_t kFrames = 48000;

// Copies one channel out of the loop's entry. The returned vector is built before the suspension
// ends, so no pointer into the entry outlives it. A handle without an entry gives an empty vector.
std::vector<double> channelOf(KovoProcessor& processor, VoiceHandle loop, bool left)
{
    ProcessingSuspension suspension(processor);
    const auto* entry = processor.findLoopEntry(loop);
    return entry == nullptr ? std::vector<double>{} : (left ? entry->left : entry->right);
}

// One second of buffer holding a ramp on the left and its negative on the right (recorded over 0.125..0.875 s),
// the window over 0.25..0.75 s, and a few settings of its own.
struct LoopDuplicationTest : testing::Test
{
    // The order of creation matters: the small loop takes number 1 and serves as the input that
    // feeds the source, and the source takes number 2.
    LoopDuplicationTest()
    {
        removeAllLoops(processor);
        makeSmallLoop(processor, 480);
        source = makeSmallLoop(processor, kFrames);
        std::vector<double> left(kFrames), right(kFrames);
        for (std::uint32_t i = 0; i < kFrames; ++i)
        {
            // The ramp starts again every 1000 frames: frame 1500 holds 0.5 on the left and -0.5
            // on the right. The opposite signs make swapped channels show up in the comparison.
            left[i] = (i % 1000) / 1000.0;
            right[i] = -left[i];
        }
        // The window is given in frames, 12000 / 48000 = 0.25 s to 36000 / 48000 = 0.75 s, and so
        // is the recorded range, 6000 to 42000.
        kovo::LoopDump dump{left.data(), right.data(), kFrames, 12000, 36000, 6000, 42000, 48000, 48000};
        EXPECT_EQ(processor.getEngine().loadLoopDump(source, dump), kovo::Status::ok);

        values.pan = 0.3;
        values.playbackRate = 0.5;
        values.fadeTimeSeconds = 0.02;
        values.midiChannelMode = 4;
        values.sendBus1 = 0.25;
        // The index is the loop number minus one, so this feeds loop 1 into the source at 60
        // percent.
        values.loopInputPercentByLoopNumber[0] = 60.0;
        {
            // WindowUpdate::None leaves the window that came with the dump in place. The inner
            // scope ends the suspension before the block below is rendered.
            ProcessingSuspension suspension(processor);
            EXPECT_TRUE(processor.applyLoopControlState(source, values, WindowUpdate::None, true));
            processor.publishControlState();
        }
        renderSilentBlock(processor.getEngine());
    }

    KovoProcessor processor;
    VoiceHandle source;
    LoopControlValues values;
};
} // namespace

TEST_F(LoopDuplicationTest, CopiesAudioWindowAndSettings)
{
    const auto copy = processor.duplicateLoop(source);
    ASSERT_TRUE(copy.has_value());
    // Numbers 1 and 2 are taken by the fixture, so 3 is the lowest free one.
    EXPECT_EQ(processor.getLoopNumber(*copy), 3);
    renderSilentBlock(processor.getEngine());

    EXPECT_EQ(channelOf(processor, *copy, true), channelOf(processor, source, true));
    EXPECT_EQ(channelOf(processor, *copy, false), channelOf(processor, source, false));
    auto& engine = processor.getEngine();
    const auto sourceBounds = engine.getLoopBoundsSeconds(source);
    const auto copyBounds = engine.getLoopBoundsSeconds(*copy);
    // The literal pins the window down: comparing the copy with its source alone would also pass
    // if both had the same wrong start.
    EXPECT_DOUBLE_EQ(copyBounds.start, 0.25);
    EXPECT_DOUBLE_EQ(copyBounds.start, sourceBounds.start);
    EXPECT_DOUBLE_EQ(copyBounds.end, sourceBounds.end);
    EXPECT_DOUBLE_EQ(engine.getLoopInfo(*copy).rangeEndSeconds, engine.getLoopInfo(source).rangeEndSeconds);

    const auto settings = processor.getLoopSettings(*copy);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->pan, 0.3);
    EXPECT_EQ(settings->playbackRate, 0.5);
    EXPECT_EQ(settings->fadeTimeSeconds, 0.02);
    EXPECT_EQ(settings->midiChannelMode, 4);
    EXPECT_EQ(settings->sendBus1, 0.25);
    EXPECT_EQ(settings->loopInputPercentByLoopNumber[0], 60.0);
    // The routing has to reach the engine as well as the stored settings: 60 percent from loop 1
    // becomes a gain of 0.6 into the copy.
    EXPECT_DOUBLE_EQ(engine.getLoopFeedGain(*processor.findLoopByNumber(1), *copy).left, 0.6);

    const auto state = processor.getPublishedLoopControlState(*copy);
    ASSERT_TRUE(state.has_value());
    EXPECT_DOUBLE_EQ(state->loopStartSeconds, 0.25);
    // The published state holds a length rather than an end: 0.75 - 0.25 = 0.5 s.
    EXPECT_DOUBLE_EQ(state->loopLengthSeconds, 0.5);
    EXPECT_EQ(state->playbackRate, 0.5);
}

TEST_F(LoopDuplicationTest, CopiesTheTransportAndThePosition)
{
    auto& engine = processor.getEngine();
    // Half a second is inside the window but away from its start at 0.25 s, so a copy that began
    // at the window's start would be noticed.
    ASSERT_EQ(engine.seekToSeconds(source, 0.5), kovo::Status::ok);
    const auto stopped = processor.duplicateLoop(source);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_FALSE(engine.getLoopInfo(*stopped).isPlaying);
    EXPECT_DOUBLE_EQ(engine.getLoopInfo(*stopped).positionSeconds, 0.5);

    ASSERT_EQ(engine.transport(source, kovo::TransportCommand::Play), kovo::Status::ok);
    const auto playing = processor.duplicateLoop(source);
    ASSERT_TRUE(playing.has_value());
    EXPECT_TRUE(engine.getLoopInfo(*playing).isPlaying);
    EXPECT_FALSE(engine.getLoopInfo(*playing).isRecording);
}

TEST_F(LoopDuplicationTest, AFailureAfterTheCopyWasMadeLeavesTheListAsItWas)
{
    auto& engine = processor.getEngine();
    // Fill the engine's command queue so that the copy can be created but not loaded.
    renderSilentBlock(engine);
    // Measures the queue by sending commands until one is refused. The window sent is the one the
    // loop already has, so the probing changes nothing.
    int capacity = 0;
    while (engine.setLoopBoundsSeconds(source, 0.25, 0.75) == kovo::Status::ok)
        ++capacity;
    renderSilentBlock(engine);
    // After the queue was emptied again, one place is left free. With room for 100 commands, 99
    // are sent here, so the duplication gets one command in and fails on a later one.
    for (int i = 0; i < capacity - 1; ++i)
        ASSERT_EQ(engine.setLoopBoundsSeconds(source, 0.25, 0.75), kovo::Status::ok);

    const auto before = processor.getLoopHandles();
    EXPECT_FALSE(processor.duplicateLoop(source).has_value());
    EXPECT_EQ(processor.getLoopHandles(), before);
    // The half-made copy must give its number back and must not remain in the published state
    // either.
    EXPECT_FALSE(processor.isLoopNumberInUse(3));
    EXPECT_EQ(processor.loadPublishedControlState()->loops.size(), before.size());

    // Once the queue is drained the same request succeeds, and it gets number 3 because the failed
    // attempt kept nothing.
    renderSilentBlock(engine);
    const auto copy = processor.duplicateLoop(source);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(processor.getLoopNumber(*copy), 3);
}

TEST_F(LoopDuplicationTest, NothingHappensForALoopThatIsNotListed)
{
    const auto before = processor.getLoopHandles();
    // Same slot, next generation: the handle must be refused although its slot is occupied by the
    // source.
    EXPECT_FALSE(processor.duplicateLoop(VoiceHandle::make(source.slotIndex(), source.generation() + 1)).has_value());
    EXPECT_EQ(processor.getLoopHandles(), before);
}

TEST_F(LoopDuplicationTest, ACopyOfARecordingLoopRecordsTheWayItsOwnSettingsSay)
{
    // A fixed-length recording stops by itself, which only happens when the copy was prepared for recording.
    values.recordMode = 1;
    {
        ProcessingSuspension suspension(processor);
        ASSERT_TRUE(processor.applyLoopControlState(source, values, WindowUpdate::None, true));
    }
    ASSERT_TRUE(processor.startRecording(source));
    const auto copy = processor.duplicateLoop(source);
    ASSERT_TRUE(copy.has_value());
    auto& engine = processor.getEngine();
    EXPECT_TRUE(engine.getLoopInfo(*copy).isRecording);

    const auto frames = processor.computeFixedRecordLengthFrames(*copy);
    // The recording runs on for the length of the fade: 0.02 s * 48000 = 960 frames.
    const auto postRollFrames = static_cast<std::uint64_t>(values.fadeTimeSeconds * kFrames);
    // Counts 64 frames for each block; the additional 64 give one block more than the recording
    // and its fade need.
    for (std::uint64_t done = 0; done < frames + postRollFrames + 64; done += 64)
        renderSilentBlock(engine);
    EXPECT_FALSE(engine.getLoopInfo(*copy).isRecording);
}
