/*
 * Recording is checked by reading the tape afterwards: inputs are chosen so that a frame's value
 * tells which sample wrote it, or whether anything did. The helpers bring a voice past its start
 * fade, feed it one sample at a time and then run it until the record gate is idle, so that
 * post-roll and fade-out are on the tape before it is read. Expected positions rest on the writer
 * following eight frames behind the playing head and on fades of 480 samples at 48 kHz.
 */
#include "engine/VoiceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kovo
{
namespace
{
using testing::kTwoPi;
using testing::VoiceFixture;

constexpr std::uint32_t kFade = 480; // record fades at 48 kHz
// Marks frames nothing has written. The left inputs used with it are zero or positive, so a fully
// recorded frame cannot be mistaken for an untouched one.
constexpr double kSentinel = -7.0;

// Renders n samples one at a time; the input of each is signal(sample index since the call).
void renderWithInput(VoiceFixture& fixture, std::uint32_t n, const std::function<double(std::uint32_t)>& signal)
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        // The signal is asked before the sample is rendered, so a signal that looks at the head
        // sees where it stands for this very sample.
        const double x = signal(i);
        fixture.voice->setClock(fixture.clock++);
        ASSERT_EQ(fixture.render(1, x, -x), Status::ok);
    }
}

// Renders until the record gate is idle again after a take, with a constant input.
void renderUntilIdle(VoiceFixture& fixture, double input = 0.0)
{
    // The bound turns a gate that never closes into a failed assertion instead of a hang. If the
    // gate is already idle on entry, nothing is rendered.
    for (int i = 0; i < 200000 && fixture.voice->getRecordGateState() != RecordGateState::Idle; ++i)
        fixture.render(1, input, input);
    ASSERT_EQ(fixture.voice->getRecordGateState(), RecordGateState::Idle);
}

// A voice playing its whole tape at rate 1, past its start fade.
std::unique_ptr<VoiceFixture> playingVoice(std::uint32_t frames, std::uint32_t windowEnd, double rate = 1.0)
{
    auto fixture = std::make_unique<VoiceFixture>(frames, 0, windowEnd);
    fixture->voice->setRate(rate);
    fixture->voice->setPlaybackEnabled(true);
    fixture->render(1000);
    return fixture;
}

TEST(TapeVoiceRecordTest, KeepZeroReplacesTheTapeAndWriteZeroLeavesItUntouched)
{
    struct Case
    {
        const char* name;
        double keep, write;
    };
    for (const auto& c : {Case{"replace", 0.0, 1.0}, Case{"leave", 1.0, 0.0}})
    {
        SCOPED_TRACE(c.name);
        auto fixture = playingVoice(9600, 9600);
        fixture->fillTape([](double i) { return std::sin(0.01 * i); });
        const auto original = fixture->left;
        auto& voice = *fixture;
        voice.voice->setBufferKeepGain(c.keep);
        voice.voice->setInputWriteGain(c.write);
        voice.voice->setRecordEnabled(true);
        const double startHead = voice.active().position;
        renderWithInput(voice, 3000, [](std::uint32_t) { return 0.3; });
        voice.voice->setRecordEnabled(false);
        renderUntilIdle(voice);
        if (c.keep == 1.0)
        {
            // Keeping everything and writing nothing must leave every bit alone, also during the
            // record fades.
            EXPECT_EQ(voice.left, original) << "bit for bit";
            continue;
        }
        // The first frame written lies eight behind the head. Frames from 480 further on are past
        // the fade-in and must hold the input exactly.
        const auto first = static_cast<std::uint32_t>(startHead) - 8;
        for (std::uint32_t f = first + kFade; f < first + 2900; ++f)
            ASSERT_EQ(voice.left[f], 0.3) << f;
        // 3000 samples and a fade-out of 480 end at about 3480, so frames from 4000 on must be
        // unchanged.
        for (std::uint32_t f = first + 4000; f < 9600; ++f)
            ASSERT_EQ(voice.left[f], original[f]) << "beyond the take " << f;
    }
}

