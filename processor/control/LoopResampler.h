#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Converts a loop's samples to another sample rate with a windowed-sinc kernel, so a loop keeps its pitch and its
// length in seconds when the engine's rate changes. Downsampling removes the band above the new Nyquist frequency
// first. Plain computation on the calling thread; sized for whole loops, not for the audio thread.
class LoopResampler
{
public:
    // Rates in whole hertz, above 0.
    LoopResampler(std::uint32_t fromRate, std::uint32_t toRate);

    double getRatio() const noexcept { return ratio; }
    // The frames a loop of inputFrames becomes: rounded half away from zero, at least 1 for a non-empty input.
    std::size_t outputLength(std::size_t inputFrames) const noexcept;
    // The frame an input frame number lands on, rounded half away from zero.
    std::size_t mapFrame(std::size_t inputFrame) const noexcept;

    // Reads inputFrames samples, every stride-th value from input, and writes outputFrames samples. Samples
    // outside the input count as silence; stretches of silence cost next to nothing.
    void process(const float* input, std::size_t inputFrames, std::size_t stride, double* output,
                 std::size_t outputFrames) const;

private:
    double ratio;
    // Output frame j reads the input around j * inputStep / phases: the kernel is tabulated once per phase.
    std::uint64_t phases = 1;
    std::uint64_t inputStep = 1;
    // False when the two rates share no grid of at most a few thousand phases: positions are then rounded to one.
    bool exactGrid = true;
    std::size_t taps = 0;
    // phases rows of taps weights; row p holds the kernel for inputs before and after a position p / phases past
    // a whole input frame.
    std::vector<double> rows;
};
