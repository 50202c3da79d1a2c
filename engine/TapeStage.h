#pragma once

namespace kovo
{
// The saturation stage every sample of a voice passes through. This first form passes audio through
// unchanged; the saturation, DC blocker and bass shelf come with their own code.
class TapeStage
{
public:
    void prepare(double rate) noexcept { sampleRate = rate > 0.0 ? rate : 48000.0; }
    void clearState() noexcept {}
    void process(double&, double&) noexcept {}

private:
    double sampleRate = 48000.0;
};
} // namespace kovo
