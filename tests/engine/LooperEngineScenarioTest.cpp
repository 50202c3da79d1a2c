#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kovo
{
namespace
{
using testing::EngineFixture;
constexpr double kPi = 3.141592653589793;
constexpr double kRate = EngineFixture::kRate;
constexpr std::uint32_t kBlock = 240; // 200 blocks make one second
constexpr std::uint32_t kBlocksPerSecond = 200;
constexpr double kAmplitude = 0.05; // small enough that the tape stage's soft saturation stays near linear

struct Tone
{
    double recordedHz;
    double rate;
    double pan;
    double volumeDb;
    double playedHz() const { return recordedHz * std::abs(rate); }
};

// Amplitude of the component at hz in x, over a span holding whole periods of every tone.
double amplitudeAt(const std::vector<double>& x, double hz)
{
    double c = 0.0, s = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double phase = 2.0 * kPi * hz * static_cast<double>(n) / kRate;
        c += x[n] * std::cos(phase);
        s += x[n] * std::sin(phase);
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(x.size());
}

// Three loops each record one second of their own tone, then play at rates 1, -1 and 0.5 with their own pan
// and volume. The output must hold exactly those three tones at the expected levels and nothing else.
TEST(LooperEngineScenarioTest, ThreeRecordedLoopsPlayBackAsTheSumOfTheirSignals)
{
    const Tone tones[] = {{600.0, 1.0, -0.5, -3.0}, {1100.0, -1.0, 0.5, 0.0}, {3000.0, 0.5, 0.0, -6.0}};
    EngineFixture f(kBlock);
    ASSERT_EQ(f.engine->setDryDb(-std::numeric_limits<double>::infinity()), Status::ok);

    VoiceHandle loops[3];
    for (int i = 0; i < 3; ++i)
    {
        loops[i] = f.createLoop(48000, 1.0);
        ASSERT_EQ(f.engine->setLiveInputGain(loops[i], 1.0, 1.0), Status::ok);
        ASSERT_EQ(f.engine->transport(loops[i], TransportCommand::ToggleRecord), Status::ok);
        const double hz = tones[i].recordedHz;
        for (std::uint32_t b = 0; b < kBlocksPerSecond; ++b)
            ASSERT_EQ(
                f.processSignal([&](std::uint64_t n) { return kAmplitude * std::sin(2.0 * kPi * hz * n / kRate); }),
                Status::ok);
        ASSERT_EQ(f.engine->transport(loops[i], TransportCommand::RecordOff), Status::ok);
        ASSERT_EQ(f.engine->setLiveInputGain(loops[i], 0.0, 0.0), Status::ok);
    }
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(f.engine->setRate(loops[i], tones[i].rate), Status::ok);
        ASSERT_EQ(f.engine->setPan(loops[i], tones[i].pan, 0.0), Status::ok);
        ASSERT_EQ(f.engine->setVolumeDb(loops[i], tones[i].volumeDb, 0.0), Status::ok);
    }

    // Every head sits at the tape's start now; 0.1 s later they are all well clear of the record fades
    // at the loop seam, and stay clear for the half second measured.
    for (std::uint32_t b = 0; b < kBlocksPerSecond / 10; ++b)
        ASSERT_EQ(f.process(), Status::ok);
    std::vector<double> left, right;
    for (std::uint32_t b = 0; b < kBlocksPerSecond / 2; ++b)
    {
        ASSERT_EQ(f.process(), Status::ok);
        left.insert(left.end(), f.outLeft.begin(), f.outLeft.end());
        right.insert(right.end(), f.outRight.begin(), f.outRight.end());
    }

    double explainedLeft = 0.0, totalLeft = 0.0;
    for (const auto& tone : tones)
    {
        const double angle = (tone.pan + 1.0) * kPi / 4.0;
        const double gain = std::pow(10.0, tone.volumeDb / 20.0);
        const double measuredLeft = amplitudeAt(left, tone.playedHz());
        const double measuredRight = amplitudeAt(right, tone.playedHz());
        EXPECT_NEAR(measuredLeft, kAmplitude * gain * std::cos(angle), 0.03 * kAmplitude) << tone.recordedHz;
        EXPECT_NEAR(measuredRight, kAmplitude * gain * std::sin(angle), 0.03 * kAmplitude) << tone.recordedHz;
        explainedLeft += measuredLeft * measuredLeft / 2.0;
    }
    for (const double x : left)
        totalLeft += x * x / static_cast<double>(left.size());
    EXPECT_NEAR(explainedLeft / totalLeft, 1.0, 0.01) << "nothing but the three tones";

    // 0.6 s after the heads met at the start: forwards to 0.6, backwards to 0.4, at half speed to 0.3.
    EXPECT_NEAR(f.engine->getLoopInfo(loops[0]).phase, 0.6, 0.01);
    EXPECT_NEAR(f.engine->getLoopInfo(loops[1]).phase, 0.4, 0.01);
    EXPECT_NEAR(f.engine->getLoopInfo(loops[2]).phase, 0.3, 0.01);
}
} // namespace
} // namespace kovo
