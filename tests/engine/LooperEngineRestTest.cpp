#include "EngineFixture.h"

#include <cmath>
#include <functional>
#include <string>

namespace kovo::testing
{
namespace
{
constexpr std::uint32_t kBlockSizes[] = {256, 64, 17, 256, 100, 1, 64};
constexpr std::size_t kBlocks = 170;
constexpr std::size_t kWakeBlock = 120;
constexpr std::size_t kPlayBlock = 130;
constexpr std::uint32_t kTapeFrames = 9600;

double inputSignal(std::uint64_t sample)
{
    return 0.25 * std::sin(0.013 * static_cast<double>(sample));
}

// One engine of a pair: a loop holding sound, stopped, sending to the reverb with the shimmer on.
struct RestingPair
{
    EngineFixture fixture;
    VoiceHandle loop;

    explicit RestingPair(bool restingAllowed)
    {
        fixture.engine->setRestingAllowedForTesting(restingAllowed);
        auto spec = fixture.specFor(kTapeFrames, 0.1);
        for (std::uint32_t i = 0; i < kTapeFrames; ++i)
        {
            fixture.memories.back().left[i] = 0.5 * std::sin(0.05 * i);
            fixture.memories.back().right[i] = 0.4 * std::cos(0.031 * i);
        }
        const auto created = fixture.engine->createLoop(spec);
        EXPECT_EQ(created.status, Status::ok);
        loop = created.handle;
        EXPECT_EQ(fixture.engine->setReverbSend(loop, 0.6), Status::ok);
        EXPECT_EQ(fixture.engine->setReverbShimmerPercent(40.0), Status::ok);
    }

    const std::vector<double>& tapeLeft() const { return fixture.memories.front().left; }
};

struct WakeCase
{
    std::string name;
    // What arrives at the wake block; input says whether the input sounds from then on.
    std::function<void(LooperEngine&, VoiceHandle)> wake;
    bool input = false;
    // Made from another thread while blocks run: the next block may go on resting without a full look.
    bool anyThread = false;
};

// The two ways a caller rests an engine: process with silent input, or as the audio callback does, going on with a
// rest unless it touched the engine itself since the last block.
enum class Driver
{
    process,
    callback,
};

// One block of the resting engine; touched says whether the caller called into the engine since the last block
// with anything but the calls any thread may make.
Status restingBlock(EngineFixture& f, Driver driver, bool touched, double left, double right, std::uint32_t n)
{
    if (driver == Driver::process || left != 0.0 || right != 0.0)
        return f.process(left, right, n);
    const bool rested = touched ? f.engine->restThroughSilentBlock(n) : f.engine->continueRestThroughSilentBlock(n);
    if (!rested)
        return f.process(left, right, n);
    f.outLeft.assign(n, 0.0);
    f.outRight.assign(n, 0.0);
    return Status::ok;
}
} // namespace

// An engine that rests through silent blocks sounds, records and reports exactly as one that renders every block,
// whatever wakes it, and whatever the lengths of the blocks around the rest.
TEST(LooperEngineRestTest, WakesAtOnceAndSoundsAsIfItNeverRested)
{
    const std::vector<WakeCase> cases = {
        {"queued play",
         [](LooperEngine& e, VoiceHandle loop)
         {
             auto play = EngineCommand::forVoice(EngineCommandKind::SetPlaybackEnabled, loop, 0);
             play.value = 1.0;
             EXPECT_EQ(e.queueCommand(loop, play), Status::ok);
         },
         false, true},
        {"note", [](LooperEngine& e, VoiceHandle loop) { EXPECT_EQ(e.noteOn(loop, 64, 100), Status::ok); }},
        {"input through the dry path", [](LooperEngine& e, VoiceHandle) { EXPECT_EQ(e.setDryDb(0.0), Status::ok); },
         true, true},
        {"recording with input",
         [](LooperEngine& e, VoiceHandle loop)
         { EXPECT_EQ(e.transport(loop, TransportCommand::PlayAndRecord), Status::ok); },
         true},
        {"volume slew",
         [](LooperEngine& e, VoiceHandle loop) { EXPECT_EQ(e.setVolumeDb(loop, -9.0, 0.05), Status::ok); }},
        {"window change",
         [](LooperEngine& e, VoiceHandle loop) { EXPECT_EQ(e.setLoopBoundsSeconds(loop, 0.02, 0.09), Status::ok); },
         false, true},
        {"reverb move", [](LooperEngine& e, VoiceHandle) { EXPECT_EQ(e.setReverbPredelayMs(80.0), Status::ok); }, false,
         true},
        {"wet level jump",
         [](LooperEngine& e, VoiceHandle)
         {
             EXPECT_EQ(e.setWetSlewSeconds(0.0), Status::ok);
             EXPECT_EQ(e.setWetDb(-3.0), Status::ok);
         },
         false, true},
    };
    for (const auto driver : {Driver::process, Driver::callback})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name + (driver == Driver::process ? " through process" : " as the callback rests"));
            RestingPair resting(true), full(false);
            std::uint64_t restedBeforeWake = 0;
            bool touched = true;
            for (std::size_t b = 0; b < kBlocks; ++b)
            {
                if (b == kWakeBlock)
                {
                    restedBeforeWake = resting.fixture.engine->getRestedBlockCountForTesting();
                    c.wake(*resting.fixture.engine, resting.loop);
                    c.wake(*full.fixture.engine, full.loop);
                    touched = !c.anyThread;
                }
                if (b == kPlayBlock)
                {
                    for (auto* pair : {&resting, &full})
                        EXPECT_EQ(pair->fixture.engine->transport(pair->loop, TransportCommand::Play), Status::ok);
                    touched = true;
                }
                const auto n = kBlockSizes[b % std::size(kBlockSizes)];
                const bool sounds = c.input && b >= kWakeBlock;
                const double left = sounds ? inputSignal(b) : 0.0, right = sounds ? -inputSignal(b) : 0.0;
                ASSERT_EQ(restingBlock(resting.fixture, driver, touched, left, right, n), Status::ok);
                ASSERT_EQ(full.fixture.process(left, right, n), Status::ok);
                touched = false;
                ASSERT_EQ(resting.fixture.outLeft, full.fixture.outLeft) << "block " << b;
                ASSERT_EQ(resting.fixture.outRight, full.fixture.outRight) << "block " << b;
                const auto restingPosition = resting.fixture.engine->readPublishedPosition(resting.loop);
                const auto fullPosition = full.fixture.engine->readPublishedPosition(full.loop);
                ASSERT_EQ(restingPosition.positionSeconds, fullPosition.positionSeconds) << "block " << b;
                // A rest the callback goes on with keeps the sample time it began at.
                if (driver == Driver::process)
                {
                    ASSERT_EQ(restingPosition.sampleTime, fullPosition.sampleTime) << "block " << b;
                }
                EngineEventRecord restingEvents[16], fullEvents[16];
                const auto restingCount = resting.fixture.engine->pollEvents(restingEvents, 16).count;
                ASSERT_EQ(restingCount, full.fixture.engine->pollEvents(fullEvents, 16).count) << "block " << b;
                for (std::uint64_t i = 0; i < restingCount; ++i)
                {
                    EXPECT_EQ(restingEvents[i].kind, fullEvents[i].kind);
                    EXPECT_EQ(restingEvents[i].sampleTime, fullEvents[i].sampleTime);
                }
            }
            EXPECT_GT(restedBeforeWake, 50u) << "the engine rested before the wake";
            EXPECT_EQ(full.fixture.engine->getRestedBlockCountForTesting(), 0u);
            EXPECT_EQ(resting.tapeLeft(), full.tapeLeft()) << "the tape holds the same take, its first sample included";
            EXPECT_EQ(resting.fixture.engine->getSampleClock(), full.fixture.engine->getSampleClock());
            const auto restingInfo = resting.fixture.engine->getLoopInfo(resting.loop);
            const auto fullInfo = full.fixture.engine->getLoopInfo(full.loop);
            EXPECT_EQ(restingInfo.isPlaying, fullInfo.isPlaying);
            EXPECT_EQ(restingInfo.isRecording, fullInfo.isRecording);
            EXPECT_EQ(resting.fixture.engine->getLoopWrapCount(resting.loop).count,
                      full.fixture.engine->getLoopWrapCount(full.loop).count);
        }
}