TEST(TapeVoiceRecordTest, FixedLengthTakeStopsByItselfAndReportsStopThenFinish)
{
    auto fixture = playingVoice(48000, 48000);
    auto& voice = *fixture->voice;
    voice.setRecordMode(0);
    ASSERT_EQ(voice.setRecordLengthFrames(4800), Status::ok);
    // Drops the events of starting playback, so that the three counted below belong to the take.
    fixture->drainEvents();
    voice.setRecordEnabled(true);
    const std::uint64_t start = 50000;
    voice.setClock(start);
    // One block spans the take and its fade: the stop falls at 50000 + 4800 = 54800 and the finish
    // 480 later, at 55280. Both times lie inside the block, so they cannot come from its edges.
    fixture->render(8000);
    EXPECT_FALSE(voice.isRecordEnabled());
    EXPECT_TRUE(voice.hasRecordedWindow());
    const auto events = fixture->drainEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, EngineEventKind::TransportChanged);
    EXPECT_EQ(events[1].kind, EngineEventKind::RecordStopped);
    EXPECT_EQ(events[1].sampleTime, start + 4800);
    EXPECT_EQ(events[2].kind, EngineEventKind::RecordFinished);
    EXPECT_EQ(events[2].sampleTime, start + 4800 + kFade) << "no post-roll: the fade-out starts one sample later";
}

// At rate r the writer follows the head eight frames behind it, writing |r| frames per sample, so that the
// input plays back at its own pitch at that rate.
TEST(TapeVoiceRecordTest, RecordsAtTheRateOfTheHead)
{
    for (double rate : {0.5, 1.0, 2.0, -1.0})
    {
        SCOPED_TRACE(rate);
        constexpr std::uint32_t kFrames = 48000;
        constexpr std::uint32_t kSamples = 4000;
        auto fixture = playingVoice(kFrames, kFrames, rate);
        fixture->fillTape([](double) { return kSentinel; });
        fixture->voice->setBufferKeepGain(0.0);
        fixture->voice->setRecordEnabled(true);
        const double head = fixture->active().position;
        // The input is the sample's own number, so each frame records when it was written.
        renderWithInput(*fixture, kSamples, [](std::uint32_t n) { return static_cast<double>(n); });

        const double dir = rate > 0 ? 1.0 : -1.0;
        std::uint32_t written = 0;
        double worst = 0.0;
        for (std::uint32_t f = 0; f < kFrames; ++f)
        {
            if (fixture->left[f] == kSentinel)
                continue;
            ++written;
            // With the head at 2000 and rate 2, frame 3992 gives (3992 + 8 - 2000) / 2 = 1000, so
            // it should hold about 1000. Backwards the writer is eight frames above the head,
            // hence the sign.
            const double when = (f + 8.0 * dir - head) / rate; // the sample at which the head passed f + 8
            if (when > kFade + 10 && when < kSamples - 10)
                worst = std::max(worst, std::abs(fixture->left[f] - when));
        }
        EXPECT_NEAR(written, kSamples * std::abs(rate), 3.0);
        EXPECT_LT(worst, 3.0) << "every frame holds the input of the moment the head passed it";
        // The frame written at about sample 1000, well past the fade-in. The helper feeds the
        // right channel the negated input, so the two must mirror each other.
        EXPECT_EQ(fixture->right[static_cast<std::size_t>(head - 8 * dir + 1000 * rate)],
                  -fixture->left[static_cast<std::size_t>(head - 8 * dir + 1000 * rate)]);
    }
}

