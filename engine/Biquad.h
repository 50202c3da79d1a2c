#pragma once

#include "PairLanes.h"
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

KOVO_LANES_BEGIN
// One step of a direct form I biquad on a history s (x1, x2, y1, y2) of any lane width; the coefficients are plain
// numbers, or lanes of their own.
template <typename History, typename Coefficients, typename Lanes>
KOVO_LANES_INLINE Lanes stepBiquad(History& s, const Coefficients& c, Lanes x) noexcept
{
    const Lanes y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// One channel's history of a direct form I biquad.
struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(const BiquadCoefficients& c, double x) noexcept { return stepBiquad(*this, c, x); }
};

// Both channels' histories of a direct form I biquad, run in one pair of lanes.
struct StereoBiquadState
{
    StereoPair x1 = stereo(0.0), x2 = stereo(0.0), y1 = stereo(0.0), y2 = stereo(0.0);

    StereoPair process(const BiquadCoefficients& c, StereoPair x) noexcept { return stepBiquad(*this, c, x); }
};

// Two voices' biquad coefficients, each in its voice's lanes.
struct PairBiquadCoefficients
{
    PairLanes b0, b1, b2, a1, a2;

    static PairBiquadCoefficients join(const BiquadCoefficients& first, const BiquadCoefficients& second) noexcept
    {
        return {perVoice(first.b0, second.b0), perVoice(first.b1, second.b1), perVoice(first.b2, second.b2),
                perVoice(first.a1, second.a1), perVoice(first.a2, second.a2)};
    }
};

// Two voices' stereo biquad histories in lanes.
struct PairBiquadState
{
    PairLanes x1, x2, y1, y2;

    KOVO_LANES_INLINE PairLanes process(const PairBiquadCoefficients& c, PairLanes x) noexcept
    {
        return stepBiquad(*this, c, x);
    }
};

inline PairBiquadState joinBiquadStates(const StereoBiquadState& first, const StereoBiquadState& second) noexcept
{
    return {joinPairs(first.x1, second.x1), joinPairs(first.x2, second.x2), joinPairs(first.y1, second.y1),
            joinPairs(first.y2, second.y2)};
}
// One voice's part of two voices' histories.
inline StereoBiquadState biquadStateOf(const PairBiquadState& both, bool second) noexcept
{
    const auto pick = [second](PairLanes x) { return second ? secondPair(x) : firstPair(x); };
    return {pick(both.x1), pick(both.x2), pick(both.y1), pick(both.y2)};
}
KOVO_LANES_END
} // namespace kovo
