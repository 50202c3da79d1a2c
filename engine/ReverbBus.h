#pragma once

#include "LinearRamp.h"
#include "ShimmerStage.h"
#include "Status.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kovo
{
class FVerbDSP;

enum class ReverbParameter : std::uint8_t
{
    Predelay = 0,  // ms, 0..300
    InputAmount,   // %, 0..100
    InputLowpass,  // Hz, 1..20000
    InputHighpass, // Hz, 1..1000
    Damping,       // Hz, 10..20000
    ModFrequency,  // Hz, 0.01..4
    ModDepth,      // ms, 0..10
    Shimmer,       // %, 0..200
};

// The shared reverb behind every loop. Each block the loops add their sends; the bus runs the fverb
// reverb and, with a shimmer amount above zero, the shimmer stage beside it on the same send, and adds
// both returns into the engine output. The return fades in over 50 ms when a playing loop sends, holds
// while any playing loop sends and for one second after, fades out over 50 ms and then sleeps: neither
// the reverb nor the shimmer is computed until a playing loop sends again. A stopped loop's send never
// keeps the bus awake. While it runs, the bus also rests the reverb and the shimmer once their input and their
// return have stayed below -120 dB for a second (longer than any path through them): they then only move their
// modulators, grains and smoothers on, as silence would, and compute again from the first block whose input
// reaches the floor, sounding as if they had computed all along, up to the tail below the floor they held.
//
// Threads: prepare allocates and runs with the audio thread kept out (reset with it). beginBlock,
// addVoiceSend and process run on the audio thread. The setters run on any thread without a lock: each
// stores its value in an atomic that the next block picks up. The state queries are for the audio thread
// or for callers while no block runs.
class ReverbBus
{
public:
    static constexpr std::size_t kParameterCount = 8;
    static constexpr double kWetFadeSeconds = 0.05;
    static constexpr double kParameterRampSeconds = 0.1;
    static constexpr double kFixedDecayPercent = 82.0;
    static constexpr double kFixedTailDensityPercent = 80.0;
    static constexpr double kFixedInputDiffusion1Percent = 70.0;
    static constexpr double kFixedInputDiffusion2Percent = 75.0;
    static constexpr double kRestFloor = 1e-6; // -120 dB
    static constexpr double kRestHoldSeconds = 1.0;

    ReverbBus();
    ~ReverbBus();
    ReverbBus(const ReverbBus&) = delete;
    ReverbBus& operator=(const ReverbBus&) = delete;

    void prepare(double sampleRate, std::uint32_t blockSize, std::uint32_t voiceCount);
    void reset() noexcept;

    void beginBlock(std::uint32_t n) noexcept;
    // playing: whether the voice's loop plays. Its send is mixed in either way, but only a playing loop with
    // a send above zero keeps the bus awake.
    Status addVoiceSend(std::uint32_t voiceIndex, const double* left, const double* right, std::uint32_t n,
                        bool playing) noexcept;
    // Blocks longer than the prepared block size are refused with invalid_argument (nothing is resized here).
    Status process(double* outLeft, double* outRight, std::uint32_t n) noexcept;

    // Whether a block in which no playing loop sends leaves the bus exactly as it is: asleep, its return faded out,
    // no parameter request waiting and every parameter at its target. rest stands for such a block.
    bool restsWithoutSend() const noexcept;
    void rest(std::uint32_t n) noexcept { silentSamples += n; }

    // level clamped to [0, 1]; NaN is refused so it can never reach the reverb's state.
    Status setVoiceSend(std::uint32_t voiceIndex, double level) noexcept;
    // The value is clamped into the parameter's range and glides over its ramp; NaN is refused.
    Status setParameter(ReverbParameter parameter, double value) noexcept;
    // The ramp length of a parameter; 0 makes the next change a jump. NaN or negative seconds are refused.
    Status setParameterSlewSeconds(ReverbParameter parameter, double seconds) noexcept;

    double getVoiceSend(std::uint32_t voiceIndex) const noexcept;
    double getParameterTarget(ReverbParameter parameter) const noexcept;
    double getParameterValue(ReverbParameter parameter) const noexcept;
    bool isActive() const noexcept { return active; }
    bool wasSentThisBlock(std::uint32_t voiceIndex) const noexcept;
    double getWetGain() const noexcept { return wet.current; }
    std::uint64_t getSilentSamples() const noexcept { return silentSamples; }
    std::uint64_t getTailSamples() const noexcept { return tailSamples; }
    std::uint32_t getWetFadeLength() const noexcept { return wet.length; }
    std::uint64_t getReverbBlocksRun() const noexcept { return reverbBlocksRun; }
    std::uint64_t getShimmerBlocksRun() const noexcept { return shimmerBlocksRun; }
    bool isResting() const noexcept { return resting; }
    std::uint64_t getRestingBlocks() const noexcept { return restingBlocks; }
    // Tests only: whether the reverb may rest on silence (it may by default).
    void setRestingAllowedForTesting(bool allowed) noexcept { restingAllowed = allowed; }
    const ShimmerStage& getShimmerStage() const noexcept { return shimmer; }

private:
    struct ParameterRequest
    {
        std::atomic<double> value{0.0};
        std::atomic<double> slewSeconds{0.0};
    };

    void applyRequests() noexcept;
    void advanceParameters(std::uint32_t n) noexcept;
    void writeParametersToReverb() noexcept;
    void setWetTarget(double value) noexcept;
    void runReverb(std::uint32_t n) noexcept;
    bool inputBelowRestFloor(std::uint32_t n) const noexcept;
    bool returnBelowRestFloor(std::uint32_t n) const noexcept;
    bool isVoice(std::uint32_t index) const noexcept { return index < voiceCount; }

    std::unique_ptr<FVerbDSP> fverb;
    std::vector<float> floatSendLeft, floatSendRight, floatReturnLeft, floatReturnRight;
    ShimmerStage shimmer;
    std::uint32_t voiceCount = 0;
    std::uint32_t capacity = 0;
    std::uint32_t blockLength = 0;
    double sampleRate = 48000.0;
    std::vector<std::atomic<double>> sendLevels;
    std::vector<std::uint64_t> sentThisBlock;
    std::vector<double> sendLeft, sendRight, reverbLeft, reverbRight, shimmerLeft, shimmerRight;
    // How many leading frames of both send rows hold zeros: a block without a send need not clear them again.
    std::uint32_t zeroedSendFrames = 0;
    bool anySend = false;
    bool active = false;
    std::uint64_t silentSamples = 0;
    std::uint64_t tailSamples = 48000;
    LinearRamp wet;
    std::array<LinearRamp, kParameterCount> parameters{};
    std::array<ParameterRequest, kParameterCount> requests{};
    std::atomic<std::uint32_t> pendingRequests{0};
    double shimmerAmount = 0.0;
    std::uint64_t reverbBlocksRun = 0;
    std::uint64_t shimmerBlocksRun = 0;
    bool restingAllowed = true;
    bool resting = false;
    std::uint64_t quietSamples = 0;
    std::uint64_t restHoldSamples = 48000;
    std::uint64_t restingBlocks = 0;
};
} // namespace kovo
