#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace kovo
{
// A uniform integer in [0, range) from a 32-bit generator by multiply-shift with rejection, so that the
// sequence is the same with every standard library (the standard distributions are not).
template <typename Generator> std::uint32_t boundedDraw(Generator& generator, std::uint32_t range)
{
    if (range == 0)
        return 0;
    const std::uint32_t threshold = (0u - range) % range; // (2^32 - range) mod range
    for (;;)
    {
        const auto product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(generator())) * range;
        if (static_cast<std::uint32_t>(product) >= threshold)
            return static_cast<std::uint32_t>(product >> 32);
    }
}

// The octave-up shimmer beside the reverb: diffusers, two modulated allpasses and a feedback loop in one
// ring, read by two crossfading grains at twice the writing speed. Its lengths are set at a 192 kHz
// reference and scaled to the sample rate. Deterministic after every reset.
//
// Threads: prepare allocates and runs while no block is processed; reset and process run on the audio
// thread (reset also inside the bus's preparation).
class ShimmerStage
{
public:
    static constexpr double kReferenceRate = 192000.0;
    static constexpr std::uint32_t kSeed = 1347176782u;
    static constexpr std::size_t kLengthCount = 10;
    static constexpr std::array<std::int64_t, kLengthCount> kReferenceLengths = {568,  1516,  428,  1108,  2688,
                                                                                 7200, 17812, 3632, 10624, 12652};

    ShimmerStage();

    void prepare(double sampleRate);
    void reset() noexcept;

    // amount 0..2 (clamped; not finite counts as 0). Non-finite input samples count as 0.
    // n samples of silence with the ring left as it is: the oscillators, the grains and the write index move on
    // exactly as process would move them, so that a process after it continues as if the silence had been
    // processed, up to what the ring and the feedback filters held (a tail that had died away).
    void idle(std::uint32_t n) noexcept;
    void process(const double* sendLeft, const double* sendRight, double* outLeft, double* outRight, std::uint32_t n,
                 double amount) noexcept;

    std::size_t getRingSize() const noexcept { return ring.size(); }
    std::int64_t getCrossfadeLength() const noexcept { return crossfade; }
    std::int64_t getGrainOffsetA() const noexcept { return offsetA; }
    std::int64_t getGrainOffsetB() const noexcept { return offsetB; }
    const std::array<std::int64_t, kLengthCount>& getLengths() const noexcept { return lengths; }

private:
    double step(double xl, double xr, double e) noexcept;
    double at(std::uint64_t position) const noexcept { return ring[position & mask]; }
    double& at(std::uint64_t position) noexcept { return ring[position & mask]; }
    double interpolated(std::uint64_t position, double offset) const noexcept;
    void allpassPair(double x, std::uint64_t write, std::uint64_t modulated, std::uint64_t next,
                     double offset) noexcept;
    void startGrain() noexcept;

    std::vector<double> ring;
    std::uint64_t mask = 0;
    double sampleRate = 48000.0;
    double r = 0.25;
    double rInverse = 4.0;
    std::array<std::int64_t, kLengthCount> lengths = kReferenceLengths;
    std::array<std::int64_t, kLengthCount> halves{};
    std::uint64_t writeIndex = 0;
    std::int64_t offsetA = 0;
    std::int64_t offsetB = 0;
    std::int64_t grainCounter = 0;
    std::int64_t grainStep = 8;
    std::int64_t crossfade = 131072;
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
    double feedback = 0.0;
    double lp1 = 0.0, dc = 0.0, lp2 = 0.0;
    std::mt19937 random{kSeed};
};
} // namespace kovo
