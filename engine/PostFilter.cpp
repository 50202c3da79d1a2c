/*
 * Turns high-pass and low-pass settings into biquad coefficients and runs the two-stage filters
 * over blocks that hold two or four voices side by side. A setter clamps and stores its value,
 * then refreshes the coefficients and the bypass flags, which decide whether a voice's filter
 * runs. The block entry points only choose an instruction set; the loop they share is
 * processLanes, which works on local copies of coefficients and histories and stores back the
 * histories of the voices that ran.
 */
#include "PostFilter.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kMinFrequencyHz = 10.0;
constexpr double kMaxFrequencyHz = 18000.0;
// Keeps a corner below half the sample rate; it undercuts kMaxFrequencyHz only at rates under
// 40000 Hz, as 0.45 x 40000 = 18000.
constexpr double kNyquistShare = 0.45;
constexpr double kMinQ = 0.1;
constexpr double kMaxQ = 10.0;
constexpr double kSameSetting = 1e-9;

// The tolerance absorbs rounding only: a low-pass that a 32000 Hz rate has clamped to 14400 Hz is
// not at its default, so it runs.
bool atDefault(double hz, double defaultHz, double q) noexcept
{
    return std::abs(hz - defaultHz) <= kSameSetting && std::abs(q - kDefaultPostFilterQ) <= kSameSetting;
}
} // namespace

double clampPostFilterFrequency(double hz, double sampleRate) noexcept
{
    const double clamped = std::clamp(hz, kMinFrequencyHz, kMaxFrequencyHz);
    const double ceiling = sampleRate > 0.0 ? kNyquistShare * sampleRate : kMaxFrequencyHz;
    // The ceiling comes last, so it wins even over the 10 Hz minimum. Nothing here catches a NaN,
    // which is why setFrequency refuses it first.
    return std::min(clamped, ceiling);
}

double clampPostFilterQ(double q) noexcept
{
    // Tested before the clamp, which would turn infinity into 10 and would not catch a NaN.
    if (!std::isfinite(q))
        return kDefaultPostFilterQ;
    return std::clamp(q, kMinQ, kMaxQ);
}

void PostFilters::prepare(double rate) noexcept
{
    sampleRate = rate;
    highpassHz = clampPostFilterFrequency(highpassHz, sampleRate);
    lowpassHz = clampPostFilterFrequency(lowpassHz, sampleRate);
    highpassQ = clampPostFilterQ(highpassQ);
    lowpassQ = clampPostFilterQ(lowpassQ);
    updateCoefficients();
    updateBypass();
    // updateBypass clears histories only when a flag changes, so a new rate needs this explicit
    // clear.
    highpass.clear();
    lowpass.clear();
}

Status PostFilters::setFrequency(double& field, double hz) noexcept
{
    if (!std::isfinite(hz))
        return Status::invalid_argument;
    // The clamped value is compared and stored: at 48000 Hz, a request for 20000 Hz with 18000
    // already set changes nothing and still returns ok.
    const double clamped = clampPostFilterFrequency(hz, sampleRate);
    // Coefficients follow the settings alone: an unchanged setting needs no new ones.
    if (clamped == field)
        return Status::ok;
    field = clamped;
    updateCoefficients();
    updateBypass();
    return Status::ok;
}

Status PostFilters::setHighpassHz(double hz) noexcept
{
    return setFrequency(highpassHz, hz);
}

Status PostFilters::setLowpassHz(double hz) noexcept
{
    return setFrequency(lowpassHz, hz);
}

Status PostFilters::setHighpassQ(double q) noexcept
{
    return setQ(highpassQ, q);
}

Status PostFilters::setLowpassQ(double q) noexcept
{
    return setQ(lowpassQ, q);
}

// Unlike a frequency, a Q is never refused: NaN becomes the default Q and 50 becomes 10, both with
// ok.
Status PostFilters::setQ(double& field, double q) noexcept
{
    const double clamped = clampPostFilterQ(q);
    if (clamped == field)
        return Status::ok;
    field = clamped;
    updateCoefficients();
    updateBypass();
    return Status::ok;
}

void PostFilters::updateCoefficients() noexcept
{
    highpass.setCoefficients(BiquadCoefficients::highpass(clampPostFilterFrequency(highpassHz, sampleRate),
                                                          clampPostFilterQ(highpassQ), sampleRate));
    lowpass.setCoefficients(BiquadCoefficients::lowpass(clampPostFilterFrequency(lowpassHz, sampleRate),
                                                        clampPostFilterQ(lowpassQ), sampleRate));
}

void PostFilters::updateBypass() noexcept
{
    const bool highpassOff = atDefault(highpassHz, kDefaultPostHighpassHz, highpassQ);
    const bool lowpassOff = atDefault(lowpassHz, kDefaultPostLowpassHz, lowpassQ);
    // A filter left out stops updating its histories, so on its return they would hold old audio.
    // One changed flag clears both filters, including one that kept running.
    if (highpassOff != highpassBypassed || lowpassOff != lowpassBypassed)
    {
        highpass.clear();
        lowpass.clear();
    }
    highpassBypassed = highpassOff;
    lowpassBypassed = lowpassOff;
}

