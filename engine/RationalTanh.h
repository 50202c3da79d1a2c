#pragma once

#include "PairLanes.h"
#include "StereoPair.h"

#include <algorithm>

namespace kovo
{
// tanh through the [11/10] Pade approximant of its continued fraction, x P(x^2) / Q(x^2), with the input clamped
// where the approximant reaches 1. Odd and monotonic like tanh, within 5e-7 of it everywhere (-126 dB), and about
// a tenth of the cost of std::tanh; NaN stays NaN.
namespace rational_tanh
{
// Where the approximant reaches 1: beyond it the output stays at its value there.
constexpr double kClamp = 7.6223398456954081;
constexpr double kP0 = 13749310575.0, kP1 = 1964187225.0, kP2 = 64324260.0, kP3 = 675675.0, kP4 = 2145.0;
constexpr double kQ0 = 13749310575.0, kQ1 = 6547290750.0, kQ2 = 413513100.0, kQ3 = 7567560.0, kQ4 = 45045.0, kQ5 = 66.0;

// Both polynomials by Estrin's scheme, whose short chains keep the saturation off the critical path of a sample.
KOVO_LANES_BEGIN
template <typename T> KOVO_LANES_INLINE T evaluate(T x) noexcept
{
    const T y = x * x;
    const T y2 = y * y;
    const T y4 = y2 * y2;
    const T p = (kP0 + kP1 * y) + y2 * (kP2 + kP3 * y) + y4 * (kP4 + y);
    const T q = (kQ0 + kQ1 * y) + y2 * (kQ2 + kQ3 * y) + y4 * (kQ4 + kQ5 * y);
    return x * p / q;
}
KOVO_LANES_END
} // namespace rational_tanh

inline double rationalTanh(double x) noexcept
{
    // Written so a NaN passes the clamp unchanged.
    x = x < -rational_tanh::kClamp ? -rational_tanh::kClamp : x;
    x = x > rational_tanh::kClamp ? rational_tanh::kClamp : x;
    return rational_tanh::evaluate(x);
}

inline StereoPair rationalTanh(StereoPair x) noexcept
{
    x = clampLanes(x, -rational_tanh::kClamp, rational_tanh::kClamp);
    return rational_tanh::evaluate(x);
}

KOVO_LANES_BEGIN
KOVO_LANES_INLINE PairLanes rationalTanh(PairLanes x) noexcept
{
    return rational_tanh::evaluate(clampEachLane(x, -rational_tanh::kClamp, rational_tanh::kClamp));
}
#if defined(KOVO_HAS_QUAD_LANES)
KOVO_LANES_INLINE QuadLanes rationalTanh(QuadLanes x) noexcept
{
    return rational_tanh::evaluate(clampEachLane(x, -rational_tanh::kClamp, rational_tanh::kClamp));
}
#endif
KOVO_LANES_END
} // namespace kovo
