#include "TapeWriter.h"
#include "SimdLevel.h"
#include "WriteResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

TapeWriter makeWriter(std::vector<double>& left, std::vector<double>& right)
{
    TapeWriter writer;
    writer.init(left.data(), right.data(), static_cast<std::uint32_t>(left.size()), kRate);
    writer.setWindow(0, static_cast<std::uint32_t>(left.size()));
    return writer;
}

TEST(TapeWriterTest, MixKeepsAndWritesByTheirFactors)
{
    std::vector<double> left(16), right(16);
    auto writer = makeWriter(left, right);
    struct Case
    {
        double keep, write, expectedLeft;
    };
    // Old frame 0.5, input 0.25.
    const Case cases[] = {{0.0, 1.0, 0.25}, {1.0, 0.0, 0.5}, {0.5, 1.0, 0.5}, {2.0, -1.0, 0.5}, {-1.0, 0.5, 0.125}};
    for (const auto& c : cases)
    {
        const auto frame = writer.mix(0.5, -0.5, 0.25, -0.25, c.keep, c.write, 0.0);
        EXPECT_DOUBLE_EQ(frame.left, c.expectedLeft) << c.keep << " " << c.write;
        EXPECT_DOUBLE_EQ(frame.right, -c.expectedLeft);
    }
}

// The keep filter is a one-pole low-pass running along the frames it keeps.
TEST(TapeWriterTest, KeepFilterLowPassesTheKeptMaterial)
{
    std::vector<double> left(16), right(16);
    for (double frequency : {100.0, 1000.0, 8000.0})
    {
        auto writer = makeWriter(left, right);
        constexpr double kCutoff = 1000.0;
        double power = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const double old = std::sin(kTwoPi * frequency * i / kRate);
            const auto frame = writer.mix(old, old, 0.0, 0.0, 1.0, 0.0, kCutoff);
            if (i >= 24000)
                power += frame.left * frame.left;
        }
        const double amplitude = std::sqrt(2.0 * power / 24000.0);
        const double c = 1.0 - std::exp(-kTwoPi * kCutoff / kRate);
        const auto z = std::polar(1.0, -kTwoPi * frequency / kRate);
        const double expected = std::abs(c / (1.0 - (1.0 - c) * z));
        EXPECT_NEAR(amplitude, expected, 1e-3) << frequency;
    }
    auto writer = makeWriter(left, right);
    writer.mix(0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1000.0);
    EXPECT_DOUBLE_EQ(writer.keepFilter().cutoffHz, 1000.0);
    writer.mix(0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1000.3);
    EXPECT_DOUBLE_EQ(writer.keepFilter().cutoffHz, 1000.0) << "changes under half a hertz are ignored";
    const auto step = writer.mix(1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1000.0);
    EXPECT_NEAR(step.left, 1.0 - std::exp(-kTwoPi * 1000.0 / kRate), 1e-12) << "one step of a unit jump";
    const auto off = writer.mix(1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(off.left, 1.0) << "off passes the old value";
}

TEST(TapeWriterTest, ResamplerGivesFramesInProportionToTheRate)
{
    struct Case
    {
        double ratio;
        std::uint32_t inputs, outputs;
    };
    const Case cases[] = {{1.0, 100, 100}, {0.5, 100, 50},  {2.0, 100, 200}, {0.25, 100, 25},
                          {4.0, 100, 400}, {1.5, 100, 150}, {0.0, 10, 10}};
    for (const auto& c : cases)
    {
        WriteResampler resampler;
        resampler.setRatio(c.ratio);
        double out[WriteResampler::kMaxOutputs];
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < c.inputs; ++i)
            total += resampler.push(static_cast<double>(i), out);
        EXPECT_EQ(total, c.outputs) << c.ratio;
    }
}

TEST(TapeWriterTest, ResamplerInterpolatesARampOnTheCurveBehindTheNewestInput)
{
    WriteResampler resampler;
    resampler.setRatio(2.0);
    double out[WriteResampler::kMaxOutputs];
    for (int i = 0; i < 4; ++i)
        resampler.push(i, out);
    ASSERT_EQ(resampler.push(4.0, out), 2u);
    EXPECT_NEAR(out[0], 2.5, 1e-12);
    EXPECT_NEAR(out[1], 3.0, 1e-12);
}

