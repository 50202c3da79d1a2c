#include "PostFilter.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kMinFrequencyHz = 10.0;
constexpr double kMaxFrequencyHz = 18000.0;
constexpr double kNyquistShare = 0.45;
constexpr double kMinQ = 0.1;
constexpr double kMaxQ = 10.0;
constexpr double kSameSetting = 1e-9;

bool atDefault(double hz, double defaultHz, double q) noexcept
{
    return std::abs(hz - defaultHz) <= kSameSetting && std::abs(q - kDefaultPostFilterQ) <= kSameSetting;
}
} // namespace

double clampPostFilterFrequency(double hz, double sampleRate) noexcept
{
    const double clamped = std::clamp(hz, kMinFrequencyHz, kMaxFrequencyHz);
    const double ceiling = sampleRate > 0.0 ? kNyquistShare * sampleRate : kMaxFrequencyHz;
    return std::min(clamped, ceiling);
}

double clampPostFilterQ(double q) noexcept
{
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
    highpass.clear();
    lowpass.clear();
}

Status PostFilters::setFrequency(double& field, double hz) noexcept
{
    if (!std::isfinite(hz))
        return Status::invalid_argument;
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
        processLanes(filters, runs, block, frames);
}

KOVO_TARGET_AVX2 void PostFilter::processPairAvx2(PostFilter* const* filters, const bool* runs, PairLanes* block,
                                                  std::uint32_t frames) noexcept
{
    processLanes(filters, runs, block, frames);
}

#if defined(KOVO_HAS_QUAD_LANES)
void PostFilter::processQuad(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                             std::uint32_t frames) noexcept
{
    processQuadAvx512(filters, runs, block, frames);
}

KOVO_TARGET_AVX512 void PostFilter::processQuadAvx512(PostFilter* const* filters, const bool* runs,
                                                      QuadLanesSlot* block, std::uint32_t frames) noexcept
{
    processLanes(filters, runs, &block->lanes, frames);
}
#else
void PostFilter::processQuad(PostFilter* const*, const bool*, QuadLanesSlot*, std::uint32_t) noexcept {}
#endif

template <typename Lanes>
KOVO_LANES_INLINE void PostFilter::processLanes(PostFilter* const* filters, const bool* runs, Lanes* block,
                                                std::uint32_t frames) noexcept
{
    // A voice left out runs the identity in its lanes, and its output is the input.
    constexpr std::size_t kMaxVoices = 4;
    const std::size_t voices = voicesIn(*block);
    const BiquadCoefficients identity;
    const BiquadCoefficients* coefficients[kMaxVoices];
    const StereoBiquadState* firsts[kMaxVoices];
    const StereoBiquadState* seconds[kMaxVoices];
    for (std::size_t v = 0; v < voices; ++v)
    {
        coefficients[v] = runs[v] ? &filters[v]->c : &identity;
        firsts[v] = &filters[v]->stages[0];
        seconds[v] = &filters[v]->stages[1];
    }
    struct
    {
        Lanes b0, b1, b2, a1, a2;
    } k;
    struct
    {
        Lanes x1, x2, y1, y2;
    } one, two;
    joinBiquadCoefficients(k, coefficients);
    joinBiquadHistories(one, firsts);
    joinBiquadHistories(two, seconds);
    const auto running = voiceLaneMask<Lanes>(runs);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const Lanes x = block[i];
        block[i] = select(running, stepBiquad(two, k, stepBiquad(one, k, x)), x);
    }
    for (std::size_t v = 0; v < voices; ++v)
        if (runs[v])
        {
            filters[v]->stages[0] = biquadHistoryOf(one, v);
            filters[v]->stages[1] = biquadHistoryOf(two, v);
        }
}
KOVO_LANES_END

void PostFilter::clear() noexcept
{
    for (auto& biquad : stages)
        biquad = StereoBiquadState{};
}
} // namespace kovo
