#pragma once

#include "Status.h"

#include <cstdint>
#include <vector>

namespace kovo
{
// Decides what each loop hears: its own gains on the live input plus other loops' outputs.
// This first form routes the live input only; the loop-to-loop matrix comes with its own code.
class InputRouter
{
public:
    explicit InputRouter(std::uint32_t voiceCount);

    Status route(std::uint64_t sampleClock, std::uint32_t n, const double* inputLeft, const double* inputRight,
                 double* const* voiceOutLeft, double* const* voiceOutRight, double* const* voiceInLeft,
                 double* const* voiceInRight, const std::uint32_t* activeIndices,
                 std::uint32_t activeCount) noexcept;
    void storeOutputs(double* const* voiceOutLeft, double* const* voiceOutRight, std::uint32_t n) noexcept;
    Status setLiveInputGains(std::uint32_t voiceIndex, double left, double right) noexcept;
    Status setFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex, double left, double right) noexcept;

private:
    std::uint32_t count = 0;
    std::vector<double> liveGains; // left, right per voice
};
} // namespace kovo
