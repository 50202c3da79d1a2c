/*
 * Adds an octave-up tail to a stereo send and answers it as one mono signal on both outputs. Each
 * sample runs through four diffusers, a modulated allpass pair, the grain mix, two low-passes and
 * a second pair, and comes back as feedback in the next sample. The delays share one ring: the
 * write index falls by one per sample, so a higher position holds an older value. prepare must
 * size the ring before anything sounds.
 */
#include "ShimmerStage.h"

#include "PairLanes.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kOscillator1 = 0.00007169661652988376; // about 2.19 Hz
constexpr double kOscillator2 = 0.00003133007139152455; // about 0.96 Hz
constexpr double kGrainGain = 0.068359375;
constexpr double kDcCoefficient = 0.0012523506095245551;

// Turns the point (c, s) by about k radians. The second line uses the c just updated, which keeps
// the circle from growing; with the old c the radius would swell at every step.
void rotate(double& c, double& s, double k) noexcept
{
    if (c == 0.0 && s == 0.0)
        c = 1.0;
    c -= s * k;
    s += c * k;
}

double finiteOrZero(double x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}
} // namespace

ShimmerStage::ShimmerStage()
{
    for (std::size_t k = 0; k < kLengthCount; ++k)
        halves[k] = lengths[k] / 2;
}

void ShimmerStage::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    r = sampleRate / kReferenceRate;
    rInverse = 1.0 / r;
    const auto wanted = std::max(1024.0, std::ceil(r * 131072.0));
    std::size_t size = 1;
    // A power of two lets at() wrap a position with a mask, even after writeIndex has gone below
    // zero. At 44.1 kHz 30106 values are wanted and 32768 taken.
    while (static_cast<double>(size) < wanted)
        size <<= 1;
    ring.assign(size, 0.0);
    mask = size - 1;
    for (std::size_t k = 0; k < kLengthCount; ++k)
    {
        lengths[k] = std::max<std::int64_t>(2, std::llround(r * static_cast<double>(kReferenceLengths[k])));
        halves[k] = lengths[k] / 2;
    }
    reset();
}

void ShimmerStage::reset() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0);
    writeIndex = 0;
    offsetA = std::max<std::int64_t>(1, std::llround(28000.0 * r));
    offsetB = std::max<std::int64_t>(1, std::llround(32000.0 * r));
    grainCounter = 0;
    grainStep = 8;
    crossfade = std::max<std::int64_t>(1, std::llround(131072.0 * r));
    c1 = 1.0;
    s1 = 0.0;
    c2 = 1.0;
    s2 = 0.0;
    feedback = lp1 = dc = lp2 = 0.0;
    random.seed(kSeed);
}

void ShimmerStage::process(const double* sendLeft, const double* sendRight, double* outLeft, double* outRight,
                           std::uint32_t n, double amount) noexcept
{
    const double e = std::isfinite(amount) ? std::clamp(amount, 0.0, 2.0) : 0.0;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        const double s = ring.empty() ? 0.0 : step(finiteOrZero(sendLeft[j]), finiteOrZero(sendRight[j]), e);
        outLeft[j] = s;
        outRight[j] = s;
    }
}

void ShimmerStage::idle(std::uint32_t n) noexcept
{
    if (ring.empty())
        return;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        // The same order as in step, one sample at a time: the rotations then round alike and
        // startGrain draws its random numbers at the same samples.
        rotate(c1, s1, kOscillator1 * rInverse);
        rotate(c2, s2, kOscillator2 * rInverse);
        grainCounter += grainStep;
        if (grainCounter >= crossfade)
            startGrain();
        --offsetA;
        --offsetB;
        writeIndex = (writeIndex - 1) & mask;
    }
}

KOVO_LANES_INLINE double ShimmerStage::interpolated(std::uint64_t position, double offset) const noexcept
{
    const double whole = std::floor(offset);
    const double fraction = offset - whole;
    const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
    return (1.0 - fraction) * at(position - i) + fraction * at(position - i - 1);
}

