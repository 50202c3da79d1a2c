/*
 * Exercises one tape voice with two play heads through its public calls: preparing, setting levels
 * and rates, loading and clearing the tape, seeking, cutting, changing the loop window and
 * printing debug lines. Typically a test builds a fixture that holds the voice and its tape
 * buffers, makes a few calls, then reads a status, a getter or the fixture's active and inactive
 * heads. A cut or window change shows on the heads as soon as the call returns, while playing on,
 * fading and wrapping need a render. Several tests therefore depend on how many samples are
 * rendered between two checks. The debug tests also flip a switch that lives outside the voice,
 * and turn it off again before they end.
 */
#include "HeadDebug.h"
#include "engine/VoiceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace kovo
{
namespace
{
using testing::kTestRate;
using testing::makeVoice;
using testing::VoiceFixture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A refused prepare has to leave the voice unprepared, and an unprepared voice must answer later
// calls with an error status instead of working on buffers it never accepted.
TEST(TapeVoiceTest, RefusesBadConfigurationsAndStaysUnprepared)
{
    std::vector<double> left(100), right(100);
    struct Case
    {
        const char* name;
        double rate;
        double* left;
        std::uint32_t capacity, start, end;
    };
    // The window is half open and must hold at least one frame within the capacity: [10, 10) is
    // empty, and [0, 101) needs one frame more than the 100 available. The "no capacity" row can
    // only have an empty window too, so it breaks both rules at once.
    const Case cases[] = {
        {"empty window", kTestRate, left.data(), 100, 10, 10},
        {"window past the tape", kTestRate, left.data(), 100, 0, 101},
        {"null buffer", kTestRate, nullptr, 100, 0, 100},
        {"no capacity", kTestRate, left.data(), 0, 0, 0},
        {"rate 0", 0.0, left.data(), 100, 0, 100},
        {"NaN rate", kNaN, left.data(), 100, 0, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new voice for each row, so a refusal can't be hidden by the state an earlier row left
        // behind.
        TapeVoice voice;
        VoiceConfig config{c.rate, c.left, right.data(), c.capacity, c.start, c.end, 0.01, 0};
        EXPECT_EQ(voice.prepare(config), Status::invalid_argument);
        EXPECT_FALSE(voice.isPrepared());
        double out[4];
        VoiceRenderJob job{out, out, nullptr, nullptr, out, out, 4};
        // The status is invalid_state, not invalid_argument: the missing preparation is what stops
        // the call. The seek fraction 0.5 and the window [0, 10) further down would be acceptable
        // values on a prepared voice of this size.
        EXPECT_EQ(voice.render(job), Status::invalid_state);
        EXPECT_EQ(voice.clear(), Status::invalid_state);
        EXPECT_EQ(voice.seekNormalised(0.5), Status::invalid_state);
        EXPECT_EQ(voice.setLoopBounds(0, 10), Status::invalid_state);
    }
}

// The seed is the slot index times 747796405, kept to 32 bits, then XORed with 0x9E3779B9. Voices
// in different slots thus start from different but repeatable states. A result of 0 is replaced by
// 1.
TEST(TapeVoiceTest, SeedsItsRandomGeneratorFromTheSlotIndex)
{
    struct Case
    {
        std::uint32_t index;
        std::uint32_t seed;
    };
    // Index 0 makes the product 0, which leaves the mix constant alone. Index 1 leaves the
    // multiplier itself to be XORed with it.
    const Case cases[] = {
        {0, 0x9E3779B9u},
        {0xF0DE3475u, 1u}, // the product with 747796405 equals the mix constant, so the seed would be 0
        {1, 747796405u ^ 0x9E3779B9u},
    };
    for (const auto& c : cases)
    {
        VoiceFixture fixture(64, 0, 64, 0.01, c.index);
        EXPECT_EQ(fixture.voice->getRandomState(), c.seed) << c.index;
    }
}

// Preparing with the window [100, 600) puts the head on frame 100 and copies the window into the
// recorded range. That range is only a starting value: hasRecordedWindow stays false until there
// is audio, for instance after loadAudio.
TEST(TapeVoiceTest, PreparedVoiceIsStoppedAtTheWindowStartWithTheRecordedRangeOnTheWindow)
{
    VoiceFixture fixture(1000, 100, 600);
    auto& voice = *fixture.voice;
    EXPECT_FALSE(voice.isPlaybackEnabled());
    EXPECT_EQ(fixture.active().state, HeadState::Stopped);
    EXPECT_DOUBLE_EQ(fixture.active().position, 100.0);
    EXPECT_EQ(voice.getRecordedStartFrame(), 100u);
    EXPECT_EQ(voice.getRecordedEndFrame(), 600u);
    EXPECT_FALSE(voice.hasRecordedWindow());
    // The published position counts from the first frame of the tape, not from the window start,
    // so a head waiting at the window start reports 100 frames, not 0.
    EXPECT_DOUBLE_EQ(voice.getPublishedPositionSeconds(), 100.0 / kTestRate);
    EXPECT_DOUBLE_EQ(voice.getCurrentPan(), 0.0);
    EXPECT_DOUBLE_EQ(voice.getCurrentVolumeGain(), 1.0);
}

// A finite value outside a setter's range is pulled to the nearest limit instead of being refused.
// The ratio and the keep cutoff have special values as well: a ratio of 0, below 0 or NaN reads
// back as 1.0, and a cutoff that is not finite reads back as 0, meaning off.
TEST(TapeVoiceTest, SettersClampIntoTheirRanges)
{
    struct Case
    {
        const char* name;
        std::function<void(TapeVoice&)> set;
        std::function<double(const TapeVoice&)> get;
        double expected;
    };
    // The volume limit is +12 dB, since 10^(12/20) is about 3.981; the gain of 10 asked for is +20
    // dB. The lowest cutoff that is still on is 20 Hz, so 5 becomes 20 and not 0.
    const Case cases[] = {
        {"volume +20 dB", [](TapeVoice& v) { v.setVolumeGain(10.0); },
         [](const TapeVoice& v) { return v.getVolumeGain(); }, 3.9810717055349722},
        {"volume below 0", [](TapeVoice& v) { v.setVolumeGain(-1.0); },
         [](const TapeVoice& v) { return v.getVolumeGain(); }, 0.0},
        {"pan -3", [](TapeVoice& v) { v.setPan(-3.0); }, [](const TapeVoice& v) { return v.getPan(); }, -1.0},
        {"rate 7", [](TapeVoice& v) { v.setRate(7.0); }, [](const TapeVoice& v) { return v.getRate(); }, 4.0},
        {"ratio 0", [](TapeVoice& v) { v.setRateRatio(0.0); }, [](const TapeVoice& v) { return v.getRateRatio(); },
         1.0},
        {"ratio -2", [](TapeVoice& v) { v.setRateRatio(-2.0); }, [](const TapeVoice& v) { return v.getRateRatio(); },
         1.0},
        {"ratio NaN", [](TapeVoice& v) { v.setRateRatio(kNaN); }, [](const TapeVoice& v) { return v.getRateRatio(); },
         1.0},
        {"fade 11 s", [](TapeVoice& v) { v.setFadeTimeSeconds(11.0); },
         [](const TapeVoice& v) { return v.getFadeTimeSeconds(); }, 10.0},
        {"keep cutoff 5 Hz", [](TapeVoice& v) { v.setBufferKeepFilterCutoffHz(5.0); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 20.0},
        {"keep cutoff NaN is off", [](TapeVoice& v) { v.setBufferKeepFilterCutoffHz(kNaN); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 0.0},
        {"keep cutoff inf is off", [](TapeVoice& v) { v.setBufferKeepFilterCutoffHz(kInf); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto fixture = makeVoice(64, 0, 64);
        c.set(*fixture->voice);
        EXPECT_DOUBLE_EQ(c.get(*fixture->voice), c.expected);
    }
}

// Clamping happens twice: the rate is limited to 4 in size before the multiplication, and the
// product is limited again after it.
TEST(TapeVoiceTest, RateTargetIsTheClampedProductOfRateAndRatio)
{
    auto fixture = makeVoice(4800, 0, 4800);
    auto& voice = *fixture->voice;
    voice.setPlaybackEnabled(true);
    struct Case
    {
        double rate, ratio, effective;
    };
    // Rate 7 with ratio 0.5 gives 2.0, because 7 is first cut to 4; clamping only the product
    // would give 3.5. Rate -4 with ratio 2 gives -8, which is held at -4, so the direction
    // survives the limit.
    const Case cases[] = {{7.0, 0.5, 2.0}, {-4.0, 2.0, -4.0}, {4.0, 0.91875, 3.675}, {0.5, 1.0, 0.5}};
    for (const auto& c : cases)
    {
        voice.setRate(c.rate);
        voice.setRateRatio(c.ratio);
        // One sample is enough for the new target to become the active rate. The rows share one
        // voice, so each also shows that nothing of the previous rate lingers.
        fixture->render(1);
        EXPECT_DOUBLE_EQ(voice.getActiveRate(), c.effective) << c.rate << " x " << c.ratio;
    }
}

// A NaN or infinite setting must never reach a head or the tape: it is refused and nothing changes.
TEST(TapeVoiceTest, NonFiniteSettingsAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<Status(TapeVoice&, double)> set;
    };
    // Each setter is wrapped to take a voice and one number, so calls with two arguments or a
    // whole envelope fit the same loop. The other argument is an ordinary value, such as 0.01 s or
    // rate 1.0, which leaves the bad number as the only reason to refuse.
    const Case cases[] = {
        {"rate", [](TapeVoice& v, double x) { return v.setRate(x); }},
        {"keep gain", [](TapeVoice& v, double x) { return v.setBufferKeepGain(x); }},
        {"keep slew", [](TapeVoice& v, double x) { return v.setBufferKeepSlew(x); }},
        {"write gain", [](TapeVoice& v, double x) { return v.setInputWriteGain(x); }},
        {"write slew", [](TapeVoice& v, double x) { return v.setInputWriteSlew(x); }},
        {"fade time", [](TapeVoice& v, double x) { return v.setFadeTimeSeconds(x); }},
        {"post-roll", [](TapeVoice& v, double x) { return v.setPostRollSeconds(x); }},
        {"volume", [](TapeVoice& v, double x) { return v.setVolumeGain(x); }},
        {"volume slew", [](TapeVoice& v, double x) { return v.setVolumeSlewSeconds(x); }},
        {"pan", [](TapeVoice& v, double x) { return v.setPan(x); }},
        {"pan slew", [](TapeVoice& v, double x) { return v.setPanSlewSeconds(x); }},
        {"seek seconds", [](TapeVoice& v, double x) { return v.seekToSeconds(x, 1.0); }},
        {"seek rate", [](TapeVoice& v, double x) { return v.seekToSeconds(0.01, x); }},
        {"cut target", [](TapeVoice& v, double x) { return v.cutToFrame(x, 1.0); }},
        {"note attack",
         [](TapeVoice& v, double x)
         {
             NoteEnvelope e;
             e.noteAttackSeconds = x;
             return v.setNoteEnvelope(e);
         }},
        {"reset every",
         [](TapeVoice& v, double x)
         {
             // Only this field differs from a default envelope, and the getter must still report
             // 0.0 for it after the refusal.
             NoteEnvelope e;
             e.resetEverySeconds = x;
             return v.setNoteEnvelope(e);
         }},
    };
    for (const auto& c : cases)
    {
        for (double bad : {kNaN, kInf, -kInf})
        {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bad));
            auto fixture = makeVoice(4800, 0, 4800);
            auto& voice = *fixture->voice;
            voice.setPlaybackEnabled(true);
            // Volume, pan and rate are moved away from their starting values first. Otherwise a
            // setter that fell back to its default on bad input would look the same as one that
            // changed nothing.
            voice.setVolumeGain(0.5);
            voice.setPan(0.25);
            voice.setRate(0.75);
            fixture->render(64);
            // No render comes between this reading and the later comparison, so the two positions
            // can be compared exactly: a refused seek or cut must not move the head at all.
            const double position = fixture->active().position;
            EXPECT_EQ(c.set(voice, bad), Status::invalid_argument);
            EXPECT_EQ(voice.getRate(), 0.75);
            EXPECT_EQ(voice.getVolumeGain(), 0.5);
            EXPECT_EQ(voice.getPan(), 0.25);
            EXPECT_EQ(voice.getFadeTimeSeconds(), 0.01);
            EXPECT_EQ(voice.getNoteEnvelope().resetEverySeconds, 0.0);
            EXPECT_EQ(fixture->active().position, position);
            // The refusal alone does not prove that no bad number got through. Rendering on and
            // looking at the output and the head position would expose a NaN stored somewhere
            // inside, because it spreads through arithmetic.
            fixture->render(256);
            for (std::size_t i = 0; i < fixture->outLeft.size(); ++i)
                ASSERT_TRUE(std::isfinite(fixture->outLeft[i]) && std::isfinite(fixture->outRight[i]));
            EXPECT_TRUE(std::isfinite(fixture->active().position));
        }
    }
    // The ratio is tested apart from the table because it does not treat the three bad values
    // alike: NaN reads back as 1.0, as the clamping test shows, while infinity is refused with a
    // status.
    auto fixture = makeVoice(64, 0, 64);
    EXPECT_EQ(fixture->voice->setRateRatio(kInf), Status::invalid_argument);
    EXPECT_EQ(fixture->voice->getRateRatio(), 1.0);
}

// A successful load replaces the whole tape, not just the part the source covers, and moves the
// window, the recorded range and the head to match the new audio. A refused load must leave the
// tape and the window as they were.
TEST(TapeVoiceTest, LoadAudioReplacesTheTapeAndRefusesWhatDoesNotFit)
{
    struct Case
    {
        const char* name;
        std::uint32_t frames;
        bool nullSource;
        Status status;
    };
    const Case cases[] = {
        {"part of the tape", 6, false, Status::ok},
        {"the whole tape", 10, false, Status::ok},
        {"one frame too many", 11, false, Status::invalid_argument},
        {"nothing", 0, false, Status::invalid_argument},
        {"null source", 5, true, Status::null_pointer},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceFixture fixture(10, 2, 8);
        // The tape starts at 9.0 throughout and the source values all end in .5, so a frame that
        // was neither copied nor cleared stands out.
        fixture.fillTape([](double) { return 9.0; });
        // One frame longer than the tape, so the row asking for 11 frames has real data behind it
        // and is refused for its length alone.
        std::vector<double> source(11);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = 0.5 + static_cast<double>(i);
        const double* src = c.nullSource ? nullptr : source.data();
        EXPECT_EQ(fixture.voice->loadAudio(src, source.data(), c.frames), c.status);
        const auto& voice = *fixture.voice;
        if (c.status != Status::ok)
        {
            EXPECT_EQ(fixture.left[0], 9.0) << "nothing changes";
            EXPECT_EQ(voice.getWindowStartFrame(), 2u);
            EXPECT_EQ(voice.getWindowEndFrame(), 8u);
            continue;
        }
        // With 6 frames, frames 0 to 5 hold 0.5 to 5.5 and frames 6 to 9 must be 0.0, so no old
        // audio is left beyond the new end.
        for (std::uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(fixture.left[i], i < c.frames ? source[i] : 0.0) << i;
        EXPECT_EQ(voice.getWindowStartFrame(), 0u);
        EXPECT_EQ(voice.getWindowEndFrame(), c.frames);
        EXPECT_EQ(voice.getRecordedEndFrame(), c.frames);
        EXPECT_TRUE(voice.hasRecordedWindow());
        EXPECT_EQ(voice.getRecordedWindowEndFrame(), c.frames);
        EXPECT_DOUBLE_EQ(fixture.active().position, 0.0);
    }
}

// Clearing wipes the samples only. The head keeps its position and playback stays on, so the voice
// goes on running over a silent tape.
TEST(TapeVoiceTest, ClearDuringPlaybackSilencesTheTapeButKeepsTheHeads)
{
    VoiceFixture fixture(48000, 0, 48000);
    fixture.fillTape([](double i) { return 0.5 * std::sin(0.05 * i); });
    auto& voice = *fixture.voice;
    voice.setPlaybackEnabled(true);
    fixture.render(1000);
    const double position = fixture.active().position;
    ASSERT_EQ(voice.clear(), Status::ok);
    EXPECT_DOUBLE_EQ(fixture.active().position, position);
    EXPECT_TRUE(voice.isPlaybackEnabled());
    EXPECT_EQ(voice.getWrapCount(), 0u);
    for (double v : fixture.left)
        ASSERT_EQ(v, 0.0);
    fixture.render(3000); // the tape stage's DC blocker lets its last value die away
    fixture.render(16);
    // The limit is small rather than zero because a decaying filter approaches silence without
    // having to reach it.
    for (double v : fixture.outLeft)
        EXPECT_LT(std::abs(v), 1e-6);
}

TEST(TapeVoiceTest, SeekNormalisedCutsInsideTheWindowAndRefusesBadFractions)
{
    VoiceFixture fixture(1000, 100, 500);
    auto& voice = *fixture.voice;
    voice.setPlaybackEnabled(true);
    for (double bad : {kNaN, kInf, -0.01, 1.01})
        EXPECT_EQ(voice.seekNormalised(bad), Status::invalid_argument) << bad;
    ASSERT_EQ(voice.seekNormalised(0.25), Status::ok);
    EXPECT_DOUBLE_EQ(fixture.active().position, 200.0);
    EXPECT_EQ(fixture.active().state, HeadState::FadeIn);

    // The window end is exclusive, so a fraction of 1.0 parks the head one past the last playable
    // frame. The next rendered sample brings it to frame 100 exactly, not 101.
    ASSERT_EQ(voice.seekNormalised(1.0), Status::ok);
    EXPECT_DOUBLE_EQ(fixture.active().position, 500.0) << "the window end itself";
    fixture.render(1);
    EXPECT_DOUBLE_EQ(fixture.active().position, 100.0) << "wraps to the start at the next sample";
}

// A head that still lies in the new window plays on untouched. One left outside is folded back by
// whole window lengths, which keeps its place in the loop, and the jump is made as a cut so that
// both heads crossfade. A head already fading out is left to finish where it is.
TEST(TapeVoiceTest, NewWindowMovesOnlyAHeadLeftOutsideItAndOnlyByACrossfade)
{
    struct Case
    {
        const char* name;
        std::uint32_t start, end;
        bool fadingOut;
        bool cuts;
        double target;
    };
    // The active head sits at frame 700 of [0, 1000).
    const Case cases[] = {
        {"still inside", 500, 900, false, false, 700.0},
        {"left behind", 100, 300, false, true, 100.0 + std::fmod(600.0, 200.0)},
        {"ahead of it", 800, 950, false, true, 800.0 + 150.0 - std::fmod(100.0, 150.0)},
        {"fading out", 100, 300, true, false, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceFixture fixture(2000, 0, 1000);
        auto& voice = *fixture.voice;
        ASSERT_EQ(voice.cutToFrame(700.0, 1.0), Status::ok);
        voice.setPlaybackEnabled(true);
        if (c.fadingOut)
            voice.setPlaybackEnabled(false);
        // A copy of the head, so the window change below cannot alter the values it is compared
        // with.
        const auto before = fixture.active();
        ASSERT_EQ(voice.setLoopBounds(c.start, c.end), Status::ok);
        EXPECT_EQ(voice.getWindowStartFrame(), c.start);
        if (!c.cuts)
        {
            EXPECT_EQ(fixture.active().state, before.state);
            EXPECT_DOUBLE_EQ(fixture.active().position, before.position);
            continue;
        }
        EXPECT_EQ(fixture.active().state, HeadState::FadeIn);
        EXPECT_DOUBLE_EQ(fixture.active().position, c.target);
        EXPECT_DOUBLE_EQ(fixture.inactive().position, 700.0) << "the old head fades out where it was";
    }
}

// A refused window leaves the old one in place. An accepted one moves an edge of the recorded
// range only when that edge lies on the far side of the new window.
TEST(TapeVoiceTest, RefusesEmptyOrOversizedWindowsAndPullsTheRecordedRange)
{
    VoiceFixture fixture(1000, 200, 400);
    auto& voice = *fixture.voice;
    EXPECT_EQ(voice.setLoopBounds(10, 10), Status::invalid_argument);
    EXPECT_EQ(voice.setLoopBounds(0, 1001), Status::invalid_argument);
    EXPECT_EQ(voice.getWindowStartFrame(), 200u);
    // The recorded range is [200, 400) here. Its start, 200, lies past the new end, 100, and drops
    // to 0, while its end stays at 400. The next window relies on this result: 400 lies before
    // 600, so the end moves to 700 and the start stays at 0.
    ASSERT_EQ(voice.setLoopBounds(0, 100), Status::ok);
    EXPECT_EQ(voice.getRecordedStartFrame(), 0u) << "a range starting past the new window end starts with it";
    EXPECT_EQ(voice.getRecordedEndFrame(), 400u);
    ASSERT_EQ(voice.setLoopBounds(600, 700), Status::ok);
    EXPECT_EQ(voice.getRecordedStartFrame(), 0u);
    EXPECT_EQ(voice.getRecordedEndFrame(), 700u) << "a range ending before the new window start ends with it";
}

TEST(TapeVoiceTest, HeadReportFollowsACutThroughItsWholeFade)
{
    VoiceFixture fixture(48000, 0, 24000);
    auto& voice = *fixture.voice;
    voice.setPlaybackEnabled(true);
    // Longer than the 480-sample fade, so the head has finished its own fade-in and the states
    // below come from the cut alone.
    fixture.render(600);
    ASSERT_EQ(voice.cutToFrame(12000.0, 1.0), Status::ok);

    struct Expect
    {
        int afterSamples;
        HeadState active, inactive;
    };
    // The fade lasts 0.01 s, or 480 samples at 48 kHz. The checks at 478 and 482 stay two samples
    // clear of the change, so the test does not fix the exact sample on which it happens.
    const Expect steps[] = {
        {0, HeadState::FadeIn, HeadState::FadeOut},     {240, HeadState::FadeIn, HeadState::FadeOut},
        {478, HeadState::FadeIn, HeadState::FadeOut},   {482, HeadState::Playing, HeadState::Stopped},
        {2000, HeadState::Playing, HeadState::Stopped},
    };
    int done = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.afterSamples);
        // Steps are counted from the cut, so only the samples since the previous step are
        // rendered. The first step renders none and sees the heads just as the cut left them.
        fixture.render(static_cast<std::uint32_t>(step.afterSamples - done));
        done = step.afterSamples;
        const auto heads = voice.getPlayHeads();
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].kind, PlayHeadSnapshot::kActiveHead);
        EXPECT_EQ(heads[1].kind, PlayHeadSnapshot::kInactiveHead);
        EXPECT_EQ(heads[0].state, step.active);
        EXPECT_EQ(heads[1].state, step.inactive);
        EXPECT_EQ(heads[1].fadingOut, step.inactive == HeadState::FadeOut);
        // The reported gain is not the fade curve: it stays at 1.0 all through the fade-out, even
        // halfway, and drops to 0.0 once the head has stopped.
        EXPECT_EQ(heads[1].gain, step.inactive == HeadState::Stopped ? 0.0 : 1.0);
        EXPECT_DOUBLE_EQ(heads[0].positionSeconds, (12000.0 + done) / kTestRate);
        // The phase is a fraction of the 24000-frame window, while the position is in seconds on
        // the tape. The last step ends at frame 14000, so no wrap disturbs either sum.
        EXPECT_DOUBLE_EQ(heads[0].phase, (12000.0 + done) / 24000.0);
        EXPECT_DOUBLE_EQ(heads[0].rate, 1.0);
    }
}

// Only the first character counts, and an unset or empty value is off. That makes "0yes" off, but
// "false" and " 0" on.
TEST(TapeVoiceTest, DebugSwitchIsOnForAnyValueNotStartingWithZero)
{
    struct Case
    {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", false},   {"0", false},    {"0yes", false},
                          {"1", true},      {"yes", true}, {"false", true}, {" 0", true}};
    for (const auto& c : cases)
        EXPECT_EQ(isDebugSwitchValueOn(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// The text is compared exactly and in order, so a change in wording, number format or the order of
// the printing calls breaks this test. Nothing is rendered and no clock is set, which is why each
// time reads 0.000 s.
TEST(TapeVoiceTest, DebugLinesDescribeCutsWindowsAndCommands)
{
    VoiceFixture fixture(48000, 0, 24000, 0.01, 3);
    auto& voice = *fixture.voice;
    overrideHeadDebugForTesting(true);
    ::testing::internal::CaptureStderr();
    voice.setLoopBounds(10, 10);
    voice.setLoopBounds(0, 48001);
    // GoogleTest allows one stderr capture at a time, so this one must be collected before the
    // next can start.
    const std::string quiet = ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    voice.setPlaybackEnabled(true);
    voice.cutToFrame(100.0, 1.0);
    // One window change prints three lines: the request, the decision and the cut. The head at 100
    // lies exactly one window length before 200, so it folds onto the start, 200, and not onto the
    // exclusive end, 300.
    voice.setLoopBounds(200, 300);
    voice.setRecordEnabled(true);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // Turned off before the comparisons, since the switch does not belong to the voice and would
    // otherwise stay on for later tests.
    overrideHeadDebugForTesting(false);

    EXPECT_EQ(quiet, "") << "refused windows print nothing";
    const std::string expected =
        "[HEADDBG_CMD voice=3 t=0.000s setPlaybackEnabled(1) prev=0\n"
        "[HEADDBG_CUT kind=explicit audible=1 target=100.00 oldActive{phase=0.00 rate=1.0000 state=FadeIn} "
        "oldInactiveState=Stopped newActive{phase=100.00 rate=1.0000 state=FadeIn} newInactive{phase=0.00 "
        "rate=1.0000 state=FadeOut}]\n"
        "[HEADDBG_BOUNDARY_SET voice=3 t=0.000s loop=[200,300) phase=100.00 outside=1 forceCut=1 activeState=FadeIn "
        "activeRate=1.0000]\n"
        "[HEADDBG_BOUNDARY voice=3 t=0.000s outside=1 forceCut=1 phase=100.00 loop=[200,300) activeState=FadeIn "
        "activeRate=1.0000\n"
        "[HEADDBG_CUT kind=explicit audible=1 target=200.00 oldActive{phase=100.00 rate=1.0000 state=FadeIn} "
        "oldInactiveState=FadeOut newActive{phase=200.00 rate=1.0000 state=FadeIn} newInactive{phase=100.00 "
        "rate=1.0000 state=FadeOut}]\n"
        "[HEADDBG_CMD voice=3 t=0.000s setRecordEnabled(1) prev=0 state=0\n";
    EXPECT_EQ(lines, expected);
}

// The line is due when a block ends at least 12000 frames after the end of the block that last
// printed, so its spacing rounds up to whole blocks. It is printed for a stopped voice too.
TEST(TapeVoiceTest, PeriodicDebugLineComesOnceEveryQuarterSecondOfBlocks)
{
    VoiceFixture fixture(48000, 0, 48000, 0.01, 1);
    overrideHeadDebugForTesting(true);
    ::testing::internal::CaptureStderr();
    for (std::uint64_t block = 0; block < 60; ++block)
    {
        // The clock gives the first frame of the block and has to be moved on by hand before each
        // render; the printed time is that of the block's end, 512 / 48000 = 0.011 s for the
        // first.
        fixture.voice->setClock(block * 512);
        fixture.render(512);
    }
    const std::string lines = ::testing::internal::GetCapturedStderr();
    overrideHeadDebugForTesting(false);
    // Lines at the ends of blocks 0 (512), 24 (12800: first end >= 512 + 12000) and 48 (25088).
    EXPECT_NE(lines.find("[HEADDBG voice=1 t=0.011s req=0 aud=0 fullStop=1 recEn=0 recState=0 loop=[0,48000) "
                         "active{phase=0.00 rate=1.0000 state=Stopped} inactive{phase=0.00 rate=1.0000 "
                         "state=Stopped}\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("t=0.267s"), std::string::npos);
    EXPECT_NE(lines.find("t=0.523s"), std::string::npos);
    std::size_t count = 0;
    // The space after the tag keeps the command, cut and boundary lines out of the count. A fourth
    // line would need a block ending at 37088 or later, and the 60 blocks end at 30720.
    for (auto at = lines.find("[HEADDBG "); at != std::string::npos; at = lines.find("[HEADDBG ", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}
} // namespace
} // namespace kovo
