/*
 * Each scenario in the table is rendered twice over the same tape, script and block lengths, once
 * with block runs allowed and once with them switched off, and the two renders must agree. The
 * table holds lambdas that set a voice up and change it between blocks, and one helper drives both
 * voices through them in lockstep. Output is compared after each block; tapes, recorded range,
 * wrap count, gate state and events are compared at the end. The helper hands back how many blocks
 * went whole, and the test checks that number against what the scenario promises.
 */
#include "engine/VoiceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace kovo
{
namespace
{
using testing::VoiceFixture;

// The furthest window end in the table is 21000, so at least 9000 frames of tape lie beyond each
// window for post-roll and mirrored frames.
constexpr std::uint32_t kTapeFrames = 30000;
// Block lengths taken in turn, so runs start and end everywhere against wraps, notes and takes.
constexpr std::uint32_t kBlockLengths[] = {64, 1, 37, 256, 128, 5, 512};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    // The size test comes first because memcmp reads a.size() values from both. Comparing bytes
    // tells -0.0 from 0.0, which == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same bits wherever either sounds (at or above the floor).
bool sameSound(const std::vector<double>& a, const std::vector<double>& b, double floor)
{
    if (a.size() != b.size())
        return false;
    // With a floor of 0 no magnitude is below it, so the second half never excuses anything and
    // the test is bit for bit. A NaN is not below any floor either, so it must match in its bits.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::abs(a[i]) < floor && std::abs(b[i]) < floor))
            return false;
    return true;
}

// The table fills this positionally, so the order of the members matters. A case that needs to
// state runs or rests must also write out a beforeBlock, even an empty one.
struct Case
{
    std::string name;
    std::uint32_t windowStart = 1000;
    std::uint32_t windowEnd = 21000;
    // Seven block lengths make a round of 1003 samples. The default 200 blocks are 28 rounds and
    // 358 samples more, 28442 samples in all.
    int blocks = 200;
    // The voice's set-up, and what changes before block b.
    std::function<void(TapeVoice&)> setUp;
    // The default is a callable that does nothing, as calling an empty std::function would throw.
    // setUp has no such default, so each case has to supply one.
    std::function<void(TapeVoice&, int)> beforeBlock = [](TapeVoice&, int) {};
    // Whether most blocks are steady enough to run whole (checked, so the comparison is not an empty one), none
    // may be, or either.
    enum class Runs
    {
        // More than half, so a case of 200 blocks needs at least 101 whole ones. Some is not
        // checked at all.
        Most,
        None,
        Some,
    } runs = Runs::Most;
    // Whether the output chain must have rested in some blocks. While it rests it gives zeros where running it
    // gives values below kSilenceFloor, and only there may the two renders differ.
    bool rests = false;
};

// Sets rate, keep gain and keep filter together, so a case that wants another keep gain or cutoff
// must set it after this call.
void overdub(TapeVoice& voice, double rate)
{
    voice.setRate(rate);
    voice.setPlaybackEnabled(true);
    voice.setBufferKeepGain(0.7);
    voice.setBufferKeepFilterCutoffHz(4000.0);
    voice.setRecordEnabled(true);
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    list.push_back({"plays", 1000, 21000, 200,
                    [](TapeVoice& v)
                    {
                        v.setRate(0.8726);
                        v.setPlaybackEnabled(true);
                    }});
    // 300 blocks are 42617 samples, or about 37200 frames at this rate: more than four passes of
    // the 8000-frame window, so later passes record over earlier ones.
    list.push_back(
        {"overdubs through the keep filter across wraps", 1000, 9000, 300, [](TapeVoice& v) { overdub(v, 0.8726); }});
    list.push_back({"overdubs backwards with the mirror on", 5000, 12000, 300,
                    [](TapeVoice& v)
                    {
                        overdub(v, -0.61);
                        v.setPostRollSeconds(0.05);
                    }});
    list.push_back({"records above rate 1, sample by sample", 1000, 21000, 120, [](TapeVoice& v) { overdub(v, 1.7); },
                    [](TapeVoice&, int) {}, Case::Runs::None});
    // A block of 512 samples moves the head about 461 frames, further than the whole 300-frame
    // window, while one of 5 moves it 4.5. How many go whole is therefore left open.
    list.push_back({"records into a window shorter than a run", 1000, 1300, 120, [](TapeVoice& v) { overdub(v, 0.9); },
                    [](TapeVoice&, int) {}, Case::Runs::Some});
    // Here a run's head would reach frames the writer folded round to earlier in the same run.
    list.push_back({"records into a window barely longer than a block", 1000, 1062, 400,
                    [](TapeVoice& v)
                    {
                        // A fade of 0.01 s is 480 samples at 48 kHz, in which the head covers 432
                        // frames, about seven times this window. Without fades the wraps do not
                        // overlap one another's crossfades.
                        v.setFadeTimeSeconds(0.0);
                        overdub(v, 0.9);
                    },
                    [](TapeVoice&, int) {}, Case::Runs::Some});
    // What the run keeps of the old tape: nothing, all of it unfiltered, and each changing between blocks.
    list.push_back({"overdubs keeping nothing", 1000, 9000, 200,
                    [](TapeVoice& v)
                    {
                        overdub(v, 0.8726);
                        v.setBufferKeepGain(0.0);
                    }});
    list.push_back({"overdubs keeping the tape unfiltered", 5000, 12000, 200,
                    [](TapeVoice& v)
                    {
                        overdub(v, -0.83);
                        v.setBufferKeepFilterCutoffHz(0.0);
                    }});
    list.push_back({"overdubs while the keep gain and filter switch", 1000, 9000, 300,
                    [](TapeVoice& v) { overdub(v, 0.93); },
                    [](TapeVoice& v, int b)
                    {
                        // Blocks 7, 26, 45 and so on: odd ones set a cutoff, 2570 Hz at block 7,
                        // and even ones set 0, so filtering goes on and off in turn.
                        if (b % 19 == 7)
                            v.setBufferKeepFilterCutoffHz(b % 2 == 0 ? 0.0 : 2500.0 + 10.0 * b);
                        if (b % 31 == 12)
                            v.setBufferKeepGain(b % 3 == 0 ? 0.0 : 0.55);
                    },
                    Case::Runs::Most});
    list.push_back({"records with playback off", 1000, 21000, 120,
                    [](TapeVoice& v)
                    {
                        v.setBufferKeepGain(0.5);
                        // Recording is switched on directly because overdub() would start playback
                        // too.
                        v.setRecordEnabled(true);
                    }});
    list.push_back({"note heads start, release and end on a playing loop", 1000, 21000, 300,
                    [](TapeVoice& v)
                    {
                        NoteEnvelope envelope;
                        // 960 samples at 48 kHz, longer than the longest block of 512, so a
                        // release has to carry over at least one block edge.
                        envelope.noteReleaseSeconds = 0.02;
                        envelope.noteStartPercent = 40.0;
                        v.setNoteEnvelope(envelope);
                        v.setRate(0.93);
                        v.setPlaybackEnabled(true);
                        for (std::uint8_t note = 40; note < 56; ++note)
                            v.noteOn(note);
                    },
                    [](TapeVoice& v, int b)
                    {
                        // Steps of 9 taken modulo 16 reach all sixteen held notes in turn: block 4
                        // releases 44, block 13 releases 53, block 22 releases 46.
                        if (b % 9 == 4)
                            v.noteOff(static_cast<std::uint8_t>(40 + b % 16));
                        // These notes lie in 60 to 79, apart from the held 40 to 55, so the
                        // releases above never hit them.
                        if (b % 13 == 6)
                            v.noteOn(static_cast<std::uint8_t>(60 + b % 20));
                    }});
    list.push_back({"note heads while recording", 1000, 21000, 150,
                    [](TapeVoice& v)
                    {
                        overdub(v, 0.8);
                        for (std::uint8_t note = 50; note < 58; ++note)
                            v.noteOn(note);
                    },
                    [](TapeVoice&, int) {}, Case::Runs::None});
    list.push_back({"fixed-length takes with a post-roll", 1000, 21000, 300,
                    [](TapeVoice& v)
                    {
                        overdub(v, 0.77);
                        v.setRecordMode(0);
                        // A take is 6000 samples, its post-roll 1440 and its fade-out 480, 7920
                        // together. Block 59 starts at sample 8126, so the take has ended before
                        // recording is switched on again.
                        v.setRecordLengthFrames(6000);
                        v.setPostRollSeconds(0.03);
                    },
                    [](TapeVoice& v, int b)
                    {
                        if (b % 60 == 59)
                            v.setRecordEnabled(true);
                    }});
    list.push_back({"tape stops and starts", 1000, 21000, 300,
                    [](TapeVoice& v)
                    {
                        v.setTapeStopMode(TapeStopMode::StartStop);
                        overdub(v, 0.9);
                    },
                    [](TapeVoice& v, int b)
                    {
                        // Blocks 20, 90, 160 and 230 stop, start, stop and start the voice.
                        if (b % 70 == 20)
                            v.setPlaybackEnabled(!v.isPlaybackEnabled());
                    }});
    list.push_back({"reset every period", 1000, 21000, 300,
                    [](TapeVoice& v)
                    {
                        NoteEnvelope envelope;
                        // 5280 samples, which is no multiple of the 1003-sample round, so the
                        // resets fall at different places within the blocks.
                        envelope.resetEverySeconds = 0.11;
                        envelope.resetToPercent = 35.0;
                        v.setNoteEnvelope(envelope);
                        overdub(v, 0.9);
                    }});
    list.push_back({"rates, gains and windows change between blocks", 1000, 21000, 300,
                    [](TapeVoice& v)
                    {
                        overdub(v, 0.9);
                        v.setBufferKeepSlew(0.01);
                        // This slew lasts 960 samples and the pan's 1440, both longer than any
                        // block, so glides continue across block edges.
                        v.setVolumeSlewSeconds(0.02);
                        v.setPanSlewSeconds(0.03);
                    },
                    [](TapeVoice& v, int b)
                    {
                        // The rate runs from 0.2 to 0.97, 0.41 at block 3 for example. It stays
                        // below 1 because recording above 1 renders sample by sample.
                        if (b % 11 == 3)
                            v.setRate(0.2 + 0.07 * (b % 12));
                        if (b % 17 == 8)
                            v.setBufferKeepGain(0.3 + 0.05 * (b % 10));
                        if (b % 23 == 11)
                            v.setPan(b % 2 == 0 ? -0.7 : 0.6);
                        if (b % 29 == 14)
                            v.setVolumeGain(0.5 + 0.01 * b);
                        if (b == 150)
                            v.setLoopBounds(4000, 15000);
                        // The window is 4000 to 15000 by now, so 0.4 aims at frame 8400.
                        if (b == 220)
                            v.seekNormalised(0.4);
                    }});
    // Stopped, the output chain dies away and then rests; with a bias it rests only once the level follower has
    // died away too. Played again, it must sound as if it had run all along.
    list.push_back({"a stopped loop's output chain rests and wakes", 1000, 21000, 6000,
                    [](TapeVoice& v)
                    {
                        v.setRate(0.97);
                        v.tapeStage().setBassBoostDb(9.0);
                        v.setPostHighpassHz(60.0);
                        v.setPostLowpassHz(7000.0);
                        v.setPlaybackEnabled(true);
                    },
                    [](TapeVoice& v, int b)
                    {
                        if (b == 40)
                            v.setPlaybackEnabled(false);
                        if (b == 60)
                            v.tapeStage().setBias(0.0);
                        if (b == 1500)
                            v.tapeStage().setBias(0.4);
                        if (b == 5900)
                        {
                            // The pan moves while the chain may be resting, so waking has to pick
                            // up a setting changed during the rest.
                            v.setPan(-0.3);
                            v.setPlaybackEnabled(true);
                        }
                    },
                    Case::Runs::Most, true});
    return list;
}

// Renders a case twice, once with block runs and once sample by sample, block by block in the same lengths, and
// answers how many blocks of the first run went whole.
std::uint64_t expectRunsMatchSamples(const Case& c)
{
    VoiceFixture runs(kTapeFrames, c.windowStart, c.windowEnd, 0.01, 3);
    VoiceFixture samples(kTapeFrames, c.windowStart, c.windowEnd, 0.01, 3);
    samples.voice->setBlockRunsForTesting(false);
    for (auto* fixture : {&runs, &samples})
    {
        fixture->fillTape([](double i) { return 0.6 * std::sin(0.0123 * i) + 0.2 * std::sin(0.291 * i); });
        c.setUp(*fixture->voice);
        // This comes after setUp, so it replaces any bias a case sets there. A case that needs
        // another bias has to set it in beforeBlock.
        fixture->voice->tapeStage().setBias(0.4);
    }
    std::uint64_t clock = 0;
    for (int b = 0; b < c.blocks; ++b)
    {
        const auto n = kBlockLengths[b % std::size(kBlockLengths)];
        for (auto* fixture : {&runs, &samples})
        {
            c.beforeBlock(*fixture->voice, b);
            fixture->liveLeft.resize(n);
            fixture->liveRight.resize(n);
            for (std::uint32_t i = 0; i < n; ++i)
            {
                // The phase follows the running clock rather than the index in the block, which
                // keeps the input continuous over block edges. The channels differ, so a mix-up
                // between them would show.
                fixture->liveLeft[i] = 0.4 * std::sin(0.01 * static_cast<double>(clock + i));
                fixture->liveRight[i] = 0.4 * std::cos(0.017 * static_cast<double>(clock + i));
            }
            fixture->voice->setClock(clock);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this function has to return one.
            EXPECT_EQ(fixture->renderLive(n), Status::ok);
        }
        clock += n;
        const double floor = c.rests ? kSilenceFloor : 0.0;
        if (!sameSound(runs.outLeft, samples.outLeft, floor) || !sameSound(runs.outRight, samples.outRight, floor))
        {
            ADD_FAILURE() << c.name << ": block " << b << " sounds different";
            // Once the renders part, later blocks would most likely repeat the failure. The checks
            // after the loop still run.
            break;
        }
    }
    // The tapes are held to equal bits even in a case that rests; the silence floor excuses only
    // the output.
    EXPECT_TRUE(sameBits(runs.left, samples.left) && sameBits(runs.right, samples.right))
        << c.name << ": the tapes differ";
    EXPECT_EQ(runs.voice->getRecordedStartFrame(), samples.voice->getRecordedStartFrame()) << c.name;
    EXPECT_EQ(runs.voice->getRecordedEndFrame(), samples.voice->getRecordedEndFrame()) << c.name;
    EXPECT_EQ(runs.voice->getWrapCount(), samples.voice->getWrapCount()) << c.name;
    EXPECT_EQ(runs.voice->getRecordGateState(), samples.voice->getRecordGateState()) << c.name;
    const auto runEvents = runs.drainEvents();
    const auto sampleEvents = samples.drainEvents();
    EXPECT_EQ(runEvents.size(), sampleEvents.size()) << c.name;
    // Bounded by the shorter list, since a difference in length was reported above without
    // stopping the function.
    for (std::size_t i = 0; i < std::min(runEvents.size(), sampleEvents.size()); ++i)
    {
        EXPECT_EQ(runEvents[i].kind, sampleEvents[i].kind) << c.name << " event " << i;
        EXPECT_EQ(runEvents[i].sampleTime, sampleEvents[i].sampleTime) << c.name << " event " << i;
    }
    if (c.rests)
    {
        EXPECT_GT(runs.voice->getChainRestCountForTesting(), 0u) << c.name << ": the output chain never rested";
    }
    return runs.voice->getBlockRunCountForTesting();
}

TEST(TapeVoiceBlockRunTest, BlockRunsSoundAndRecordExactlyAsSampleBySample)
{
    for (const auto& c : cases())
    {
        const auto runBlocks = expectRunsMatchSamples(c);
        if (c.runs == Case::Runs::Most)
        {
            EXPECT_GT(runBlocks, static_cast<std::uint64_t>(c.blocks / 2)) << c.name << ": too few blocks ran whole";
        }
        else if (c.runs == Case::Runs::None)
        {
            EXPECT_EQ(runBlocks, 0u) << c.name << ": this case must render sample by sample";
        }
    }
}
} // namespace
} // namespace kovo
