#include "ReverbBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 240; // divides both the 2400-sample fade and the 48000-sample tail
constexpr std::uint32_t kVoices = 4;
constexpr double kUntouched = 0.25;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<ReverbBus> makeBus(std::uint32_t block = kBlock)
{
    auto bus = std::make_unique<ReverbBus>();
    bus->prepare(kRate, block, kVoices);
    bus->reset();
    return bus;
}

// One voice's block as the engine hands it to the bus.
struct Send
{
    std::uint32_t voice;
    const std::vector<double>* audio;
    bool playing;
};

struct Block
{
    std::vector<double> left = std::vector<double>(kBlock, kUntouched);
    std::vector<double> right = std::vector<double>(kBlock, kUntouched);
    bool untouched() const
    {
        for (std::uint32_t j = 0; j < kBlock; ++j)
            if (left[j] != kUntouched || right[j] != kUntouched)
                return false;
        return true;
    }
};

Block runBlock(ReverbBus& bus, const std::vector<Send>& sends)
{
    Block out;
    bus.beginBlock(kBlock);
    for (const auto& s : sends)
        EXPECT_EQ(bus.addVoiceSend(s.voice, s.audio->data(), s.audio->data(), kBlock, s.playing), Status::ok);
    EXPECT_EQ(bus.process(out.left.data(), out.right.data(), kBlock), Status::ok);
    return out;
}

std::vector<double> signalBlock(double amplitude)
{
    std::vector<double> v(kBlock);
    for (std::uint32_t j = 0; j < kBlock; ++j)
        v[j] = amplitude * std::sin(0.05 * j) + 0.1 * amplitude;
    return v;
}

TEST(ReverbBusTest, WithoutSendsNothingIsAddedAndTheReverbNeverRuns)
{
    auto bus = makeBus();
    const auto audio = signalBlock(0.8);
    for (int k = 0; k < 50; ++k)
        ASSERT_TRUE(runBlock(*bus, {{0, &audio, true}, {3, &audio, true}}).untouched()) << k;
    EXPECT_FALSE(bus->isActive());
    EXPECT_EQ(bus->getReverbBlocksRun(), 0u);
    EXPECT_TRUE(bus->wasSentThisBlock(3));
    EXPECT_FALSE(bus->wasSentThisBlock(1));
}

// The bus stays awake with its return faded in; the reverb itself is computed for a second of silence in and out,
// then rests.
TEST(ReverbBusTest, APlayingLoopWithASendKeepsTheBusAwakeOnSilenceWhileTheReverbRests)
{
    auto bus = makeBus();
    ASSERT_EQ(bus->setVoiceSend(2, 0.5), Status::ok);
    const std::vector<double> silence(kBlock, 0.0);
    for (int k = 0; k < 400; ++k)
        runBlock(*bus, {{2, &silence, true}});
    EXPECT_TRUE(bus->isActive());
    EXPECT_TRUE(bus->isResting());
    const auto blocksPerSecond = static_cast<std::uint64_t>(kRate) / kBlock;
    EXPECT_EQ(bus->getReverbBlocksRun(), blocksPerSecond);
    EXPECT_EQ(bus->getRestingBlocks(), 400u - blocksPerSecond);
    EXPECT_EQ(bus->getWetGain(), 1.0);
    EXPECT_EQ(bus->getSilentSamples(), 0u);
}