// A modulated allpass read at modulated - offset, then a plain allpass into next, both of coefficient 0.5. Inlined,
// like the read before it, into each sample's step: a call would cost more than the allpass.
KOVO_LANES_INLINE void ShimmerStage::allpassPair(double x, std::uint64_t write, std::uint64_t modulated,
                                                 std::uint64_t next, double offset) noexcept
{
    const double t = interpolated(modulated, offset);
    double v = x - 0.5 * t;
    at(write) = v;
    const double z = at(next);
    v = 0.5 * v + t - 0.5 * z;
    at(modulated) = v;
    at(next) = 0.5 * v + z;
}

void ShimmerStage::startGrain() noexcept
{
    grainCounter -= crossfade;
    if (grainCounter >= crossfade)
        grainCounter %= crossfade;
    // B has nearly full weight when the counter runs out, so it takes over as A without a jump,
    // and the new B enters at a weight near zero.
    offsetA = offsetB;
    const auto r12 = static_cast<double>(boundedDraw(random, 4096));
    // At 48 kHz B starts 8192 to 12287 samples back. A fade at step 8 lasts 32768 / 8 = 4096
    // samples, so two such fades use up the smallest start.
    offsetB = std::max<std::int64_t>(1, std::llround((r12 * 4.0 + 32768.0) * r));
    grainStep = 8 + static_cast<std::int64_t>(boundedDraw(random, 8));
}

double ShimmerStage::step(double xl, double xr, double e) noexcept
{
    std::array<std::uint64_t, kLengthCount> p{};
    // At 48 kHz halves[0] is 71, so p[0] holds what was written at writeIndex 71 samples ago.
    p[0] = writeIndex + static_cast<std::uint64_t>(halves[0]);
    for (std::size_t k = 1; k < kLengthCount; ++k)
        p[k] = p[k - 1] + static_cast<std::uint64_t>(halves[k]);

    rotate(c1, s1, kOscillator1 * rInverse);
    rotate(c2, s2, kOscillator2 * rInverse);
    const double m1 = (s1 * 0.3333 + 1.0) * 256.0 * r;
    const double m2 = (s2 * 0.3333 + 1.0) * 256.0 * r;

    // Four input diffusers; the right input joins after the first two.
    const double z0 = at(p[0]);
    double v = xl - 0.5 * z0;
    at(writeIndex) = v;
    const double z1 = at(p[1]);
    // Joins the first diffuser's output, 0.5 * v + z0, to the second one's input, which takes off
    // 0.5 * z1. Each tap must be read before it is overwritten.
    v = 0.5 * v + z0 - 0.5 * z1;
    at(p[0]) = v;
    const double z2 = at(p[2]);
    v = xr + (0.5 * v + z1) - 0.5 * z2;
    at(p[1]) = v;
    const double z3 = at(p[3]);
    v = 0.5 * v + z2 - 0.5 * z3;
    at(p[2]) = v;
    const double b = 0.5 * v + z3;

    allpassPair(b + feedback, p[3], p[4], p[5], m1);
    const double g6 = at(p[6]);

    // Two grains whose read offsets shrink by one per sample while the write index also moves: octave up.
    grainCounter += grainStep;
    if (grainCounter >= crossfade)
        startGrain();
    const auto grainA = p[6] + static_cast<std::uint64_t>(offsetA);
    const auto grainB = p[6] + static_cast<std::uint64_t>(offsetB);
    // A grain's read moves two positions per sample, so summing two neighbours takes in the values
    // it would otherwise skip.
    const double a = at(grainA + 1) + at(grainA);
    const double bGrain = at(grainB + 1) + at(grainB);
    --offsetA;
    --offsetB;
    const auto fadeLength = static_cast<double>(crossfade);
    const auto counter = static_cast<double>(grainCounter);
    // The amount scales what goes on into the loop below as well as the output.
    const double s = ((fadeLength - counter) * a + counter * bGrain) / fadeLength * e * kGrainGain;

    lp1 = ((s + g6) * 0.96 - lp1) * 0.35 + lp1;
    dc = dc + (lp1 - dc) * kDcCoefficient;

    allpassPair((lp1 - dc) + b, p[6], p[7], p[8], m2);

    const double z9 = at(p[9]);
    lp2 = (z9 * 0.96 - lp2) * 0.35 + lp2;
    feedback = lp2 * 0.96;

    writeIndex = (writeIndex - 1) & mask;
    return std::isfinite(s) ? s : 0.0;
}
} // namespace kovo
