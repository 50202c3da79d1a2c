#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kovo
{
// std::fmod(offset, length) for a window's length (a whole number of frames, 1 to 2^32 - 1), bit for bit, without a
// library call: a call anywhere in a per-sample loop, even one never reached, makes the compiler keep the loop's state
// in memory rather than in registers.
inline double remainderOfWindow(double offset, double length) noexcept
{
    constexpr double kExactQuotients = 4503599627370496.0; // 2^52
    if (!(length > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    const double magnitude = std::abs(offset);
    double r;
    if (magnitude < kExactQuotients)
    {
        // The truncated quotient is right or one too far; its product with the length is a whole number below 2^53,
        // so it and the difference are exact, and one step mends the quotient.
        const auto quotient = static_cast<double>(static_cast<std::int64_t>(offset / length));
        r = offset - quotient * length;
        if (offset >= 0.0)
            r = r < 0.0 ? r + length : r >= length ? r - length : r;
        else
            r = r > 0.0 ? r - length : r <= -length ? r + length : r;
    }
    else if (magnitude <= 1.7976931348623157e308)
    {
        // A whole number m * 2^e: its remainder is (m mod length) * (2^e mod length) mod length, in integers.
        std::uint64_t bits;
        std::memcpy(&bits, &magnitude, sizeof bits);
        const auto exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1075;
        const std::uint64_t mantissa = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
        const auto divisor = static_cast<std::uint64_t>(length);
        std::uint64_t power = 1 % divisor;
        std::uint64_t base = 2 % divisor;
        for (int e = exponent; e > 0; e >>= 1)
        {
            if (e & 1)
                power = power * base % divisor;
            base = base * base % divisor;
        }
        r = static_cast<double>(mantissa % divisor * power % divisor);
    }
    else
        return offset - offset; // NaN, as fmod answers for infinities and NaN
    // fmod's zero keeps the sign of what was divided.
    return r == 0.0 ? std::copysign(0.0, offset) : (offset < 0.0 ? -std::abs(r) : r);
}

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
    offset = remainderOfWindow(offset, length);
    if (offset < 0.0)
        offset += length;
    return start + offset;
}
} // namespace kovo
