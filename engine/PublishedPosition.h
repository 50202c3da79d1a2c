#pragma once

#include "realtime/CacheLine.h"

#include <atomic>
#include <cstdint>

namespace kovo
{
struct PositionReading
{
    double positionSeconds = 0.0;
    std::uint64_t sampleTime = 0;
};

// One voice's play position as published for other threads: a sequence-locked pair of 64-bit words.
// Written by the audio thread at the end of each block and by message-thread seeks made while the audio thread is
// kept out (one writer at a time); read from any thread.
class PublishedPosition
{
public:
    void write(double positionSeconds, std::uint64_t sampleTime) noexcept;

    // Retries while a write is in progress; a write is four plain stores.
    PositionReading read() const noexcept;

    // Plain stores: only used while the slot is being handed out or freed.
    void reset() noexcept;

private:
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> positionBits{0};
    std::atomic<std::uint64_t> sampleTime{0};
};
} // namespace kovo