KOVO_LANES_BEGIN
void PostFilter::processPair(PostFilter& first, bool firstRuns, PostFilter& second, bool secondRuns, PairLanes* block,
                             std::uint32_t frames) noexcept
{
    PostFilter* const filters[] = {&first, &second};
    const bool runs[] = {firstRuns, secondRuns};
    if (simdLevel() >= SimdLevel::Avx2)
        processPairAvx2(filters, runs, block, frames);
    else
        processLanes<PairLanes, 1>(filters, runs, block, frames);
}

KOVO_TARGET_AVX2 void PostFilter::processPairAvx2(PostFilter* const* filters, const bool* runs, PairLanes* block,
                                                  std::uint32_t frames) noexcept
{
    processLanes<PairLanes, 1>(filters, runs, block, frames);
}

#if defined(KOVO_HAS_QUAD_LANES)
// There is no baseline path: at any level other than Avx512 the AVX2 build runs, so the caller
// must have made sure of at least AVX2.
void PostFilter::processQuad(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                             std::uint32_t frames) noexcept
{
    if (simdLevel() == SimdLevel::Avx512)
        processQuadAvx512(filters, runs, block, frames);
    else
        processQuadAvx2(filters, runs, block, frames);
}

KOVO_TARGET_AVX512 void PostFilter::processQuadAvx512(PostFilter* const* filters, const bool* runs,
                                                      QuadLanesSlot* block, std::uint32_t frames) noexcept
{
    processLanes<QuadLanes, 1>(filters, runs, &block->lanes, frames);
}
#else
void PostFilter::processQuad(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                             std::uint32_t frames) noexcept
{
    processQuadAvx2(filters, runs, block, frames);
}
#endif

// Each sample's four voices as two sets of 256-bit lanes, the first two voices and the last two.
KOVO_TARGET_AVX2 void PostFilter::processQuadAvx2(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                                                  std::uint32_t frames) noexcept
{
    static_assert(sizeof(QuadLanesSlot) == 2 * sizeof(PairLanes), "a quad's sample is two pairs' samples");
    // Sample i becomes pairs 2i and 2i + 1: sample 3 is block[6] for voices 0 and 1, and block[7]
    // for voices 2 and 3.
    processLanes<PairLanes, 2>(filters, runs, reinterpret_cast<PairLanes*>(block), frames);
}

template <typename Lanes, std::size_t kGroups>
KOVO_LANES_INLINE void PostFilter::processLanes(PostFilter* const* filters, const bool* runs, Lanes* block,
                                                std::uint32_t frames) noexcept
{
    // A voice left out runs the identity in its lanes, and its output is the input. Each group holds the voices of
    // one set of lanes; sample i of group g is block[i * kGroups + g], and the groups' chains run beside each other.
    constexpr std::size_t kMaxVoices = 4;
    const std::size_t voices = voicesIn(*block);
    const BiquadCoefficients identity;
    struct Group
    {
        // One coefficient set serves both stages, as they are identical biquads; only their
        // histories, one and two, are separate.
        struct
        {
            Lanes b0, b1, b2, a1, a2;
        } k;
        struct
        {
            Lanes x1, x2, y1, y2;
        } one, two;
        decltype(voiceLaneMask<Lanes>(runs)) running;
    } groups[kGroups];
    for (std::size_t g = 0; g < kGroups; ++g)
    {
        const BiquadCoefficients* coefficients[kMaxVoices];
        const StereoBiquadState* firsts[kMaxVoices];
        const StereoBiquadState* seconds[kMaxVoices];
        for (std::size_t v = 0; v < voices; ++v)
        {
            const std::size_t voice = g * voices + v;
            // A voice left out still lends its histories to the lanes, so its filters entry must
            // be a valid pointer even when its run flag is false.
            coefficients[v] = runs[voice] ? &filters[voice]->c : &identity;
            firsts[v] = &filters[voice]->stages[0];
            seconds[v] = &filters[voice]->stages[1];
        }
        joinBiquadCoefficients(groups[g].k, coefficients);
        joinBiquadHistories(groups[g].one, firsts);
        joinBiquadHistories(groups[g].two, seconds);
        groups[g].running = voiceLaneMask<Lanes>(runs + g * voices);
    }
    for (std::uint32_t i = 0; i < frames; ++i)
#pragma GCC unroll 2
        for (std::size_t g = 0; g < kGroups; ++g)
        {
            auto& group = groups[g];
            const Lanes x = block[i * kGroups + g];
            // The inner step is the first stage, whose output feeds the second. For a voice left
            // out, select returns x itself, so its bits do not depend on what the chain computed
            // in those lanes.
            block[i * kGroups + g] =
                select(group.running, stepBiquad(group.two, group.k, stepBiquad(group.one, group.k, x)), x);
        }
    for (std::size_t g = 0; g < kGroups; ++g)
        for (std::size_t v = 0; v < voices; ++v)
        {
            const std::size_t voice = g * voices + v;
            // The lanes of a voice left out went through the loop with the identity coefficients,
            // so storing them would overwrite the histories its own filter had left.
            if (runs[voice])
            {
                filters[voice]->stages[0] = biquadHistoryOf(groups[g].one, v);
                filters[voice]->stages[1] = biquadHistoryOf(groups[g].two, v);
            }
        }
}
KOVO_LANES_END

void PostFilter::clear() noexcept
{
    for (auto& biquad : stages)
        biquad = StereoBiquadState{};
}
} // namespace kovo
