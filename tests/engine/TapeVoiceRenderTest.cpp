/*
 * Checks what a voice puts out and reports while it plays: event offsets and times, tape-stop
 * ramps, periodic resets, the output chain, its filters and freedom from clicks. Most tests place
 * a head on a known frame, render an exact number of samples and compare positions or events with
 * a count done by hand. The output-chain tests first let the heads' fades finish over a silent
 * tape and only then fill it, so the chain meets its first signal in a known state. Another runs
 * several chains in SIMD lanes and compares each voice's bits with its own separate chain.
 */
#include "SimdLevel.h"
#include "engine/VoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace kovo
{
namespace
{
using testing::kTestRate;
using testing::kTwoPi;
using testing::makeVoice;
using testing::VoiceFixture;

std::vector<EngineEventRecord> eventsOfKind(const std::vector<EngineEventRecord>& events, EngineEventKind kind)
{
    std::vector<EngineEventRecord> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [kind](const EngineEventRecord& e) { return e.kind == kind; });
    return out;
}

TEST(TapeVoiceRenderTest, EmptyBlockDoesNothingAndMissingArraysAreRefused)
{
    auto fixture = makeVoice(480, 0, 480);
    auto& voice = *fixture->voice;
    voice.setClock(1000);
    double buffer[8] = {};
    // The two null arrays in the middle are optional, as the last of these four calls shows. The
    // first pair and the last pair are required once there are samples to render, and one missing
    // array of a pair is enough for a refusal.
    EXPECT_EQ(voice.render({buffer, buffer, nullptr, nullptr, buffer, buffer, 0}), Status::ok);
    EXPECT_EQ(voice.render({nullptr, buffer, nullptr, nullptr, buffer, buffer, 8}), Status::null_pointer);
    EXPECT_EQ(voice.render({buffer, buffer, nullptr, nullptr, buffer, nullptr, 8}), Status::null_pointer);
    EXPECT_EQ(voice.render({buffer, buffer, nullptr, nullptr, buffer, buffer, 8}), Status::ok);
    voice.setPlaybackEnabled(true);
    // Emptied without rendering after playback was switched on, so whatever the empty block
    // reported would be alone in the queue.
    fixture->drainEvents();
    EXPECT_EQ(voice.render({buffer, buffer, nullptr, nullptr, buffer, buffer, 0}), Status::ok);
    EXPECT_TRUE(fixture->drainEvents().empty()) << "an empty block reports nothing, not even the transport change";
}

TEST(TapeVoiceRenderTest, ReportsAWrapAtItsSampleOffsetAndTime)
{
    VoiceFixture fixture(2000, 0, 1000);
    auto& voice = *fixture.voice;
    // The head starts on 982 and moves one frame per sample, reaching the window end, 1000, with
    // the 18th sample. That is offset 17, and time 96000 + 17.
    ASSERT_EQ(voice.cutToFrame(1000 - 18, 1.0), Status::ok);
    voice.setPlaybackEnabled(true);
    voice.setClock(96000);
    ASSERT_EQ(fixture.render(64), Status::ok);
    const auto events = fixture.drainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EngineEventKind::TransportChanged);
    EXPECT_EQ(events[0].sampleOffset, 0u);
    EXPECT_EQ(events[0].sampleTime, 96000u);
    EXPECT_EQ(events[1].kind, EngineEventKind::LoopWrapped);
    EXPECT_EQ(events[1].sampleOffset, 17u);
    EXPECT_EQ(events[1].sampleTime, 96017u);
    EXPECT_EQ(events[1].voiceIndex, 0u);
    EXPECT_EQ(voice.getWrapCount(), 1u);
}

TEST(TapeVoiceRenderTest, RecordOnAndOffBetweenBlocksGivesOneTransportChange)
{
    auto fixture = makeVoice(4800, 0, 4800);
    auto& voice = *fixture->voice;
    voice.setRecordEnabled(true);
    voice.setRecordEnabled(false);
    fixture->render(256);
    // The second block shows that no further transport change turns up late.
    fixture->render(256);
    const auto events = fixture->drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::TransportChanged);
}

