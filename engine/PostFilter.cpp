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

void PostFilter::clear() noexcept
{
    for (auto& biquad : stages)
        biquad = StereoBiquadState{};
}
} // namespace kovo
