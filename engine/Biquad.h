#pragma once

#include "StereoPair.h"

namespace kovo
{
// Normalised biquad coefficients (a0 = 1); the default passes the signal unchanged.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // The audio-EQ cookbook high-pass and low-pass at frequency hz with quality q.
    static BiquadCoefficients highpass(double hz, double q, double sampleRate) noexcept;
    static BiquadCoefficients lowpass(double hz, double q, double sampleRate) noexcept;
};

// One channel's history of a direct form I biquad.
struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(const BiquadCoefficients& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Both channels' histories of a direct form I biquad, run in one pair of lanes.
struct StereoBiquadState
{
    StereoPair x1 = stereo(0.0), x2 = stereo(0.0), y1 = stereo(0.0), y2 = stereo(0.0);

    StereoPair process(const BiquadCoefficients& c, StereoPair x) noexcept
    {
        const StereoPair y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace kovo