TEST(TapeVoiceRenderTest, VoiceWithoutASlotReportsNothing)
{
    std::vector<double> left(480), right(480);
    TapeVoice voice;
    // The voice works on these vectors directly, so they have to outlive its rendering. Its slot
    // is kNoVoice, which is what silences it although a sink is attached.
    ASSERT_EQ(voice.prepare({kTestRate, left.data(), right.data(), 480, 0, 480, 0.01, TapeVoice::kNoVoice}),
              Status::ok);
    CommandQueue queue;
    voice.setEventSink(&queue);
    voice.setPlaybackEnabled(true);
    double in[960] = {}, out[960];
    ASSERT_EQ(voice.render({in, in, nullptr, nullptr, out, out, 960}), Status::ok);
    EngineEventRecord events[4];
    EXPECT_EQ(queue.popEvents(events, 4), 0u);
    // 960 samples at rate 1 pass the 480-frame window twice, so wraps are still counted when they
    // are not reported.
    EXPECT_EQ(voice.getWrapCount(), 2u);
}

TEST(TapeVoiceRenderTest, PlaysBackwardsThroughTheWindowStartIntoTheWindowEnd)
{
    VoiceFixture fixture(3000, 1000, 2000);
    fixture.fillTape([](double i) { return i / 3000.0; });
    auto& voice = *fixture.voice;
    voice.setRate(-1.0);
    ASSERT_EQ(voice.cutToFrame(1100.0, -1.0), Status::ok);
    voice.setPlaybackEnabled(true);
    fixture.render(600);
    // The head reaches the window start after 100 samples and goes on from the window end.
    const auto events = eventsOfKind(fixture.drainEvents(), EngineEventKind::LoopWrapped);
    ASSERT_EQ(events.size(), 1u);
    // Offsets 0 to 99 bring the head from 1100 to 1000, and the window start itself still counts
    // as inside. Offset 100 carries it over to 2000, and the 499 samples left end on 1501.
    EXPECT_EQ(events[0].sampleOffset, 100u);
    EXPECT_EQ(fixture.active().state, HeadState::Playing);
    EXPECT_DOUBLE_EQ(fixture.active().position, 2000.0 - 499.0);
    EXPECT_EQ(fixture.active().rate, -1.0);
    EXPECT_EQ(voice.getWrapCount(), 1u);
}

TEST(TapeVoiceRenderTest, TapeStopModesRampTheSpeedOnStartAndStop)
{
    struct Case
    {
        const char* name;
        TapeStopMode mode;
        bool starting;
        double firstSpeed;
        double finalSpeed;
        bool ramps;
    };
    constexpr double kMin = 1.0 / 128.0;
    const Case cases[] = {
        {"none, stop", TapeStopMode::None, false, 1.0, 1.0, false},
        {"none, start", TapeStopMode::None, true, 1.0, 1.0, false},
        {"start, stop", TapeStopMode::Start, false, 1.0, 1.0, false},
        {"start, start", TapeStopMode::Start, true, kMin, 1.0, true},
        {"stop, stop", TapeStopMode::Stop, false, 1.0, kMin, true},
        {"stop, start after a stop", TapeStopMode::Stop, true, 1.0, 1.0, false},
        {"both, stop", TapeStopMode::StartStop, false, 1.0, kMin, true},
        {"both, start", TapeStopMode::StartStop, true, kMin, 1.0, true},
    };
    constexpr int kFade = 24000; // 0.5 s at 48 kHz
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceFixture fixture(96000, 0, 96000, 0.5);
        auto& voice = *fixture.voice;
        voice.setTapeStopMode(c.mode);
        if (!c.starting)
        {
            voice.setPlaybackEnabled(true);
            // Twice the fade time, so a ramp from starting has run out before the stop being
            // measured begins.
            fixture.render(kFade * 2);
            voice.setPlaybackEnabled(false);
        }
        else
        {
            // For "Stop" the last stop left the speed at its minimum; the start must not carry it over.
            voice.setPlaybackEnabled(true);
            voice.setPlaybackEnabled(false);
            // Long enough for the stop ramp to finish, so the next start begins from a fully
            // stopped voice.
            fixture.render(kFade * 2);
            voice.setPlaybackEnabled(true);
        }
        std::vector<double> speeds;
        // Speeds are read after each sample, so index kFade is the reading after kFade + 1
        // samples. The two samples beyond the fade show that the final speed is reached and held.
        for (int i = 0; i < kFade + 2; ++i)
        {
            fixture.render(1);
            speeds.push_back(voice.getTapeSpeed());
        }
        EXPECT_DOUBLE_EQ(speeds.front(), c.firstSpeed);
        EXPECT_DOUBLE_EQ(speeds.back(), c.finalSpeed);
        if (!c.ramps)
        {
            // Modes that do not ramp in this direction must hold the speed in every sample, not
            // just at both ends.
            EXPECT_TRUE(std::all_of(speeds.begin(), speeds.end(), [&](double s) { return s == c.finalSpeed; }));
            continue;
        }
        // A smoothstep in the log domain: halfway through, the speed is the geometric mean.
        EXPECT_NEAR(speeds[kFade / 2], std::sqrt(c.firstSpeed * c.finalSpeed), 1e-3);
        EXPECT_NE(speeds[kFade - 3], c.finalSpeed) << "still ramping just before the end";
        EXPECT_DOUBLE_EQ(speeds[kFade], c.finalSpeed);
        // Sorted one way or the other means the speed never turns back during the ramp, whichever
        // direction the case runs in.
        EXPECT_TRUE(std::is_sorted(speeds.begin(), speeds.end()) || std::is_sorted(speeds.rbegin(), speeds.rend()));
    }
}

