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
    // One writer at a time (the audio thread, or a caller that keeps it out): plain stores, no locked instruction.
    // The release stores keep the odd count before the values and the values before the even count.
    const auto start = sequence.load(std::memory_order_relaxed);
    sequence.store(start + 1, std::memory_order_relaxed);
    sampleTime.store(time, std::memory_order_release);
    positionBits.store(bitsOf(positionSeconds), std::memory_order_release);
    sequence.store(start + 2, std::memory_order_release);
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
