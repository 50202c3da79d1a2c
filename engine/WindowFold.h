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
    double offset = std::fmod(position - start, length);
    if (offset < 0.0)
        offset += length;
    return start + offset;
}
} // namespace kovo
