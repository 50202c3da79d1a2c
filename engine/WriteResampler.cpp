/*
 * Converts one input per push into the frames due at the current ratio. A running fraction gathers
 * the ratio, and its whole part says how many frames to read from the curve through the last four
 * inputs.
 */
#include "WriteResampler.h"

#include "CubicRead.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kStillRatio = 1e-12;
constexpr double kEdgeFraction = 1e-9;
} // namespace

void WriteResampler::setRatio(double value) noexcept
{
    ratio = value;
    inverseRatio = value > kStillRatio ? 1.0 / value : 0.0;
}

void WriteResampler::reset() noexcept
{
    *this = WriteResampler{};
}

std::uint32_t WriteResampler::push(double x, double* out) noexcept
{
    newest = (newest + 1) % 4;
    history[newest] = x;
    fill = std::min<std::uint32_t>(4, fill + 1);
    if (ratio <= kStillRatio)
    {
        out[0] = x;
        return 1;
    }
    // At ratio 0.5 from fraction 0, the first push reaches 0.5 and gives nothing; the second
    // reaches 1.0, gives one frame and leaves 0.
    const double d = fraction + ratio;
    auto k = static_cast<std::uint32_t>(std::floor(d));
    if (ratio > 1.0)
    {
        if (k == 0)
        {
            fraction = d;
            return 0;
        }
        k = std::min(k, kMaxOutputs);
        // The curve runs between the second and third newest inputs.
        for (std::uint32_t j = 0; j < k; ++j)
            out[j] =
                fill < 4 ? x : catmullRom(input(3), input(2), input(1), input(0), (1.0 - fraction + j) * inverseRatio);
        fraction = d - k;
        return k;
    }
    if (d < 1.0)
    {
        fraction = d;
        return 0;
    }
    double value = x;
    if (fill >= 4)
    {
        const double c = (1.0 - fraction) * inverseRatio;
        // At ratio 1 and fraction 0, c is 1, so the input passes through unchanged.
        if (c > kEdgeFraction && 1.0 - c > kEdgeFraction)
            value = catmullRom(input(3), input(2), input(1), input(0), c);
    }
    out[0] = value;
    fraction = d - k;
    return 1;
}
} // namespace kovo
