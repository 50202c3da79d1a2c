#pragma once

#include <cstdint>

namespace kovo
{
// Turns one input sample into the frames the tape needs when it moves `ratio` frames per sample: none or
// one below rate 1, up to eight above it, read from a Catmull-Rom curve through the last four inputs.
// Audio thread only.
class WriteResampler
{
public:
    static constexpr std::uint32_t kMaxOutputs = 8;

    void setRatio(double ratio) noexcept;
    void reset() noexcept;
    // Answers how many frames were written to out (0..kMaxOutputs).
    std::uint32_t push(double x, double* out) noexcept;

private:
    double input(std::uint32_t age) const noexcept { return history[(newest + 4 - age) % 4]; }

    double history[4] = {0.0, 0.0, 0.0, 0.0};
    std::uint32_t newest = 3;
    std::uint32_t fill = 0;
    double fraction = 0.0;
    double ratio = 1.0;
    double inverseRatio = 1.0;
};
} // namespace kovo