TEST(TapeVoiceRenderTest, TapeStopWithoutFadeTimeJumps)
{
    VoiceFixture fixture(4800, 0, 4800, 0.0);
    auto& voice = *fixture.voice;
    voice.setTapeStopMode(TapeStopMode::StartStop);
    voice.setPlaybackEnabled(true);
    fixture.render(1);
    EXPECT_DOUBLE_EQ(voice.getTapeSpeed(), 1.0);
    voice.setPlaybackEnabled(false);
    // A single sample is enough: without a fade time the speed is at its minimum at once.
    fixture.render(1);
    EXPECT_DOUBLE_EQ(voice.getTapeSpeed(), 1.0 / 128.0);
}

TEST(TapeVoiceRenderTest, ResetEveryCrossfadesToItsPointOncePerPeriod)
{
    VoiceFixture fixture(100000, 0, 100000);
    auto& voice = *fixture.voice;
    NoteEnvelope envelope;
    // One second is 48000 samples at the test rate, and 50 percent of this window is frame 50000.
    envelope.resetEverySeconds = 1.0;
    envelope.resetToPercent = 50.0;
    ASSERT_EQ(voice.setNoteEnvelope(envelope), Status::ok);
    voice.setPlaybackEnabled(true);

    fixture.render(47999);
    EXPECT_DOUBLE_EQ(fixture.active().position, 47999.0);
    fixture.render(1);
    // The jump goes to 50000 and the same sample then moves the head on by one, hence 50001.
    EXPECT_DOUBLE_EQ(fixture.active().position, 50001.0) << "the 48000th sample jumps to the middle";
    EXPECT_EQ(fixture.inactive().state, HeadState::FadeOut);
    EXPECT_EQ(voice.getWrapCount(), 0u) << "a jump forwards is no wrap";

    // Another 47999 samples take the head from 50001 to 98000, still short of the window end. The
    // wrap counted next can therefore only come from the reset.
    fixture.render(47999);
    EXPECT_EQ(voice.getWrapCount(), 0u);
    fixture.render(1);
    EXPECT_DOUBLE_EQ(fixture.active().position, 50001.0);
    EXPECT_EQ(voice.getWrapCount(), 1u) << "a jump back from the second half counts as a wrap";
    const auto wraps = eventsOfKind(fixture.drainEvents(), EngineEventKind::LoopWrapped);
    EXPECT_EQ(wraps.size(), 1u);

    // Stopped playback keeps no time: the next period starts again at the next start.
    voice.setPlaybackEnabled(false);
    // Two whole periods pass while stopped. If they counted, the reset after the restart would not
    // fall on the 48000th sample.
    fixture.render(96000);
    voice.setPlaybackEnabled(true);
    fixture.render(47999);
    const double before = fixture.active().position;
    fixture.render(1);
    // A head that merely played on would stand one frame further than before, so this shows that
    // it jumped.
    EXPECT_NE(fixture.active().position, before + 1.0);
    EXPECT_DOUBLE_EQ(fixture.active().position, 50001.0);
}

