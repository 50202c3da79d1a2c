/*
 * Measures the resampler against signals whose converted form is known: sines, silence and a
 * single click. Each test sizes its output with outputLength, runs process over the whole input
 * and then compares the result with the ideal wave at the new rate or with a limit on what may
 * remain. Frames near both ends are left out of the sine checks.
 */
#include "LoopResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

// Only the first channel carries the sine and the others stay at zero, so reading with a wrong
// stride distorts the result.
std::vector<float> sine(double hz, double rate, std::size_t frames, std::size_t channels = 1)
{
    std::vector<float> samples(frames * channels, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i * channels] = static_cast<float>(0.5 * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
    return samples;
}

// The largest difference from the ideal sine, away from both ends.
double worstError(const std::vector<double>& out, double hz, double rate)
{
    double worst = 0.0;
    // A tenth is skipped at each end; for 4410 output frames that is 441 on either side.
    const std::size_t margin = out.size() / 10;
    for (std::size_t j = margin; j + margin < out.size(); ++j)
        worst = std::max(worst, std::abs(out[j] - 0.5 * std::sin(kTwoPi * hz * static_cast<double>(j) / rate)));
    return worst;
}
} // namespace

TEST(LoopResamplerTest, KeepsPitchAndLengthInSecondsBetweenCommonRates)
{
    struct Case
    {
        std::uint32_t from, to;
        double hz;
    };
    // Each tone lies below half of the lower rate, so it must survive: 12000 Hz is well under the
    // 22050 Hz that 44100 can hold.
    const Case cases[] = {{48000, 44100, 1000}, {44100, 48000, 3000}, {48000, 96000, 440}, {96000, 44100, 12000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        const std::size_t frames = c.from / 10u;
        const LoopResampler resampler(c.from, c.to);
        const auto in = sine(c.hz, c.from, frames, 2);
        std::vector<double> out(resampler.outputLength(frames));
        EXPECT_EQ(out.size(), c.to / 10u);
        resampler.process(in.data(), frames, 2, out.data(), out.size());
        EXPECT_LT(worstError(out, c.hz, c.to), 2e-4);
    }
}

TEST(LoopResamplerTest, RemovesWhatTheNewRateCannotHold)
{
    const std::size_t frames = 9600;
    const LoopResampler resampler(96000, 44100);
    // 30000 Hz is above 22050 Hz, half the new rate. Without filtering it would fold back to 44100
    // - 30000 = 14100 Hz at full strength; the limit below allows a thousandth of the input's
    // amplitude.
    const auto in = sine(30000.0, 96000.0, frames);
    std::vector<double> out(resampler.outputLength(frames));
    resampler.process(in.data(), frames, 1, out.data(), out.size());
    double peak = 0.0;
    for (std::size_t j = out.size() / 10; j < out.size() * 9 / 10; ++j)
        peak = std::max(peak, std::abs(out[j]));
    EXPECT_LT(peak, 0.5 * 1e-3);
}

TEST(LoopResamplerTest, SilenceStaysSilentAndFramesMapByTheRatio)
{
    const LoopResampler resampler(48000, 44100);
    std::vector<float> in(48000, 0.0f);
    // The output is filled with ones beforehand, so a frame that process failed to write would not
    // pass for silence.
    std::vector<double> out(resampler.outputLength(in.size()), 1.0);
    resampler.process(in.data(), in.size(), 1, out.data(), out.size());
    for (double v : out)
        ASSERT_EQ(v, 0.0);
    EXPECT_EQ(resampler.mapFrame(480000), 441000u);
    // One frame maps to 0.91875 of a frame, yet the length is 1, so a very short input does not
    // vanish.
    EXPECT_EQ(resampler.outputLength(1), 1u);
    EXPECT_EQ(LoopResampler(22050, 44100).outputLength(3), 6u);
    EXPECT_DOUBLE_EQ(LoopResampler(48000, 96000).getRatio(), 2.0);

    // A single click far from the ends lands at its mapped place.
    in[24000] = 1.0f;
    // The click at frame 24000 should peak at 24000 * 0.91875 = 22050.
    resampler.process(in.data(), in.size(), 1, out.data(), out.size());
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(static_cast<std::size_t>(peak), resampler.mapFrame(24000));
}

TEST(LoopResamplerTest, OddRatesStillConvert)
{
    // 48000 and 44101 share no useful grid: the phases are rounded to a fine one.
    const LoopResampler resampler(48000, 44101);
    const std::size_t frames = 4800;
    const auto in = sine(1000.0, 48000.0, frames);
    std::vector<double> out(resampler.outputLength(frames));
    resampler.process(in.data(), frames, 1, out.data(), out.size());
    // The bound is the same as for the common rates, so rounding the phases may not cost any
    // accuracy beyond it.
    EXPECT_LT(worstError(out, 1000.0, 44101.0), 2e-4);
}
