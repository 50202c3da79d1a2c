#pragma once

#include "Status.h"

#include <cstdint>

namespace kovo
{
// The shared reverb behind every loop. This first form takes the sends and returns silence;
// the reverb and its shimmer stage come with their own code.
class ReverbBus
{
public:
    void prepare(double sampleRate, std::uint32_t blockSize, std::uint32_t voiceCount) noexcept;
    void reset() noexcept;
    void beginBlock(std::uint32_t n) noexcept { blockLength = n; }
    Status addVoiceSend(std::uint32_t voiceIndex, const double* left, const double* right, std::uint32_t n) noexcept;
    Status process(double* outLeft, double* outRight, std::uint32_t n) noexcept;
    Status setVoiceSend(std::uint32_t voiceIndex, double level) noexcept;

private:
    std::uint32_t voiceCount = 0;
    std::uint32_t blockLength = 0;
};
} // namespace kovo