// A voice whose heads play at full level over a silent tape, so the output chain is still in its first state.
std::unique_ptr<VoiceFixture> voiceWithSettledHeads(double sampleRate = kTestRate)
{
    auto fixture = std::make_unique<VoiceFixture>(4800, 0, 4800, 0.01, 0, sampleRate);
    fixture->voice->setPlaybackEnabled(true);
    // 1000 samples outlast the 0.01 s fade, 480 samples at 48 kHz. Callers fill the tape only
    // after this; filling it earlier would leave signal in the DC blocker and filters.
    fixture->render(1000);
    return fixture;
}

TEST(TapeVoiceRenderTest, OutputChainAtItsDefaultsSaturatesSoftlyAndPansToTheCentre)
{
    auto fixture = voiceWithSettledHeads();
    fixture->fillTape([](double) { return 0.5; });
    fixture->render(2);
    // Two saturating stages take 0.5 to about 0.432, and the centre pan's cosine of 45 degrees
    // brings that to about 0.305. Only the first sample can match, since the DC blocker has no
    // history then.
    const double expected = std::tanh(std::tanh(0.5)) * 0.7071067811865476;
    EXPECT_NEAR(fixture->outLeft[0], expected, 1e-15);
    EXPECT_NEAR(fixture->outRight[0], expected, 1e-15);
    EXPECT_LT(fixture->outLeft[1], fixture->outLeft[0]) << "the DC blocker pulls a constant towards 0";
}

// While the pan glides the gains are rotated from sample to sample rather than taken from a cosine and a sine: they
// must stay on the equal-power law of the ramp's pan in every sample, across block edges and at the ramp's end.
TEST(TapeVoiceRenderTest, AGlidingPanKeepsTheEqualPowerLawInEverySample)
{
    auto fixture = voiceWithSettledHeads();
    fixture->fillTape([](double i) { return 0.25 + 0.2 * std::sin(0.01 * i); });
    ASSERT_EQ(fixture->voice->setPanSlewSeconds(0.01), Status::ok); // 480 samples
    ASSERT_EQ(fixture->voice->setPan(0.8), Status::ok);
    double worst = 0.0;
    int sample = 0;
    // The blocks end after samples 100, 164, 497, 504 and 704, so the ramp's last step, sample
    // 480, falls inside the third block and not on an edge.
    for (std::uint32_t block : {100u, 64u, 333u, 7u, 200u})
    {
        fixture->render(block);
        for (std::uint32_t i = 0; i < block; ++i, ++sample)
        {
            // The ramp moves before a sample is scaled, so the first output already has 1/480 of
            // the way behind it. From sample index 479 on the minimum holds the pan at 0.8.
            const double pan = std::min(0.8, 0.8 * (sample + 1) / 480.0);
            // Maps the pan from -1..1 to 0..90 degrees: 0 gives 45 degrees, 0.8 gives 81.
            const double angle = (pan + 1.0) * 0.7853981633974483;
            // Both channels carry the same signal, so the pair must point along the law's angle.
            worst = std::max(worst,
                             std::abs(fixture->outRight[i] * std::cos(angle) - fixture->outLeft[i] * std::sin(angle)));
        }
    }
    EXPECT_LT(worst, 1e-12);
    EXPECT_DOUBLE_EQ(fixture->voice->getCurrentPan(), 0.8);
}

TEST(TapeVoiceRenderTest, PanFullyLeftSilencesTheRightChannelExactly)
{
    auto fixture = voiceWithSettledHeads();
    fixture->fillTape([](double i) { return 0.5 * std::sin(0.02 * i); });
    auto reference = voiceWithSettledHeads();
    reference->fillTape([](double i) { return 0.5 * std::sin(0.02 * i); });
    ASSERT_EQ(fixture->voice->setPan(-1.0), Status::ok);
    fixture->render(512);
    reference->render(512);
    for (std::uint32_t i = 0; i < 512; ++i)
    {
        // Exactly zero is possible because full left makes the angle 0, whose sine is 0 without
        // rounding.
        ASSERT_EQ(fixture->outRight[i], 0.0);
        // The reference stays centred, where the left gain is 0.7071; dividing by it gives the
        // level at a gain of 1.
        ASSERT_NEAR(fixture->outLeft[i], reference->outLeft[i] / 0.7071067811865476, 1e-12);
    }
    EXPECT_DOUBLE_EQ(fixture->voice->getCurrentPan(), -1.0);
}

