#include "PublishedPosition.h"

#include <cstring>

namespace kovo
{
namespace
{
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleOf(std::uint64_t bits)
{
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

void PublishedPosition::write(double positionSeconds, std::uint64_t time) noexcept
{
    sequence.fetch_add(1);
    sampleTime.exchange(time);
    positionBits.exchange(bitsOf(positionSeconds));
    sequence.fetch_add(1);
}

PositionReading PublishedPosition::read() const noexcept
{
    for (;;)
    {
        const auto before = sequence.load();
        if ((before & 1u) != 0)
            continue;
        const auto time = sampleTime.load();
        const auto bits = positionBits.load();
        if (sequence.load() != before)
            continue;
        return {doubleOf(bits), time};
    }
}

void PublishedPosition::reset() noexcept
{
    sequence.store(0);
    positionBits.store(0);
    sampleTime.store(0);
}
} // namespace kovo