// Two buses fed alike, one never resting: a burst through the reverb and the shimmer, silence until the other has
// rested a while (its modulator, shimmer and smoothers moving on, the damping and modulator changed meanwhile), then
// sound again. The one that rested must sound as the other, up to the floor it rests under.
TEST(ReverbBusTest, AReverbThatRestedAndWokeSoundsAsOneThatNeverRested)
{
    auto resting = makeBus();
    auto running = makeBus();
    running->setRestingAllowedForTesting(false);
    for (auto* bus : {resting.get(), running.get()})
    {
        ASSERT_EQ(bus->setVoiceSend(1, 0.8), Status::ok);
        ASSERT_EQ(bus->setParameter(ReverbParameter::Shimmer, 70.0), Status::ok);
        ASSERT_EQ(bus->setParameter(ReverbParameter::ModDepth, 4.0), Status::ok);
        ASSERT_EQ(bus->setParameter(ReverbParameter::Predelay, 40.0), Status::ok);
    }
    std::uint64_t clock = 0;
    std::vector<double> audio(kBlock);
    double largestDifference = 0.0;
    const auto both = [&](double amplitude)
    {
        for (std::uint32_t j = 0; j < kBlock; ++j)
        {
            const auto t = static_cast<double>(clock + j);
            audio[j] = amplitude * (0.6 * std::sin(0.031 * t) + 0.4 * std::sin(0.1173 * t + std::sin(0.0007 * t)));
        }
        clock += kBlock;
        const auto a = runBlock(*resting, {{1, &audio, true}});
        const auto b = runBlock(*running, {{1, &audio, true}});
        for (std::uint32_t j = 0; j < kBlock; ++j)
            largestDifference =
                std::max({largestDifference, std::abs(a.left[j] - b.left[j]), std::abs(a.right[j] - b.right[j])});
    };

    const int blocksPerSecond = static_cast<int>(kRate) / static_cast<int>(kBlock);
    for (int k = 0; k < blocksPerSecond; ++k)
        both(0.5);
    EXPECT_EQ(largestDifference, 0.0) << "before any rest the two must be the same bits";
    // The tail dies away, then the rest begins; a bound keeps a reverb that never rests from running forever.
    for (int k = 0; k < 90 * blocksPerSecond && resting->getRestingBlocks() < 3u * blocksPerSecond; ++k)
    {
        both(0.0);
        if (resting->getRestingBlocks() == static_cast<std::uint64_t>(blocksPerSecond))
            for (auto* bus : {resting.get(), running.get()})
            {
                bus->setParameter(ReverbParameter::Damping, 2500.0);
                bus->setParameter(ReverbParameter::ModFrequency, 2.7);
            }
    }
    ASSERT_GE(resting->getRestingBlocks(), 3u * blocksPerSecond) << "the reverb never rested";
    EXPECT_TRUE(resting->isResting());
    EXPECT_TRUE(running->isActive());

    // Sound again, a little under the floor first (it stays asleep), then loud.
    both(0.5 * ReverbBus::kRestFloor);
    EXPECT_TRUE(resting->isResting());
    for (int k = 0; k < 2 * blocksPerSecond; ++k)
        both(k < blocksPerSecond ? 0.3 : 0.0);
    EXPECT_FALSE(resting->isResting());
    EXPECT_LT(largestDifference, ReverbBus::kRestFloor);
}

TEST(ReverbBusTest, ReturnFadesInHoldsOneSecondFadesOutAndSleeps)
{
    struct Case
    {
        const char* name;
        bool stopByLevel; // else the loop stops playing and keeps its send
    };
    for (const auto& c : {Case{"the send drops to 0", true}, Case{"the loop stops but keeps its send", false}})
    {
        SCOPED_TRACE(c.name);
        auto bus = makeBus();
        ASSERT_EQ(bus->getWetFadeLength(), 2400u);
        ASSERT_EQ(bus->getTailSamples(), 48000u);
        ASSERT_EQ(bus->setVoiceSend(1, 0.7), Status::ok);
        const auto audio = signalBlock(0.5);

        for (std::uint32_t k = 1; k <= 10; ++k)
        {
            runBlock(*bus, {{1, &audio, true}});
            ASSERT_NEAR(bus->getWetGain(), kBlock * k / 2400.0, 1e-12) << "fade-in, block " << k;
        }
        for (int k = 0; k < 20; ++k)
            runBlock(*bus, {{1, &audio, true}});
        ASSERT_EQ(bus->getWetGain(), 1.0);

        if (c.stopByLevel)
        {
            ASSERT_EQ(bus->setVoiceSend(1, 0.0), Status::ok);
        }
        const bool playing = c.stopByLevel;
        // 199 blocks of 240 samples: the tail has not yet lasted its 48000 samples.
        for (std::uint32_t k = 1; k < 200; ++k)
        {
            const auto out = runBlock(*bus, {{1, &audio, playing}});
            ASSERT_EQ(bus->getWetGain(), 1.0) << "tail block " << k;
            // The 150 ms predelay holds the first sends back for 30 blocks.
            if (k > 10)
            {
                ASSERT_FALSE(out.untouched()) << "the tail rings, block " << k;
            }
        }
        for (std::uint32_t k = 1; k <= 10; ++k)
        {
            runBlock(*bus, {{1, &audio, playing}});
            ASSERT_NEAR(bus->getWetGain(), 1.0 - kBlock * k / 2400.0, 1e-12) << "fade-out, block " << k;
        }
        EXPECT_FALSE(bus->isActive());
        const auto ran = bus->getReverbBlocksRun();
        for (int k = 0; k < 100; ++k)
            ASSERT_TRUE(runBlock(*bus, {{1, &audio, playing}}).untouched());
        EXPECT_EQ(bus->getReverbBlocksRun(), ran) << "a sleeping bus computes nothing";

        // A playing loop with a send wakes it again.
        ASSERT_EQ(bus->setVoiceSend(1, 0.7), Status::ok);
        runBlock(*bus, {{1, &audio, true}});
        EXPECT_TRUE(bus->isActive());
        EXPECT_NEAR(bus->getWetGain(), 0.1, 1e-12);
    }
}

