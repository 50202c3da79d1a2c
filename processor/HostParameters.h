#pragma once

#include <array>

// The 47 host parameters, all bound to the active loop. Each becomes a juce::AudioParameterFloat with a linear
// range whose interval is the step.
struct HostParameterSpec
{
    const char* identifier;
    const char* name;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
};

constexpr int kNumHostParameters = 47;
constexpr int kPanParameterIndex = 0;
constexpr int kVolumeParameterIndex = 1;

// In index order, which is the order the processor registers them in.
const std::array<HostParameterSpec, kNumHostParameters>& hostParameterSpecs() noexcept;
