#pragma once

#include <cmath>
#include <cstdint>

namespace kovo
{
// A frame position folded into the window [start, end); start when the window is empty.
inline double foldIntoWindow(double position, std::uint32_t start, std::uint32_t end) noexcept
{
    if (end <= start)
        return start;
    const double length = static_cast<double>(end - start);
    double offset = position - start;
    // Positions at most one window away, the per-sample case, skip the division. Both shortcuts give exactly what
    // fmod gives: within one length of the window the subtraction is exact.
    if (offset >= 0.0 && offset < length)
        return start + offset;
    if (offset >= length && offset < 2.0 * length)
        return start + (offset - length);
    if (offset < 0.0 && offset > -length)
        return start + (offset + length);
    offset = std::fmod(offset, length);
    if (offset < 0.0)
        offset += length;
    return start + offset;
}
} // namespace kovo