TEST(ReverbBusTest, AStoppedLoopWithASendNeverWakesTheBus)
{
    auto bus = makeBus();
    ASSERT_EQ(bus->setVoiceSend(0, 0.5), Status::ok);
    const auto audio = signalBlock(0.9);
    for (int k = 0; k < 300; ++k)
        ASSERT_TRUE(runBlock(*bus, {{0, &audio, false}}).untouched()) << k;
    EXPECT_FALSE(bus->isActive());
    EXPECT_EQ(bus->getReverbBlocksRun(), 0u);
}

// A send lasts only its own block: after a loud block, a playing loop that sends silence leaves the reverb nothing to
// hear but its tail, so it rests; and a block in which nothing is sent hears the same silence as one in which a
// stopped loop sends zeros.
TEST(ReverbBusTest, ASendIsHeardOnlyInItsOwnBlock)
{
    const auto loud = signalBlock(0.9);
    const std::vector<double> silence(kBlock, 0.0);
    auto awake = makeBus();
    ASSERT_EQ(awake->setVoiceSend(1, 0.8), Status::ok);
    ASSERT_EQ(awake->setVoiceSend(2, 0.8), Status::ok);
    runBlock(*awake, {{1, &loud, true}});
    const int blocksPerSecond = static_cast<int>(kRate) / static_cast<int>(kBlock);
    for (int k = 0; k < 90 * blocksPerSecond && !awake->isResting(); ++k)
        runBlock(*awake, {{2, &silence, true}});
    EXPECT_TRUE(awake->isResting()) << "the loud block was heard again after its own";

    auto unsent = makeBus();
    auto zeros = makeBus();
    for (auto* bus : {unsent.get(), zeros.get()})
        ASSERT_EQ(bus->setVoiceSend(1, 0.8), Status::ok);
    for (int k = 0; k < 3 * blocksPerSecond; ++k)
    {
        std::vector<Send> zeroSends{{1, k == 0 ? &loud : &silence, k == 0}};
        std::vector<Send> noSends;
        if (k == 0)
            noSends = zeroSends;
        const auto a = runBlock(*unsent, noSends);
        const auto b = runBlock(*zeros, zeroSends);
        ASSERT_EQ(a.left, b.left) << k;
        ASSERT_EQ(a.right, b.right) << k;
    }
}

// Four seconds of a unit impulse into a bus kept awake by a playing, silent loop.
std::vector<double> impulseResponse(double shimmerPercent)
{
    auto bus = makeBus();
    EXPECT_EQ(bus->setVoiceSend(0, 1.0), Status::ok);
    EXPECT_EQ(bus->setParameterSlewSeconds(ReverbParameter::Shimmer, 0.0), Status::ok);
    EXPECT_EQ(bus->setParameter(ReverbParameter::Shimmer, shimmerPercent), Status::ok);
    const std::vector<double> silence(kBlock, 0.0);
    // Let the reverb's own smoothers settle and the return fade in before the impulse.
    for (int k = 0; k < 100; ++k)
        runBlock(*bus, {{0, &silence, true}});
    std::vector<double> impulse(kBlock, 0.0);
    impulse[0] = 1.0;
    std::vector<double> response;
    for (int k = 0; k < 800; ++k)
    {
        const auto out = runBlock(*bus, {{0, k == 0 ? &impulse : &silence, true}});
        for (std::uint32_t j = 0; j < kBlock; ++j)
        {
            response.push_back(out.left[j] - kUntouched);
            response.push_back(out.right[j] - kUntouched);
        }
    }
    EXPECT_EQ(bus->getShimmerBlocksRun() > 0, shimmerPercent > 0.0);
    return response;
}

TEST(ReverbBusTest, ImpulseResponseIsFiniteDecaysAndRepeatsExactly)
{
    for (const double shimmer : {0.0, 100.0, 200.0})
    {
        SCOPED_TRACE(shimmer);
        const auto first = impulseResponse(shimmer);
        const auto second = impulseResponse(shimmer);
        ASSERT_EQ(first, second) << "the same seed gives the same response";
        double early = 0.0, late = 0.0;
        const auto quarter = first.size() / 8;
        for (std::size_t i = 0; i < first.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(first[i])) << i;
            if (i < quarter)
                early += first[i] * first[i];
            else if (i >= first.size() - quarter)
                late += first[i] * first[i];
        }
        EXPECT_GT(early, 1e-3);
        EXPECT_LT(late, early * 0.05);
    }
}

