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
    // The histories have died away (below kSilenceFloor).
    bool isSilent() const noexcept
    {
        return kovo::isSilent(x1) && kovo::isSilent(x2) && kovo::isSilent(y1) && kovo::isSilent(y2);
    }
};

// Several voices' biquad coefficients and histories in lanes, as the lane loops hold them in locals (each type
// with members b0, b1, b2, a1, a2 or x1, x2, y1, y2 of one lane width): filled from each voice's own, and back.
template <typename Coefficients>
KOVO_LANES_INLINE void joinBiquadCoefficients(Coefficients& lanes, const BiquadCoefficients* const* voices) noexcept
{
    double b0[4], b1[4], b2[4], a1[4], a2[4];
    for (std::size_t v = 0; v < voicesIn(lanes.b0); ++v)
    {
        b0[v] = voices[v]->b0;
        b1[v] = voices[v]->b1;
        b2[v] = voices[v]->b2;
        a1[v] = voices[v]->a1;
        a2[v] = voices[v]->a2;
    }
    setPerVoice(lanes.b0, b0);
    setPerVoice(lanes.b1, b1);
    setPerVoice(lanes.b2, b2);
    setPerVoice(lanes.a1, a1);
    setPerVoice(lanes.a2, a2);
}
template <typename History>
KOVO_LANES_INLINE void joinBiquadHistories(History& lanes, const StereoBiquadState* const* voices) noexcept
{
    StereoPair x1[4], x2[4], y1[4], y2[4];
    for (std::size_t v = 0; v < voicesIn(lanes.x1); ++v)
    {
        x1[v] = voices[v]->x1;
        x2[v] = voices[v]->x2;
        y1[v] = voices[v]->y1;
        y2[v] = voices[v]->y2;
    }
    setStereoPairs(lanes.x1, x1);
    setStereoPairs(lanes.x2, x2);
    setStereoPairs(lanes.y1, y1);
    setStereoPairs(lanes.y2, y2);
}
template <typename History> KOVO_LANES_INLINE StereoBiquadState biquadHistoryOf(const History& lanes, std::size_t voice)
{
    return {stereoPairOf(lanes.x1, voice), stereoPairOf(lanes.x2, voice), stereoPairOf(lanes.y1, voice),
            stereoPairOf(lanes.y2, voice)};
}
KOVO_LANES_END
} // namespace kovo
