#pragma once

#include <cstdint>

namespace kovo
{
struct EngineConfig
{
    double sampleRate = 48000.0;
    std::uint32_t maxVoices = 0;
    std::uint32_t blockSize = 0;
};

// One stereo block for LooperEngine::process. Inputs and outputs may share memory:
// the input is copied before the outputs are cleared.
struct ProcessBlock
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t numSamples = 0;
};
} // namespace kovo