TEST(TapeWriterTest, WritesEightFramesBehindTheHeadAndWidensTheRecordedRange)
{
    std::vector<double> left(1000, -1.0), right(1000, -1.0);
    auto writer = makeWriter(left, right);
    writer.setActive(true);
    RecordedRange recorded{500, 500};
    for (int n = 0; n < 10; ++n)
    {
        writer.clearWritten();
        writer.write(400.0 + n, 1.0, n, n, 0.0, 1.0, 0.0, recorded);
    }
    for (int n = 0; n < 10; ++n)
        EXPECT_DOUBLE_EQ(left[392 + n], n);
    EXPECT_EQ(recorded.startFrame, 392u);
    EXPECT_EQ(recorded.endFrame, 500u);
    EXPECT_EQ(writer.writtenCount(), 1u);
    EXPECT_EQ(writer.writtenFrames()[0], 401u);

    writer.setActive(false);
    writer.write(600.0, 1.0, 9.0, 9.0, 0.0, 1.0, 0.0, recorded);
    EXPECT_DOUBLE_EQ(left[592], -1.0) << "an inactive writer writes nothing";
}
// A run writes, frame for frame, what its samples would write one at a time, however the writer starts off against
// the head (locked, adrift by up to the lock's limit and a little past it, far off), whichever way it goes, across the
// window's wrap, and with the head standing still while the writer runs on (the writer keeps being pulled back then).
TEST(TapeWriterTest, ARunWritesWhatItsSamplesWriteOneByOne)
{
    struct Case
    {
        const char* name;
        double rate, headStep, headStart;
        std::uint32_t windowStart, windowEnd;
    };
    const Case cases[] = {
        {"forwards", 0.8726, 0.8726, 5000.3, 1000, 9000},
        {"slowly", 0.31, 0.31, 5000.0, 1000, 9000},
        {"backwards", -0.73, -0.73, 5000.7, 1000, 9000},
        {"across the window's start", 0.9, 0.9, 1003.2, 1000, 9000},
        {"backwards across the window's end", -0.45, -0.45, 8996.5, 1000, 9000},
        {"at rate 1", 1.0, 1.0, 4000.0, 1000, 9000},
        {"with the head standing still", 0.8, 0.0, 5000.0, 1000, 9000},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    for (const auto& c : cases)
        for (double drift = -2.6; drift <= 2.6; drift += 0.05)
        {
            std::vector<double> runLeft(10000), runRight(10000);
            for (auto& x : runLeft)
                x = signal(random);
            for (auto& x : runRight)
                x = signal(random);
            auto sampleLeft = runLeft, sampleRight = runRight;
            auto byRun = makeWriter(runLeft, runRight);
            auto bySample = makeWriter(sampleLeft, sampleRight);
            RecordedRange runRange{5000, 5001}, sampleRange{5000, 5001};
            // Twenty samples lock the writer to a head that is drift frames off the one that then takes over.
            const double warmUpHead = c.headStart + drift - 20.0 * c.rate;
            for (auto* writer : {&byRun, &bySample})
            {
                writer->setWindow(c.windowStart, c.windowEnd);
                writer->setActive(true);
                writer->setRate(c.rate);
                auto& range = writer == &byRun ? runRange : sampleRange;
                for (int i = 0; i < 20; ++i)
                {
                    writer->clearWritten();
                    writer->write(warmUpHead + i * c.rate, c.rate, 0.1, -0.1, 0.5, 0.5, 0.0, range);
                }
            }
            double head = c.headStart;
            for (std::uint32_t block : {64u, 5u, 256u, 1u, 128u})
            {
                std::vector<double> inLeft(block), inRight(block);
                for (std::uint32_t i = 0; i < block; ++i)
                {
                    inLeft[i] = signal(random);
                    inRight[i] = signal(random);
                }
                byRun.clearWritten();
                byRun.writeRun(head, c.headStep, c.rate, inLeft.data(), inRight.data(), block, 0.7, 0.9, 3000.0,
                               runRange);
                for (std::uint32_t i = 0; i < block; ++i)
                {
                    bySample.clearWritten();
                    bySample.write(head, c.rate, inLeft[i], inRight[i], 0.7, 0.9, 3000.0, sampleRange);
                    head += c.headStep;
                }
            }
            const bool same = std::memcmp(runLeft.data(), sampleLeft.data(), runLeft.size() * sizeof(double)) == 0 &&
                              std::memcmp(runRight.data(), sampleRight.data(), runRight.size() * sizeof(double)) == 0;
            EXPECT_TRUE(same) << c.name << ", drift " << drift;
            EXPECT_EQ(runRange.startFrame, sampleRange.startFrame) << c.name << ", drift " << drift;
            EXPECT_EQ(runRange.endFrame, sampleRange.endFrame) << c.name << ", drift " << drift;
        }
}
// Slow runs leave their anti-alias filter steps owed and several writers' are settled together; the filter's state
// then shows only once recording goes above rate 1, where its output is written. Each writer's tape must come out as
// that of a writer that writes sample by sample, in every build, however many owe at once, with filters tuned apart,
// and where some record silence.
TEST(TapeWriterTest, OwedFilterStepsSettledTogetherMatchTheFilterRunSampleBySample)
{
    constexpr std::uint32_t kFrames = 6000;
    constexpr std::uint32_t kBlock = 96;
    struct Case
    {
        const char* name;
        std::size_t writers;
        // Each writer first records a stretch at this rate plus 0.1 per writer: above rate 1 their filters are tuned
        // apart.
        double firstRate;
    };
    const Case cases[] = {
        {"two writers tuned alike", 2, 0.5}, {"three writers", 3, 1.3}, {"five writers", 5, 1.6},
        {"eight writers", 8, 1.2},           {"nine writers", 9, 1.9},  {"twelve writers", 12, 1.1},
    };
    std::vector<SimdLevel> levels{SimdLevel::Baseline};
    for (auto level : {SimdLevel::Avx2, SimdLevel::Avx512})
        if (level <= supportedSimdLevel())
            levels.push_back(level);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    for (const auto level : levels)
        for (const auto& c : cases)
        {
            setSimdLevelForTesting(level);
            struct Pair
            {
                std::vector<double> togetherLeft, togetherRight, aloneLeft, aloneRight;
                TapeWriter together, alone;
                RecordedRange togetherRange{0, 1}, aloneRange{0, 1};
                std::vector<double> inLeft, inRight;
            };
            std::vector<Pair> pairs(c.writers);
            for (auto& p : pairs)
            {
                for (auto* tape : {&p.togetherLeft, &p.togetherRight})
                    tape->assign(kFrames, 0.0);
                p.aloneLeft = p.togetherLeft;
                p.aloneRight = p.togetherRight;
                p.together = makeWriter(p.togetherLeft, p.togetherRight);
                p.alone = makeWriter(p.aloneLeft, p.aloneRight);
            }
            double head = 100.0;
            // A first stretch, then slow runs owing their steps, then one above rate 1, where the filter's output is
            // written.
            const double slowRates[] = {0.87, 0.87, 0.61, 0.61, 0.87};
            for (int phase = 0; phase < 7; ++phase)
            {
                const bool slow = phase >= 1 && phase <= 5;
                std::vector<TapeWriter*> owing;
                for (std::size_t w = 0; w < pairs.size(); ++w)
                {
                    auto& p = pairs[w];
                    const double rate = slow         ? slowRates[phase - 1]
                                        : phase == 0 ? c.firstRate + 0.1 * static_cast<double>(w)
                                                     : 1.7 + 0.05 * static_cast<double>(w);
                    // Every third writer records silence until the last stretch, and the one after it from the
                    // first slow run on: a filter at rest stays so, one that is not goes on dying away.
                    const bool silent = phase < 6 && ((w % 3 == 1) || (w % 3 == 2 && slow));
                    p.inLeft.resize(kBlock);
                    p.inRight.resize(kBlock);
                    for (std::uint32_t i = 0; i < kBlock; ++i)
                    {
                        p.inLeft[i] = silent ? 0.0 : signal(random);
                        p.inRight[i] = silent ? 0.0 : signal(random);
                    }
                    for (auto* writer : {&p.together, &p.alone})
                    {
                        writer->setActive(true);
                        writer->setRate(rate);
                        writer->clearWritten();
                    }
                    p.together.writeRun(head, rate, rate, p.inLeft.data(), p.inRight.data(), kBlock, 0.6, 0.8, 0.0,
                                        p.togetherRange, slow);
                    // The reference writes sample by sample, running its filter at every step.
                    for (std::uint32_t i = 0; i < kBlock; ++i)
                    {
                        p.alone.clearWritten();
                        p.alone.write(head + i * rate, rate, p.inLeft[i], p.inRight[i], 0.6, 0.8, 0.0, p.aloneRange);
                    }
                    if (p.together.owesFilterSteps())
                        owing.push_back(&p.together);
                }
                if (slow)
                {
                    EXPECT_EQ(owing.size(), pairs.size()) << c.name;
                }
                TapeWriter::settleAntiAlias(owing.data(), owing.size());
                for (const auto* writer : owing)
                    EXPECT_FALSE(writer->owesFilterSteps()) << c.name;
                head += kBlock;
            }
            for (std::size_t w = 0; w < pairs.size(); ++w)
            {
                const auto& p = pairs[w];
                const bool same =
                    std::memcmp(p.togetherLeft.data(), p.aloneLeft.data(), kFrames * sizeof(double)) == 0 &&
                    std::memcmp(p.togetherRight.data(), p.aloneRight.data(), kFrames * sizeof(double)) == 0;
                EXPECT_TRUE(same) << c.name << ", writer " << w << ", build " << static_cast<int>(level);
            }
        }
    setSimdLevelForTesting(supportedSimdLevel());
}
} // namespace
} // namespace kovo