// A loop that stops rests only once its tail has died away: the blocks before that still render, and the rest
// begins with every readout at its resting value.
TEST(LooperEngineRestTest, RestsOnlyOnceAStoppedLoopAndTheReverbHaveDiedAway)
{
    RestingPair pair(true);
    auto& engine = *pair.fixture.engine;
    ASSERT_EQ(engine.transport(pair.loop, TransportCommand::Play), Status::ok);
    for (int b = 0; b < 20; ++b)
        ASSERT_EQ(pair.fixture.process(), Status::ok);
    ASSERT_EQ(engine.transport(pair.loop, TransportCommand::Stop), Status::ok);
    ASSERT_EQ(pair.fixture.process(), Status::ok);
    EXPECT_EQ(engine.getRestedBlockCountForTesting(), 0u) << "the fade-out and the reverb's tail still sound";

    // The reverb holds a second after the last send, fades out, then the bus sleeps; a bounded wait for the rest.
    int blocks = 0;
    while (engine.getRestedBlockCountForTesting() == 0 && blocks < 2000)
    {
        ASSERT_EQ(pair.fixture.process(), Status::ok);
        ++blocks;
    }
    ASSERT_GT(engine.getRestedBlockCountForTesting(), 0u) << "the engine never rested";
    EXPECT_FALSE(engine.reverbBusForTesting().isActive());
    EXPECT_EQ(engine.reverbBusForTesting().getWetGain(), 0.0);
    const auto info = engine.getLoopInfo(pair.loop);
    EXPECT_FALSE(info.isPlaying);
    const auto* voice = engine.voiceForTesting(pair.loop);
    ASSERT_NE(voice, nullptr);
    EXPECT_FALSE(voice->getHeadPair().isAudible());
    for (double sample : pair.fixture.outLeft)
        EXPECT_EQ(sample, 0.0);
    const auto clock = engine.getSampleClock();
    ASSERT_EQ(pair.fixture.process(), Status::ok);
    EXPECT_EQ(engine.readPublishedPosition(pair.loop).sampleTime, clock + pair.fixture.blockSize);
}
} // namespace kovo::testing
