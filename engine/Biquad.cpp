/*
 * Turns a frequency, quality and sample rate into the five normalised coefficients stepBiquad runs
 * on, with the trigonometry of both filter shapes in one helper.
 */
#include "Biquad.h"

#include <cmath>

namespace kovo
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;

struct Prewarped
{
    double cosW, alpha, a0;
};

Prewarped prewarp(double hz, double q, double sampleRate) noexcept
{
    const double w = kTwoPi * hz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    // Both shapes divide by a0 here, which leaves stepBiquad free of divisions.
    return {std::cos(w), alpha, 1.0 + alpha};
}
} // namespace

BiquadCoefficients BiquadCoefficients::highpass(double hz, double q, double sampleRate) noexcept
{
    const auto p = prewarp(hz, q, sampleRate);
    BiquadCoefficients out;
    out.b0 = out.b2 = (1.0 + p.cosW) / 2.0 / p.a0;
    out.b1 = -(1.0 + p.cosW) / p.a0;
    out.a1 = -2.0 * p.cosW / p.a0;
    out.a2 = (1.0 - p.alpha) / p.a0;
    return out;
}

BiquadCoefficients BiquadCoefficients::lowpass(double hz, double q, double sampleRate) noexcept
{
    const auto p = prewarp(hz, q, sampleRate);
    BiquadCoefficients out;
    out.b0 = out.b2 = (1.0 - p.cosW) / 2.0 / p.a0;
    // b0 + b1 + b2 equals 1 + a1 + a2, so a constant input passes at gain 1.
    out.b1 = (1.0 - p.cosW) / p.a0;
    out.a1 = -2.0 * p.cosW / p.a0;
    out.a2 = (1.0 - p.alpha) / p.a0;
    return out;
}
} // namespace kovo
