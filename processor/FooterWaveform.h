#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kFooterWaveformPoints = 2048;
// The footer's "no loop selected" key.
constexpr std::uint64_t kNoFooterLoopKey = ~std::uint64_t{0};

// The footer's picture of one loop: its left channel resampled to a fixed number of points and normalised to
// the peak, and its window as fractions of the buffer.
struct FooterWaveformSnapshot
{
    std::array<float, kFooterWaveformPoints> points{};
    double sampleRate = 48000.0;
    float windowStart = 0.0f;
    float windowEnd = 1.0f;
};

struct FooterWaveformRead
{
    FooterWaveformSnapshot snapshot;
    bool valid = false;
};

// Draws count samples of a buffer the audio thread may be recording into: each sample is read once, as a whole
// value, and consecutive samples are joined linearly. The curve is scaled so its peak is 1 unless it is silent.
void drawFooterWaveformCurve(const double* samples, std::size_t count,
                             std::array<float, kFooterWaveformPoints>& points) noexcept;
