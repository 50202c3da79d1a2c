/*
 * Resamples by weighting the input frames around each output position with a sinc kernel. The
 * constructor reduces the two rates to a grid of phases and tabulates one row of weights for each.
 * process then finds the whole input frame and phase of each output frame and sums the row against
 * the samples. It does not change the tables, and its caller supplies the output buffer, which
 * outputLength can size.
 */
#include "LoopResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
constexpr double kPi = 3.141592653589793;
// Zero crossings of the sinc on each side: about 100 dB of stop band with the Blackman-Harris window.
constexpr double kZeroCrossings = 24.0;
// The pass band ends a little below the lower Nyquist frequency, leaving room for the transition.
constexpr double kPassBand = 0.94;
// Rates without a common grid this coarse have their positions rounded to one (a 1/8192 frame at worst).
constexpr std::uint64_t kMaxPhases = 4096;

double blackmanHarris(double x) noexcept
{
    // x in -1..1 across the window.
    const double phase = kPi * (x + 1.0);
    // The four terms add up to 1 at the centre (x = 0) and fall to 0.00006 at both edges, so
    // cutting the sinc off there makes hardly any step.
    return 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2.0 * phase) - 0.01168 * std::cos(3.0 * phase);
}

double kernel(double distance, double cutoff, double halfWidth) noexcept
{
    if (std::abs(distance) >= halfWidth)
        return 0.0;
    const double u = cutoff * distance;
    const double sinc = u == 0.0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
    // Scaling by cutoff keeps the level of steady input near 1: a lower cutoff widens the sinc, so
    // more frames add to the sum.
    return cutoff * sinc * blackmanHarris(distance / halfWidth);
}
} // namespace

LoopResampler::LoopResampler(std::uint32_t fromRate, std::uint32_t toRate)
{
    // A rate of 0 is raised to 1 so that neither the ratio nor the grid divides by zero.
    const std::uint64_t from = std::max<std::uint32_t>(fromRate, 1);
    const std::uint64_t to = std::max<std::uint32_t>(toRate, 1);
    ratio = static_cast<double>(to) / static_cast<double>(from);
    // From 44100 to 48000 the common divisor is 300, giving 160 phases and a step of 147: output
    // frame 1 lies 147/160 of a frame into the input.
    const auto common = std::gcd(from, to);
    phases = to / common;
    inputStep = from / common;
    if (phases > kMaxPhases)
    {
        exactGrid = false;
        phases = kMaxPhases;
    }

    // The cutoff is relative to the input rate, so it shrinks only when downsampling, and the
    // kernel widens to match. Upsampling gives a half width of 25.5 frames and 52 taps; halving
    // the rate gives 51.1 frames and 104 taps.
    const double cutoff = std::min(1.0, ratio) * kPassBand;
    const double halfWidth = kZeroCrossings / cutoff;
    const auto reach = static_cast<std::size_t>(std::ceil(halfWidth));
    taps = 2 * reach;
    rows.resize(phases * taps);
    for (std::uint64_t p = 0; p < phases; ++p)
    {
        const double fraction = static_cast<double>(p) / static_cast<double>(phases);
        // Tap k reads input frame (whole - reach + 1 + k).
        for (std::size_t k = 0; k < taps; ++k)
            rows[p * taps + k] =
                kernel(fraction + static_cast<double>(reach) - 1.0 - static_cast<double>(k), cutoff, halfWidth);
    }
}

std::size_t LoopResampler::outputLength(std::size_t inputFrames) const noexcept
{
    if (inputFrames == 0)
        return 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(inputFrames) * ratio)));
}

std::size_t LoopResampler::mapFrame(std::size_t inputFrame) const noexcept
{
    // The rounding matches outputLength, so a loop's frame count maps to its new length, unless
    // that was raised to 1.
    return static_cast<std::size_t>(std::llround(static_cast<double>(inputFrame) * ratio));
}

void LoopResampler::process(const float* input, std::size_t inputFrames, std::size_t stride, double* output,
                            std::size_t outputFrames) const
{
    // Frames the kernel cannot reach are skipped below, so they must already be silent.
    std::fill(output, output + outputFrames, 0.0);
    std::size_t first = 0;
    while (first < inputFrames && input[first * stride] == 0.0f)
        ++first;
    if (first == inputFrames)
        return;
    std::size_t last = inputFrames - 1;
    // This needs no lower bound, because the frame at first is known not to be zero.
    while (input[last * stride] == 0.0f)
        --last;

    // The sounding stretch with room for the kernel on both sides, so the inner loop needs no bounds checks.
    const std::size_t reach = taps / 2;
    const std::size_t padded = last - first + 1 + 2 * taps;
    std::vector<double> samples(padded, 0.0);
    for (std::size_t i = first; i <= last; ++i)
        samples[i - first + taps] = input[i * stride];
    // The input frame number that samples[0] stands for; it is negative when the sound starts
    // within taps frames of the beginning.
    const auto origin = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(taps);

    // Only output frames whose kernel can touch the sounding stretch are visited, cut to the
    // output's bounds.
    const auto beginOut = static_cast<std::size_t>(
        std::max(0.0, std::floor((static_cast<double>(first) - static_cast<double>(reach)) * ratio)));
    const auto endOut =
        std::min(outputFrames, static_cast<std::size_t>(std::ceil((static_cast<double>(last) + reach) * ratio)) + 1);
    for (std::size_t j = beginOut; j < endOut; ++j)
    {
        std::int64_t whole = 0;
        std::uint64_t phase = 0;
        if (exactGrid)
        {
            // Whole-number arithmetic keeps positions exact however long the loop is. With 160
            // phases and a step of 147, frame 2 is at 294, which is input frame 1, phase 134.
            const std::uint64_t position = j * inputStep;
            whole = static_cast<std::int64_t>(position / phases);
            phase = position % phases;
        }
        else
        {
            const double position = static_cast<double>(j) / ratio;
            whole = static_cast<std::int64_t>(std::floor(position));
            phase = static_cast<std::uint64_t>(std::llround((position - std::floor(position)) * phases));
            // A fraction just below 1 can round up to a full frame, for which there is no row; it
            // becomes phase 0 of the next frame.
            if (phase == phases)
            {
                ++whole;
                phase = 0;
            }
        }
        const auto start = whole - static_cast<std::int64_t>(reach) + 1 - origin;
        // Positions at the rim whose taps would leave the padded buffer keep their zero.
        if (start < 0 || static_cast<std::size_t>(start) + taps > padded)
            continue;
        const double* x = samples.data() + start;
        const double* w = rows.data() + phase * taps;
        // Four running sums let the compiler keep several multiplications in flight.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t k = 0;
        for (; k + 4 <= taps; k += 4)
        {
            s0 += x[k] * w[k];
            s1 += x[k + 1] * w[k + 1];
            s2 += x[k + 2] * w[k + 2];
            s3 += x[k + 3] * w[k + 3];
        }
        // taps is even, so either nothing or two taps remain.
        for (; k < taps; ++k)
            s0 += x[k] * w[k];
        output[j] = (s0 + s1) + (s2 + s3);
    }
}