// Two or four voices' output chains run side by side in the lanes of one register; each voice must get exactly the
// bits its own chain gives it, whatever its settings, its partners' settings or its signal (silence, clipping, NaN).
TEST(TapeVoiceRenderTest, OutputChainsInLanesGiveEachVoiceItsOwnChainsBits)
{
    struct Case
    {
        const char* name;
        std::function<void(TapeVoice&)> first, second;
        std::function<double(int)> firstSignal, secondSignal;
    };
    const auto tone = [](int i) { return 0.6 * std::sin(0.031 * i) + 0.3 * std::sin(0.7 * i); };
    // Far beyond full scale, so the saturating stages are driven to their limits.
    const auto loud = [](int i) { return 40.0 * std::sin(0.013 * i); };
    const auto fullChain = [](TapeVoice& v)
    {
        v.setPostHighpassHz(90.0);
        v.setPostLowpassHz(7000.0);
        v.tapeStage().setBassBoostDb(9.0);
        v.tapeStage().setBias(-0.8);
        v.tapeStage().setPregain(3.0);
        v.setPan(0.3);
        v.setVolumeGain(1.7);
    };
    const Case cases[] = {
        {"both at their defaults", [](TapeVoice&) {}, [](TapeVoice&) {}, tone, tone},
        {"every stage on beside the defaults", fullChain, [](TapeVoice&) {}, tone, loud},
        {"only one of them high-passes", [](TapeVoice& v) { v.setPostHighpassHz(200.0); },
         [](TapeVoice& v) { v.setPostLowpassHz(3000.0); }, loud, tone},
        {"pans and volumes gliding", [](TapeVoice& v) { v.setPanSlewSeconds(0.004), v.setPan(-0.9); },
         [&](TapeVoice& v) { fullChain(v), v.setVolumeSlewSeconds(0.003), v.setVolumeGain(0.2); }, tone, tone},
        {"silence, signed zeros and a NaN", fullChain, fullChain, [](int i) { return i % 2 ? -0.0 : 0.0; },
         [](int i) { return i == 300 ? std::numeric_limits<double>::quiet_NaN() : 0.1 * std::sin(0.05 * i); }},
    };
    // Three voices (settings first, second, first) alone, as a pair and a voice alone, and as four lanes with one
    // missing where the processor has the four-voice build.
    const bool quads = supportedSimdLevel() == SimdLevel::Avx512;
    for (const auto& c : cases)
    {
        std::vector<std::unique_ptr<VoiceFixture>> alone, paired, grouped;
        for (auto* set : {&alone, &paired, &grouped})
            for (int v = 0; v < 3; ++v)
            {
                // The tape is tiny because nothing is rendered from it here: the signals go
                // straight into the output chain.
                set->push_back(std::make_unique<VoiceFixture>(64, 0, 64));
                (v == 1 ? c.second : c.first)(*set->back()->voice);
            }
        // One slot per sample, so these sizes must be at least the longest block below, 256.
        std::vector<PairLanesSlot> pairScratch(256);
        std::vector<QuadLanesSlot> quadScratch(256);
        int sample = 0;
        // The voices live through all five blocks, so filter states and glides handed from one
        // block to the next are compared too. Lengths of 1 and 37 leave no even multiple of the
        // lanes.
        for (std::uint32_t block : {64u, 1u, 256u, 37u, 200u})
        {
            std::vector<std::vector<double>> left(3, std::vector<double>(block)), right = left;
            for (std::size_t v = 0; v < 3; ++v)
            {
                const auto& signal = v == 1 ? c.secondSignal : c.firstSignal;
                for (std::uint32_t i = 0; i < block; ++i)
                {
                    // The first and third voices share settings and signal, so they are shifted by
                    // 22 samples against each other. Without the shift, swapped lanes would give
                    // the same bits and go unnoticed.
                    left[v][i] = signal(sample + static_cast<int>(i + 11 * v));
                    right[v][i] = -0.5 * signal(sample + static_cast<int>(i + 7 + 11 * v));
                }
            }
            // The chain works in place, so each route needs its own copy, taken before the
            // separate chains overwrite the input.
            auto pairLeft = left, pairRight = right, groupLeft = left, groupRight = right;
            for (std::size_t v = 0; v < 3; ++v)
                alone[v]->voice->applyOutputChain(left[v].data(), right[v].data(), block);
            TapeVoice::applyOutputChainPair(*paired[0]->voice, pairLeft[0].data(), pairRight[0].data(),
                                            *paired[1]->voice, pairLeft[1].data(), pairRight[1].data(),
                                            &pairScratch.data()->lanes, block);
            // The third voice has no partner and goes through the single chain, as a voice left
            // over from pairing would.
            paired[2]->voice->applyOutputChain(pairLeft[2].data(), pairRight[2].data(), block);
            if (quads)
            {
                // The null voice marks the empty lane; its entries in the two arrays below are
                // null as well.
                TapeVoice* voices[4] = {grouped[0]->voice.get(), grouped[1]->voice.get(), grouped[2]->voice.get(),
                                        nullptr};
                double* lefts[4] = {groupLeft[0].data(), groupLeft[1].data(), groupLeft[2].data(), nullptr};
                double* rights[4] = {groupRight[0].data(), groupRight[1].data(), groupRight[2].data(), nullptr};
                TapeVoice::applyOutputChainQuad(voices, lefts, rights, quadScratch.data(), block);
            }
            // Carries the signal on over block edges. It also puts the NaN in the third block,
            // samples 65 to 320, so the two blocks after it compare what the NaN leaves in the
            // filter states.
            sample += static_cast<int>(block);
            // Compared as bytes, because a NaN is unequal to itself under == and the two zeros
            // would count as equal.
            const auto same = [block](const std::vector<double>& a, const std::vector<double>& b)
            { return std::memcmp(a.data(), b.data(), block * sizeof(double)) == 0; };
            for (std::size_t v = 0; v < 3; ++v)
            {
                EXPECT_TRUE(same(left[v], pairLeft[v]) && same(right[v], pairRight[v])) << c.name << ", voice " << v;
                if (quads)
                {
                    EXPECT_TRUE(same(left[v], groupLeft[v]) && same(right[v], groupRight[v]))
                        << c.name << ", voice " << v << " of four lanes";
                }
            }
        }
    }
}

