/*
 * Drives the whole looper engine through a fixture that prepares it, owns the loop buffers and
 * runs audio blocks. A test creates a loop, keeps the handle it gets back, issues control calls
 * and reads the state through getters that return a status with their values. Transport and seek
 * results can be read at once, while a changed window shows after the next processed block, which
 * is why many tests call process in between. The closing tests play notes on a loop and watch its
 * play heads and the reverb bus.
 */
#include "EngineFixture.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace kovo
{
namespace
{
using testing::EngineFixture;
// NaN compares false with everything, so a check that just looks for values below or above the
// limits would let it through. That is why it is tried on so many arguments.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LooperEngineLoopsTest, CreationSpecsAtAndPastTheirLimits)
{
    struct Case
    {
        const char* name;
        std::uint32_t capacity;
        double start, length;
        Status expected;
    };
    // At 48000 Hz, 1.00002 seconds is 48000.96 frames and rounds to 48001, one more than the
    // buffer holds. A length of 1e-6 seconds is 0.048 frames and rounds to an empty window. The
    // last case starts inside the buffer but ends at 0.75 + 0.5 = 1.25 seconds.
    const Case cases[] = {
        {"whole buffer", 48000, 0.0, 1.0, Status::ok},
        {"one frame too long", 48000, 0.0, 1.00002, Status::invalid_argument},
        {"second half", 48000, 0.5, 0.5, Status::ok},
        {"start before zero", 48000, -0.1, 0.5, Status::invalid_argument},
        {"empty length", 48000, 0.0, 0.0, Status::invalid_argument},
        {"length under half a frame", 48000, 0.0, 1e-6, Status::invalid_argument},
        {"NaN start", 48000, kNaN, 0.5, Status::invalid_argument},
        {"NaN length", 48000, 0.0, kNaN, Status::invalid_argument},
        {"window past the end", 48000, 0.75, 0.5, Status::invalid_argument},
    };
    for (const auto& c : cases)
    {
        EngineFixture f;
        // specFor takes the length before the start, the reverse of the order in the table.
        const auto created = f.engine->createLoop(f.specFor(c.capacity, c.length, c.start));
        EXPECT_EQ(created.status, c.expected) << c.name;
        // A refused creation must return the none handle and an accepted one must not, so both
        // directions are checked at once.
        EXPECT_EQ(created.handle == VoiceHandle::none(), c.expected != Status::ok) << c.name;
    }
}

TEST(LooperEngineLoopsTest, UnpreparedEngineChecksTheSpecFirst)
{
    LooperEngine engine;
    std::vector<double> left(480), right(480);
    LoopCreateSpec spec;
    spec.bufferLeft = left.data();
    spec.bufferRight = right.data();
    spec.capacityFrames = 480;
    // The engine is not prepared either, so getting invalid_argument here shows that the spec is
    // judged before the engine's state. Once the length is valid, the same spec gets as far as
    // invalid_state.
    spec.lengthSeconds = -1.0;
    EXPECT_EQ(engine.createLoop(spec).status, Status::invalid_argument);
    spec.lengthSeconds = 0.005;
    EXPECT_EQ(engine.createLoop(spec).status, Status::invalid_state);
    // No loop exists behind this handle, yet the answer is about the bad argument: command and
    // fraction are checked before the handle is looked up.
    EXPECT_EQ(engine.transport(VoiceHandle::make(0, 1), std::uint8_t{9}), Status::invalid_argument);
    EXPECT_EQ(engine.seekToRecordedFraction(VoiceHandle::make(0, 1), kNaN), Status::invalid_argument);
}

TEST(LooperEngineLoopsTest, SeventeenthLoopIsRefusedAndItsBuffersAreUntouched)
{
    EngineFixture f;
    // Takes up all the engine's voices, so the next creation finds no free slot.
    for (std::uint32_t i = 0; i < EngineFixture::kVoices; ++i)
        f.createLoop(4800, 0.1);
    auto spec = f.specFor(4800, 0.1);
    // A new loop starts out silent, so creation could well clear its buffers. This sample would
    // reveal a clear that happened before the capacity check.
    spec.bufferLeft[7] = 0.25;
    const auto refused = f.engine->createLoop(spec);
    EXPECT_EQ(refused.status, Status::capacity_exceeded);
    EXPECT_EQ(refused.handle, VoiceHandle::none());
    EXPECT_EQ(spec.bufferLeft[7], 0.25);
}

TEST(LooperEngineLoopsTest, FailedCreationReleasesTheSlot)
{
    EngineFixture f;
    auto spec = f.specFor(4800, 0.1);
    spec.liveInputGainLeft = kNaN;
    EXPECT_EQ(f.engine->createLoop(spec).status, Status::invalid_argument);
    // Getting slot 0 shows that the failed attempt did not keep it.
    EXPECT_EQ(f.createLoop(4800, 0.1).slotIndex(), 0u);
}

TEST(LooperEngineLoopsTest, EveryTransportCommandFromEveryState)
{
    struct State
    {
        bool playing, recording;
    };
    // The rows of the table below follow this order. Some entries are less obvious: ToggleRecord
    // leaves the loop playing from all four states, Stop ends playback but keeps recording on, and
    // TogglePlay on a loop that both plays and records ends the recording and lets playback go on.
    const State states[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // expected[state][command] as {playing, recording}
    const State expected[4][6] = {
        // TogglePlay     ToggleRecord   Play           Stop            PlayAndRecord  RecordOff
        {{true, false}, {true, true}, {true, false}, {false, false}, {true, true}, {false, false}},
        {{false, false}, {true, true}, {true, false}, {false, false}, {true, true}, {true, false}},
        {{true, true}, {true, false}, {true, true}, {false, true}, {true, true}, {false, false}},
        {{true, false}, {true, false}, {true, true}, {false, true}, {true, true}, {true, false}},
    };
    for (int s = 0; s < 4; ++s)
    {
        // The commands are passed as raw bytes 0 to 5, which have to match the column order of the
        // table.
        for (std::uint8_t command = 0; command < 6; ++command)
        {
            // A fresh engine for each of the 24 pairs, so that no state carries over.
            EngineFixture f;
            const auto loop = f.createLoop(48000, 1.0);
            auto* voice = f.engine->voiceForTesting(loop);
            // Sets the starting state on the voice itself instead of through transport, the call
            // being tested.
            voice->setPlaybackEnabled(states[s].playing);
            voice->setRecordEnabled(states[s].recording);
            ASSERT_EQ(f.engine->transport(loop, command), Status::ok);
            // No block is processed in between: the flags already show the command's result.
            const auto info = f.engine->getLoopInfo(loop);
            EXPECT_EQ(info.isPlaying, expected[s][command].playing) << "state " << s << " command " << int(command);
            EXPECT_EQ(info.isRecording, expected[s][command].recording) << "state " << s << " command " << int(command);
        }
    }
    EngineFixture f;
    EXPECT_EQ(f.engine->transport(f.createLoop(4800, 0.1), std::uint8_t{9}), Status::invalid_argument);
}

TEST(LooperEngineLoopsTest, SeeksAtTheWindowEdgesAndOutside)
{
    struct Case
    {
        double fraction;
        Status expected;
        double seconds; // published position when accepted
    };
    // The loop's window runs from 0.25 to 0.75 seconds, so a fraction lands at 0.25 + fraction *
    // 0.5. Both ends are accepted, and values outside are refused, not clamped, even when they
    // miss by a ten-millionth.
    const Case cases[] = {
        {0.0, Status::ok, 0.25},
        {1.0, Status::ok, 0.75},
        {1.0000001, Status::invalid_argument, 0.0},
        {kNaN, Status::invalid_argument, 0.0},
        {-0.1, Status::invalid_argument, 0.0},
    };
    for (const auto& c : cases)
    {
        EngineFixture f;
        const auto loop = f.createLoop(48000, 0.5, 0.25);
        ASSERT_EQ(f.process(), Status::ok); // applies the creation's window
        EXPECT_EQ(f.engine->seekNormalised(loop, c.fraction), c.expected) << c.fraction;
        if (c.expected == Status::ok)
        {
            // Read without another block, so the seek itself has to publish the new position.
            EXPECT_NEAR(f.engine->readPublishedPosition(loop).positionSeconds, c.seconds, 1e-9) << c.fraction;
        }
    }
}

TEST(LooperEngineLoopsTest, RecordedFractionSeeksClampIntoTheReferenceRange)
{
    EngineFixture f;
    const auto loop = f.createLoop(48000, 0.5, 0.25);
    f.process();
    // Unlike seekNormalised, this call accepts a fraction outside 0 to 1 and clamps it: -3.0 lands
    // on 0.25, the start of the window set at creation.
    EXPECT_EQ(f.engine->seekToRecordedFraction(loop, -3.0), Status::ok);
    EXPECT_DOUBLE_EQ(f.engine->readPublishedPosition(loop).positionSeconds, 0.25);
    EXPECT_EQ(f.engine->seekToRecordedFraction(loop, 0.5), Status::ok);
    EXPECT_DOUBLE_EQ(f.engine->readPublishedPosition(loop).positionSeconds, 0.5);
    // Clamping has its limits: an infinite time is refused.
    EXPECT_EQ(f.engine->seekToSeconds(loop, std::numeric_limits<double>::infinity()), Status::invalid_argument);
}

TEST(LooperEngineLoopsTest, WindowChangesShowOnlyAfterTheNextBlock)
{
    EngineFixture f;
    const auto loop = f.createLoop(48000, 1.0);
    std::vector<double> audio(48000, 0.0);
    // The audio fills the one-second buffer, so the reference range is 0 to 1 second and
    // normalised positions below equal seconds.
    ASSERT_EQ(f.engine->loadLoopAudio(loop, {audio.data(), audio.data(), 48000, 0.0}), Status::ok);
    f.process();
    ASSERT_EQ(f.engine->setLoopBoundsSeconds(loop, 0.25, 0.5), Status::ok);
    // Reads the bounds before a block has run, so they must still be the old 0 to 1 second.
    auto bounds = f.engine->getLoopBoundsSeconds(loop);
    EXPECT_DOUBLE_EQ(bounds.start, 0.0);
    EXPECT_DOUBLE_EQ(bounds.end, 1.0);
    f.process();
    bounds = f.engine->getLoopBoundsSeconds(loop);
    EXPECT_DOUBLE_EQ(bounds.start, 0.25);
    EXPECT_DOUBLE_EQ(bounds.end, 0.5);
    EXPECT_DOUBLE_EQ(f.engine->getLoopLengthSeconds(loop).seconds, 0.25);
    const auto normalised = f.engine->getLoopBoundsNormalised(loop);
    EXPECT_EQ(normalised.status, Status::ok);
    EXPECT_DOUBLE_EQ(normalised.start, 0.25);
    EXPECT_DOUBLE_EQ(normalised.end, 0.5);
}

TEST(LooperEngineLoopsTest, LoadFrom44kSetsTheRateRatioThatScalesTheRate)
{
    EngineFixture f;
    const auto loop = f.createLoop(48000, 1.0);
    std::vector<double> left(24000, 0.1), right(24000, -0.1);
    // 48001 frames is one more than the loop can hold. The vectors have just 24000 samples, so the
    // count must be refused before any sample is read.
    EXPECT_EQ(f.engine->loadLoopAudio(loop, {left.data(), right.data(), 48001, 44100.0}), Status::invalid_argument);
    ASSERT_EQ(f.engine->loadLoopAudio(loop, {left.data(), right.data(), 24000, 44100.0}), Status::ok);
    auto info = f.engine->getLoopInfo(loop);
    // 44100 / 48000 = 0.91875, the source rate over the engine's rate.
    EXPECT_DOUBLE_EQ(info.rateRatio, 0.91875);
    EXPECT_FALSE(info.isPlaying);
    // The range counts the loaded frames at the engine's rate: 24000 / 48000 = 0.5 seconds, not
    // 24000 / 44100.
    EXPECT_DOUBLE_EQ(info.rangeEndSeconds, 0.5);

    ASSERT_EQ(f.engine->setRate(loop, 4.0), Status::ok);
    ASSERT_EQ(f.engine->transport(loop, TransportCommand::Play), Status::ok);
    f.process();
    f.process();
    info = f.engine->getLoopInfo(loop);
    // The reported rate includes the ratio: 4.0 * 0.91875 = 3.675. The loop length below is not
    // affected by it.
    EXPECT_NEAR(info.rate, 3.675, 1e-9);
    EXPECT_DOUBLE_EQ(f.engine->getLoopLengthSeconds(loop).seconds, 0.5);
    EXPECT_EQ(f.engine->loadLoopAudio(loop, {nullptr, right.data(), 10, 0.0}), Status::null_pointer);
}

TEST(LooperEngineLoopsTest, DeletedLoopHandlesAreRefusedEverywhere)
{
    EngineFixture f;
    const auto loop = f.createLoop(4800, 0.1);
    // From here on the handle is stale, though its value has not changed.
    ASSERT_EQ(f.engine->deleteLoop(loop), Status::ok);
    std::vector<double> audio(10, 0.0);
    // Wraps calls with different return types as functions that give a Status. Their other
    // arguments are valid for a loop of this size, so the handle is the one thing left to refuse.
    // A new engine call that takes a handle belongs in this list.
    const std::pair<const char*, std::function<Status()>> operations[] = {
        {"deleteLoop", [&] { return f.engine->deleteLoop(loop); }},
        {"clearLoop", [&] { return f.engine->clearLoop(loop); }},
        {"transport", [&] { return f.engine->transport(loop, TransportCommand::Play); }},
        {"setPlaybackEnabled", [&] { return f.engine->setPlaybackEnabled(loop, true); }},
        {"seekNormalised", [&] { return f.engine->seekNormalised(loop, 0.5); }},
        {"seekToRecordedFraction", [&] { return f.engine->seekToRecordedFraction(loop, 0.5); }},
        {"seekToSeconds", [&] { return f.engine->seekToSeconds(loop, 0.01); }},
        {"resetLoopWindow", [&] { return f.engine->resetLoopWindow(loop, 0.0, 0.05); }},
        {"loadLoopAudio",
         [&] {
             return f.engine->loadLoopAudio(loop, {audio.data(), audio.data(), 10, 0.0});
         }},
        {"setRate", [&] { return f.engine->setRate(loop, 1.0); }},
        {"setPan", [&] { return f.engine->setPan(loop, 0.0, 0.0); }},
        {"setVolumeDb", [&] { return f.engine->setVolumeDb(loop, 0.0, 0.0); }},
        {"setLiveInputGain", [&] { return f.engine->setLiveInputGain(loop, 1.0, 1.0); }},
        {"setLoopBoundsSeconds", [&] { return f.engine->setLoopBoundsSeconds(loop, 0.0, 0.05); }},
        {"setLoopLengthSeconds", [&] { return f.engine->setLoopLengthSeconds(loop, 0.05); }},
        {"getLoopInfo", [&] { return f.engine->getLoopInfo(loop).status; }},
        {"getPlayHeads", [&] { return f.engine->getPlayHeads(loop).status; }},
        {"getLoopBoundsSeconds", [&] { return f.engine->getLoopBoundsSeconds(loop).status; }},
        {"getLoopWrapCount", [&] { return f.engine->getLoopWrapCount(loop).status; }},
        {"isRecordEnabled", [&] { return f.engine->isRecordEnabled(loop).status; }},
        {"loopHoldsAudio", [&] { return f.engine->loopHoldsAudio(loop).status; }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(operation(), Status::invalid_voice_id) << name;

    // A refused query still returns usable neutral values: unity rates, position zero, 0 dB, no
    // heads, and normalised bounds that end at 1.
    const auto info = f.engine->getLoopInfo(loop);
    EXPECT_EQ(info.rateRatio, 1.0);
    EXPECT_EQ(info.rate, 1.0);
    EXPECT_EQ(info.positionSeconds, 0.0);
    EXPECT_EQ(info.volumeDb, 0.0);
    EXPECT_TRUE(f.engine->getPlayHeads(loop).heads.empty());
    EXPECT_EQ(f.engine->getLoopBoundsNormalised(loop).end, 1.0);
}

TEST(LooperEngineLoopsTest, ALoopHoldsAudioWhileItRecordsOrAnySampleSounds)
{
    EngineFixture f;
    const auto loop = f.createLoop(4800, 0.05);
    // Checks the status on each use, so a failed query cannot pass for a silent loop.
    const auto holds = [&] {
        const auto result = f.engine->loopHoldsAudio(loop);
        EXPECT_EQ(result.status, Status::ok);
        return result.value;
    };
    EXPECT_FALSE(holds()) << "a new loop is silent";

    ASSERT_EQ(f.engine->transport(loop, TransportCommand::PlayAndRecord), Status::ok);
    ASSERT_EQ(f.process(), Status::ok);
    EXPECT_TRUE(holds()) << "a recording loop counts before any sound arrives";
    ASSERT_EQ(f.engine->transport(loop, TransportCommand::RecordOff), Status::ok);
    // RecordOff has to be followed by a block here before the loop is asked again.
    ASSERT_EQ(f.process(), Status::ok);
    EXPECT_FALSE(holds()) << "silence recorded is still silence";

    // One sample on the right side at the last frame, past the window of the loaded audio.
    std::vector<double> left(4800, 0.0), right(4800, 0.0);
    // Loads half the buffer, which leaves frames 2400 to 4799 outside the loaded audio.
    ASSERT_EQ(f.engine->loadLoopAudio(loop, {left.data(), right.data(), 2400, 0.0}), Status::ok);
    // Writes into the buffer the fixture lent to the loop, at frame 4799 of the right channel. To
    // find it the engine must scan both channels over the full capacity, and it must count a value
    // as small as 1e-9.
    f.memories.back().right.back() = 1e-9;
    EXPECT_TRUE(holds());
    ASSERT_EQ(f.engine->clearLoop(loop), Status::ok);
    // Clearing therefore also reaches the frames past the loaded audio.
    EXPECT_FALSE(holds());
}

TEST(LooperEngineLoopsTest, LoopInfoReportsPhaseAndLevels)
{
    EngineFixture f;
    const auto loop = f.createLoop(48000, 0.5, 0.25);
    ASSERT_EQ(f.engine->setVolumeDb(loop, -6.0, 0.0), Status::ok);
    ASSERT_EQ(f.engine->setPan(loop, -0.5, 0.0), Status::ok);
    // The time is measured from the start of the buffer, not of the window. The phase is then
    // (0.375 - 0.25) / 0.5 = 0.25 of the way through the window.
    ASSERT_EQ(f.engine->seekToSeconds(loop, 0.375), Status::ok);
    const auto info = f.engine->getLoopInfo(loop);
    EXPECT_EQ(info.status, Status::ok);
    EXPECT_DOUBLE_EQ(info.phase, 0.25);
    EXPECT_DOUBLE_EQ(info.loopLengthSeconds, 0.5);
    EXPECT_DOUBLE_EQ(info.bufferSeconds, 1.0);
    EXPECT_NEAR(info.volumeDb, -6.0, 1e-9);
    // No block has run, so on this stopped loop the current level is already at the new value.
    EXPECT_NEAR(info.volumeCurrentDb, -6.0, 1e-9);
    EXPECT_DOUBLE_EQ(info.pan, -0.5);
    EXPECT_EQ(f.engine->getPlayHeads(loop).heads.size(), 2u);
}

TEST(LooperEngineLoopsTest, LoopDumpIsRebasedOrRefused)
{
    struct Case
    {
        const char* name;
        std::uint32_t frames, loopStart, loopEnd, recordedStart, recordedEnd, rate, sourceRate;
        Status expected;
        double windowStart, windowEnd, rateRatio;
    };
    // In the first case the window lies past the 1000 frames of audio, but the recorded range is
    // exactly 1000 long, so 5000 is subtracted and 5200 to 5800 becomes 200 to 800. With 999
    // frames the lengths differ and the dump is refused. In the third case everything fits and
    // nothing is shifted. A source rate of 0 gives a ratio of 1.
    const Case cases[] = {
        {"rebased to the recorded range", 1000, 5200, 5800, 5000, 6000, 48000, 0, Status::ok, 200, 800, 1.0},
        {"rebase needs the exact audio", 999, 5200, 5800, 5000, 6000, 48000, 0, Status::invalid_argument, 0, 0, 0},
        {"inside the audio", 2000, 100, 900, 0, 1000, 48000, 44100, Status::ok, 100, 900, 0.91875},
        {"no rate", 1000, 100, 900, 0, 1000, 0, 44100, Status::invalid_argument, 0, 0, 0},
        {"empty window", 1000, 500, 500, 0, 1000, 48000, 0, Status::invalid_argument, 0, 0, 0},
        {"window outside the range", 1000, 100, 900, 200, 1000, 48000, 0, Status::invalid_argument, 0, 0, 0},
        {"no frames", 0, 0, 1, 0, 1, 48000, 0, Status::invalid_argument, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        EngineFixture f;
        const auto loop = f.createLoop(48000, 1.0);
        // Holds at least one sample so that data() is not null. In the case without frames the
        // refusal then has to come from the count, as a null pointer would give a different
        // status.
        std::vector<double> audio(std::max<std::uint32_t>(c.frames, 1), 0.5);
        const LoopDump dump{audio.data(),    audio.data(),  c.frames, c.loopStart, c.loopEnd,
                            c.recordedStart, c.recordedEnd, c.rate,   c.sourceRate};
        EXPECT_EQ(f.engine->loadLoopDump(loop, dump), c.expected) << c.name;
        if (c.expected != Status::ok)
            continue;
        // The window of an accepted dump takes effect with the next block, so the bounds are read
        // after it.
        f.process();
        const auto bounds = f.engine->getLoopBoundsSeconds(loop);
        EXPECT_NEAR(bounds.start * EngineFixture::kRate, c.windowStart, 1e-6) << c.name;
        EXPECT_NEAR(bounds.end * EngineFixture::kRate, c.windowEnd, 1e-6) << c.name;
        EXPECT_DOUBLE_EQ(f.engine->getLoopInfo(loop).rateRatio, c.rateRatio) << c.name;
    }
    EngineFixture f;
    EXPECT_EQ(f.engine->loadLoopDump(f.createLoop(4800, 0.1), LoopDump{}), Status::null_pointer);
}

// A loop saved and loaded again must read as it did: its recorded range, not the whole buffer, stays the range
// that normalised positions and the loop info refer to, also after blocks have run.
TEST(LooperEngineLoopsTest, LoopDumpKeepsItsRecordedRangeAsTheReferenceRange)
{
    EngineFixture f;
    const auto loop = f.createLoop(48000, 1.0);
    std::vector<double> audio(48000, 0.25);
    // The window is 12000 to 24000, inside a recorded range of 6000 to 36000, in a buffer of 48000
    // frames.
    const LoopDump dump{audio.data(), audio.data(), 48000, 12000, 24000, 6000, 36000, 48000, 48000};
    ASSERT_EQ(f.engine->loadLoopDump(loop, dump), Status::ok);
    // The first block applies the window; the later ones show that the range does not drift or
    // fall back to the full buffer.
    for (int block = 0; block < 3; ++block)
    {
        f.process();
        const auto info = f.engine->getLoopInfo(loop);
        EXPECT_DOUBLE_EQ(info.rangeStartSeconds * EngineFixture::kRate, 6000.0) << block;
        EXPECT_DOUBLE_EQ(info.rangeEndSeconds * EngineFixture::kRate, 36000.0) << block;
        const auto normalised = f.engine->getLoopBoundsNormalised(loop);
        // Positions are relative to the 30000 recorded frames: (12000 - 6000) / 30000 = 0.2 and
        // (24000 - 6000) / 30000 = 0.6. Against the whole buffer they would be 0.25 and 0.5.
        EXPECT_DOUBLE_EQ(normalised.start, 0.2) << block;
        EXPECT_DOUBLE_EQ(normalised.end, 0.6) << block;
    }
    const auto bounds = f.engine->getLoopBoundsSeconds(loop);
    // Bounds in seconds still count from the start of the buffer, not of the recorded range.
    EXPECT_DOUBLE_EQ(bounds.start * EngineFixture::kRate, 12000.0);
    EXPECT_DOUBLE_EQ(bounds.end * EngineFixture::kRate, 24000.0);
}

TEST(LooperEngineLoopsTest, ExportWritesBothFilesOrNothing)
{
    testing::TemporaryDirectory folder;
    EngineFixture f;
    const auto loop = f.createLoop(4, 4.0 / EngineFixture::kRate);
    const auto wav = folder.file("loop.wav");
    const auto json = folder.file("loop.json");
    // The WAV path is good and the JSON path is empty, so both must be checked before the first
    // file is written.
    EXPECT_EQ(f.engine->exportLoopSnapshot(loop, wav, ""), Status::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(wav));
    ASSERT_EQ(f.engine->exportLoopSnapshot(loop, wav, json), Status::ok);
    // 44 header bytes plus 4 frames of two 4-byte samples.
    EXPECT_EQ(std::filesystem::file_size(wav), 76u);
    EXPECT_TRUE(std::filesystem::exists(json));
    EXPECT_EQ(f.engine->exportLoopSnapshot(VoiceHandle::make(3, 1), wav, json), Status::invalid_voice_id);
}
} // namespace
} // namespace kovo

namespace kovo
{
namespace
{
TEST(LooperEngineNotesTest, NotesReachTheVoiceAndShowAsHeads)
{
    testing::EngineFixture f;
    const auto loop = f.createLoop(48000, 1.0);
    // 128 is one past the highest MIDI note number, 127.
    EXPECT_EQ(f.engine->noteOn(loop, 128, 100), Status::invalid_argument);
    EXPECT_EQ(f.engine->noteOff(loop, 61), Status::ok) << "a note that is not sounding";
    ASSERT_EQ(f.engine->noteOn(loop, 60, 100), Status::ok);
    ASSERT_EQ(f.engine->noteOn(loop, 67, 100), Status::ok);
    f.process();
    const auto heads = f.engine->getPlayHeads(loop);
    // A loop without notes already shows two heads, so the notes follow from index 2, in the order
    // they were started.
    ASSERT_EQ(heads.heads.size(), 4u);
    EXPECT_EQ(heads.heads[2].kind, PlayHeadSnapshot::kNoteHead);
    EXPECT_EQ(heads.heads[2].note, 60);
    EXPECT_EQ(heads.heads[3].note, 67);
    EXPECT_EQ(f.engine->noteOn(VoiceHandle::make(5, 1), 60, 100), Status::invalid_voice_id);
}

TEST(LooperEngineNotesTest, ALoopPlayedOnlyByNotesWakesTheReverb)
{
    testing::EngineFixture f;
    const auto loop = f.createLoop(48000, 1.0);
    // The send is open from the start, so the first check shows that a send level alone does not
    // activate the bus.
    ASSERT_EQ(f.engine->setReverbSend(loop, 0.5), Status::ok);
    f.process();
    EXPECT_FALSE(f.engine->reverbBusForTesting().isActive()) << "a stopped loop does not wake the bus";
    // No transport command is given: the loop stays stopped and the note is the sole source of
    // sound.
    ASSERT_EQ(f.engine->noteOn(loop, 60, 100), Status::ok);
    f.process();
    EXPECT_TRUE(f.engine->reverbBusForTesting().isActive());
}
} // namespace
} // namespace kovo