TEST(TapeVoiceRecordTest, OverdubKeepsHalfOfTheFirstTakeUnderTheSecond)
{
    // A take of 9000 samples and its 480 of fade-out stay below 9600, so a take never overdubs
    // itself.
    constexpr std::uint32_t kFrames = 9600;
    auto fixture = playingVoice(kFrames, kFrames);
    auto& voice = *fixture->voice;
    // Each input is a function of the frame the writer is about to write, eight frames behind the head.
    auto atWriter = [&](double (*signal)(double))
    {
        return [&fixture, signal](std::uint32_t)
        {
            double frame = fixture->active().position - 8.0;
            // With the head at frame 3 the writer is still at the tape's end, on 9595.
            if (frame < 0)
                frame += kFrames;
            return signal(frame);
        };
    };
    // These lambdas capture nothing, which lets them convert to the plain function pointer that
    // atWriter takes.
    auto first = [](double f) { return 0.4 * std::sin(kTwoPi * 300.0 * f / 48000.0); };
    auto second = [](double f) { return 0.3 * std::sin(kTwoPi * 710.0 * f / 48000.0 + 1.0); };

    const double firstStart = fixture->active().position - 8.0;
    voice.setRecordEnabled(true);
    renderWithInput(*fixture, 9000, atWriter(first));
    voice.setRecordEnabled(false);
    renderUntilIdle(*fixture);

    fixture->render(2000);
    const double secondStart = fixture->active().position - 8.0;
    voice.setBufferKeepGain(0.5);
    voice.setRecordEnabled(true);
    renderWithInput(*fixture, 9000, atWriter(second));
    voice.setRecordEnabled(false);
    renderUntilIdle(*fixture);

    // Frames well inside both takes, away from each take's fades and stop.
    auto inside = [&](double f, double start)
    {
        double offset = f - start;
        if (offset < 0)
            offset += kFrames;
        return offset > 600 && offset < 8400;
    };
    int checked = 0;
    for (std::uint32_t f = 0; f < kFrames; ++f)
    {
        if (!inside(f, firstStart) || !inside(f, secondStart))
            continue;
        ASSERT_NEAR(fixture->left[f], 0.5 * first(f) + second(f), 1e-12) << f;
        ++checked;
    }
    // Keeps the loop from passing on nothing. Each take rules out about 1800 of the 9600 frames,
    // which leaves some 6000 even where the two gaps do not overlap.
    EXPECT_GT(checked, 5000);
}

TEST(TapeVoiceRecordTest, StopAtTheWindowEdgeExtendsTheRecordedRangeThroughThePostRoll)
{
    struct Case
    {
        double postRoll;
        std::uint32_t expectedEnd;
    };
    // 480 post-roll samples plus the 480 of the fade-out; a long post-roll stops at the tape's end.
    for (const auto& c : {Case{0.01, 1000 + 960}, Case{1.0, 2000}})
    {
        SCOPED_TRACE(c.postRoll);
        VoiceFixture fixture(2000, 0, 1000);
        auto& voice = *fixture.voice;
        voice.setPostRollSeconds(c.postRoll);
        voice.setPlaybackEnabled(true);
        fixture.render(600);
        voice.setRecordEnabled(true);
        // Stop right after the sample in which the head stood on frame 999 (the writer on 991).
        while (fixture.active().position != 999.0)
            fixture.render(1, 0.5, 0.5);
        fixture.render(1, 0.5, 0.5);
        voice.setRecordEnabled(false);
        fixture.render(1, 0.5, 0.5);
        EXPECT_TRUE(voice.getRecordTail().isTailActive());
        EXPECT_EQ(voice.getRecordTail().getTailCursor(), 999u);
        // The input stays at 0.5 so that the tail writes something other than zero, which the
        // check of frame 1500 needs.
        renderUntilIdle(fixture, 0.5);
        EXPECT_EQ(voice.getRecordedEndFrame(), c.expectedEnd);
        EXPECT_NE(fixture.left[1500], 0.0) << "the tail carried the take past the window end";
    }
}

TEST(TapeVoiceRecordTest, RecordingAcrossTheLoopStartMirrorsItsFirstFramesPastTheEnd)
{
    struct Case
    {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t mirrored;
    };
    const Case cases[] = {
        {"room for the whole post-roll", 30000, 4800},
        {"the tape ends sooner", 12000, 2000},
        {"the window ends at the tape's end", 10000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceFixture fixture(c.capacity, 0, 10000);
        fixture.fillTape([](double) { return kSentinel; });
        auto& voice = *fixture.voice;
        voice.setPostRollSeconds(0.1);
        voice.setBufferKeepGain(0.0);
        voice.setPlaybackEnabled(true);
        fixture.render(600);
        voice.setRecordEnabled(true);
        // From frame 600 the head wraps once and ends near 6600, so the first 4800 frames are all
        // recorded after the wrap. No two samples share a value, so a copy taken from the wrong
        // frame would not match.
        renderWithInput(fixture, 16000, [](std::uint32_t n) { return 1.0 + n; });
        std::uint32_t copies = 0;
        for (std::uint32_t k = 0; k + 10000 < c.capacity; ++k)
        {
            if (fixture.left[10000 + k] == kSentinel)
                continue;
            ASSERT_EQ(fixture.left[10000 + k], fixture.left[k]) << k;
            ++copies;
        }
        EXPECT_EQ(copies, c.mirrored);
        EXPECT_EQ(voice.getRecordedEndFrame(), 10000 + c.mirrored);
    }
}
} // namespace
} // namespace kovo