TEST(ReverbBusTest, ParameterSettersClampAndRefuseNaN)
{
    struct Case
    {
        ReverbParameter parameter;
        double given, stored;
    };
    const Case cases[] = {
        {ReverbParameter::Predelay, -5.0, 0.0},       {ReverbParameter::Predelay, 400.0, 300.0},
        {ReverbParameter::InputAmount, 120.0, 100.0}, {ReverbParameter::InputLowpass, 30000.0, 20000.0},
        {ReverbParameter::InputLowpass, 0.0, 1.0},    {ReverbParameter::InputHighpass, 5000.0, 1000.0},
        {ReverbParameter::Damping, 5.0, 10.0},        {ReverbParameter::ModFrequency, 0.0, 0.01},
        {ReverbParameter::ModFrequency, 9.0, 4.0},    {ReverbParameter::ModDepth, 20.0, 10.0},
        {ReverbParameter::Shimmer, 250.0, 200.0},     {ReverbParameter::Shimmer, -1.0, 0.0},
    };
    auto bus = makeBus();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.parameter) << " <- " << c.given);
        ASSERT_EQ(bus->setParameter(c.parameter, c.given), Status::ok);
        EXPECT_EQ(bus->getParameterTarget(c.parameter), c.stored);
        EXPECT_EQ(bus->setParameter(c.parameter, kNaN), Status::invalid_argument);
        EXPECT_EQ(bus->getParameterTarget(c.parameter), c.stored) << "NaN changes nothing";
        EXPECT_EQ(bus->setParameterSlewSeconds(c.parameter, -1.0), Status::invalid_argument);
        EXPECT_EQ(bus->setParameterSlewSeconds(c.parameter, kNaN), Status::invalid_argument);
        EXPECT_EQ(bus->setParameterSlewSeconds(c.parameter, 0.0), Status::ok);
    }
}

TEST(ReverbBusTest, ParametersStartAtTheirDefaultsAndRampOncePerBlock)
{
    auto bus = makeBus(480);
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Predelay), 150.0);
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Damping), 5500.0);
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Shimmer), 0.0);

    std::vector<double> out(480, 0.0);
    const auto runEmpty = [&]
    {
        bus->beginBlock(480);
        ASSERT_EQ(bus->process(out.data(), out.data(), 480), Status::ok);
    };
    // 0.1 s at 48 kHz is 4800 samples: ten blocks of 480.
    ASSERT_EQ(bus->setParameter(ReverbParameter::Predelay, 0.0), Status::ok);
    runEmpty();
    EXPECT_NEAR(bus->getParameterValue(ReverbParameter::Predelay), 135.0, 1e-9);
    for (int k = 0; k < 9; ++k)
        runEmpty();
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Predelay), 0.0);

    // A ramp shorter than the block arrives within it; a slew of 0 jumps.
    ASSERT_EQ(bus->setParameterSlewSeconds(ReverbParameter::Damping, 0.005), Status::ok);
    ASSERT_EQ(bus->setParameter(ReverbParameter::Damping, 1000.0), Status::ok);
    ASSERT_EQ(bus->setParameterSlewSeconds(ReverbParameter::ModDepth, 0.0), Status::ok);
    ASSERT_EQ(bus->setParameter(ReverbParameter::ModDepth, 3.0), Status::ok);
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Damping), 5500.0) << "nothing moves before the next block";
    runEmpty();
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::Damping), 1000.0);
    EXPECT_EQ(bus->getParameterValue(ReverbParameter::ModDepth), 3.0);
}

TEST(ReverbBusTest, RefusesBadSendsAndBlocks)
{
    auto bus = makeBus();
    std::vector<double> audio(kBlock, 0.1), out(2 * kBlock, 0.0);
    bus->beginBlock(kBlock);
    EXPECT_EQ(bus->addVoiceSend(kVoices, audio.data(), audio.data(), kBlock, true), Status::invalid_voice_id);
    EXPECT_EQ(bus->addVoiceSend(0, audio.data(), nullptr, kBlock, true), Status::null_pointer);
    EXPECT_EQ(bus->addVoiceSend(0, audio.data(), audio.data(), kBlock - 1, true), Status::invalid_argument);
    EXPECT_EQ(bus->process(nullptr, out.data(), kBlock), Status::null_pointer);
    EXPECT_EQ(bus->process(out.data(), out.data(), kBlock + 1), Status::invalid_argument);
    EXPECT_EQ(bus->process(out.data(), out.data(), kBlock), Status::ok);
    // A block longer than the prepared size is refused rather than resized on the audio thread.
    EXPECT_EQ(bus->addVoiceSend(0, out.data(), out.data(), 2 * kBlock, true), Status::invalid_argument);

    EXPECT_EQ(bus->setVoiceSend(kVoices, 0.5), Status::invalid_voice_id);
    EXPECT_EQ(bus->setVoiceSend(0, kNaN), Status::invalid_argument);
    ASSERT_EQ(bus->setVoiceSend(0, 1.5), Status::ok);
    EXPECT_EQ(bus->getVoiceSend(0), 1.0);
    ASSERT_EQ(bus->setVoiceSend(0, -0.5), Status::ok);
    EXPECT_EQ(bus->getVoiceSend(0), 0.0);
}
} // namespace
} // namespace kovo