TEST(TapeVoiceRenderTest, PostFiltersRunOnlyWhenMovedOffTheirDefaults)
{
    struct Case
    {
        const char* name;
        std::function<void(TapeVoice&)> set;
        bool highpassBypassed, lowpassBypassed;
    };
    // The bypass flags are given as high-pass, then low-pass. Values just either side of 18 kHz
    // pin the limit down: a hair below it the low-pass runs, above it the value is clamped and the
    // filter stays bypassed.
    const Case cases[] = {
        {"defaults", [](TapeVoice&) {}, true, true},
        {"low-pass a hair below 18 kHz", [](TapeVoice& v) { v.setPostLowpassHz(17999.9999999); }, true, false},
        {"low-pass above 18 kHz clamps back to it", [](TapeVoice& v) { v.setPostLowpassHz(18000.0000001); }, true,
         true},
        {"low-pass moved and back", [](TapeVoice& v) { v.setPostLowpassHz(12000.0), v.setPostLowpassHz(18000.0); },
         true, true},
        {"high-pass below its range", [](TapeVoice& v) { v.setPostHighpassHz(1.0); }, true, true},
        {"high-pass NaN Q", [](TapeVoice& v) { v.setPostHighpassQ(std::nan("")); }, true, true},
        {"high-pass Q 50", [](TapeVoice& v) { v.setPostHighpassQ(50.0); }, false, true},
        {"high-pass 200 Hz", [](TapeVoice& v) { v.setPostHighpassHz(200.0); }, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto fixture = voiceWithSettledHeads();
        auto reference = voiceWithSettledHeads();
        for (auto* f : {fixture.get(), reference.get()})
            f->fillTape([](double i) { return 0.3 * std::sin(0.9 * i) + 0.3 * std::sin(0.004 * i); });
        c.set(*fixture->voice);
        EXPECT_EQ(fixture->voice->isHighpassBypassed(), c.highpassBypassed);
        EXPECT_EQ(fixture->voice->isLowpassBypassed(), c.lowpassBypassed);
        fixture->render(256);
        reference->render(256);
        // Checks both directions: a bypassed filter must leave each bit alone, and a running one
        // must change something.
        EXPECT_EQ(fixture->outLeft == reference->outLeft, c.highpassBypassed && c.lowpassBypassed);
    }
    auto fixture = voiceWithSettledHeads();
    fixture->voice->setPostLowpassQ(50.0);
    EXPECT_DOUBLE_EQ(fixture->voice->getPostLowpassQ(), 10.0);
    // A NaN Q falls back to the default, while a NaN frequency is refused with a status, as the
    // next check shows.
    fixture->voice->setPostHighpassQ(std::nan(""));
    EXPECT_DOUBLE_EQ(fixture->voice->getPostHighpassQ(), 0.7071067811865476);
    EXPECT_EQ(fixture->voice->setPostHighpassHz(std::nan("")), Status::invalid_argument);
    fixture->voice->setPostHighpassHz(30000.0);
    EXPECT_DOUBLE_EQ(fixture->voice->getPostHighpassHz(), 18000.0);
}

TEST(TapeVoiceRenderTest, DefaultLowpassRunsAtLowSampleRates)
{
    auto fixture = voiceWithSettledHeads(32000.0);
    // 14400 is 0.45 times the 32000 Hz rate. It lies below the 18 kHz at which the low-pass is
    // bypassed, so here the filter runs even at its default.
    EXPECT_DOUBLE_EQ(fixture->voice->getPostLowpassHz(), 14400.0);
    EXPECT_FALSE(fixture->voice->isLowpassBypassed());
    fixture->voice->setPostHighpassHz(30000.0);
    EXPECT_DOUBLE_EQ(fixture->voice->getPostHighpassHz(), 14400.0);
}

// What users hear as a click: a sample-to-sample jump far above the largest step of the material itself.
TEST(TapeVoiceRenderTest, WrapsAndSeeksNeverClick)
{
    constexpr double kFrequency = 220.0;
    constexpr double kAmplitude = 0.5;
    constexpr std::uint32_t kStart = 19200;
    constexpr std::uint32_t kEnd = kStart + 12345; // 56.58 periods: the wrap joins two different phases
    struct Case
    {
        const char* name;
        double rate;
    };
    const Case cases[] = {{"forward", 1.0}, {"slow", 0.75}, {"backwards, faster", -1.3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceFixture fixture(3 * 48000, kStart, kEnd);
        fixture.fillTape([&](double i) { return kAmplitude * std::sin(kTwoPi * kFrequency * i / kTestRate); });
        auto& voice = *fixture.voice;
        voice.setRate(c.rate);
        voice.setPlaybackEnabled(true);
        // The largest step of the sine itself as played: about 0.0144 at rate 1, which puts the
        // limit below at about 0.036. A hard cut could jump by up to 1.
        const double sineStep = kAmplitude * kTwoPi * kFrequency * std::abs(c.rate) / kTestRate;
        // The fixed seed repeats the same seek targets on each run, so a failure can be
        // reproduced.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> place(kStart + 1000.0, kEnd - 1000.0);

        fixture.render(2048); // past the fade-in from silence
        // Starting from the last warm-up sample, and carried from block to block, so steps across
        // block edges are measured as well.
        double previous = fixture.outLeft.back();
        double largestStep = 0.0;
        int seeks = 0;
        for (int block = 0; block < 1000; ++block)
        {
            const bool settled = fixture.inactive().isStopped();
            const double position = fixture.active().position;
            const bool farFromTheEdges = position > kStart + 600.0 && position < kEnd - 600.0;
            // Seeks only when the other head has stopped and the playing one is clear of the
            // window edges, so a seek does not cut into a crossfade that is still running.
            if (block % 20 == 0 && settled && farFromTheEdges)
            {
                // The target is a fraction of the window, so the frame drawn is first converted to
                // one.
                ASSERT_EQ(voice.seekNormalised((place(random) - kStart) / (kEnd - kStart)), Status::ok);
                ++seeks;
            }
            fixture.render(256);
            for (double sample : fixture.outLeft)
            {
                largestStep = std::max(largestStep, std::abs(sample - previous));
                previous = sample;
            }
        }
        EXPECT_GT(voice.getWrapCount(), 5u);
        // At most 50 of the 1000 blocks may seek, and some are passed over by the condition above.
        // This and the wrap count make sure that enough joins were really heard.
        EXPECT_GT(seeks, 20);
        EXPECT_LT(largestStep, 2.5 * sineStep) << "a hard cut would jump by up to " << 2 * kAmplitude;
    }
}
} // namespace
} // namespace kovo
