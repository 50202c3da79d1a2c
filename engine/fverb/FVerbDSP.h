#pragma once

#include "Dsp.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kovo
{
// The delay lengths in samples that instanceConstants derives from the sample rate.
struct FVerbDelayLengths
{
    std::array<int, 4> diffusersA{};
    std::array<int, 4> diffusersB{};
    int tankDelayA = 0;
    int tankDelayB = 0;
    int secondAllpassA = 0;
    int secondAllpassB = 0;
    int crossBIntoA = 0;
    int crossAIntoB = 0;
    float fadeIncrement = 0.0f;
};

// The fverb plate reverb (version 0.5): per-channel predelay and band-limiting, four input diffusers per
// channel and a figure-eight tank of two modulated branches with damping and decay. Input 1 feeds branch A,
// input 0 feeds branch B. Everything runs in single precision, in about 3 MB of delay rings held inside the
// instance; one sine table is shared by all instances.
//
// compute runs a block in chunks no longer than the shortest delay that feeds back into its own ring, stage by
// stage over the chunk: within a chunk no stage reads what a later sample of the same stage writes, so the values
// are exactly those of sample by sample, while each stage's loop runs without waiting on the others.
//
// Threads: init and the instance operations run while no compute is in progress; compute runs on the
// audio thread and never allocates. The parameter fields are written between compute calls and smoothed
// per sample inside, so block-boundary writes make no zipper noise.
class FVerbDSP final : public dsp
{
public:
    static constexpr int kSineTableSize = 65536;

    float predelayMs = 0.0f;
    float inputAmountPercent = 100.0f;
    float inputLowpassHz = 10000.0f;
    float inputHighpassHz = 100.0f;
    float inputDiffusion1Percent = 75.0f;
    float inputDiffusion2Percent = 62.5f;
    float tailDensityPercent = 70.0f;
    float decayPercent = 50.0f;
    float dampingHz = 5500.0f;
    float modulatorFrequencyHz = 1.0f;
    float modulatorDepthMs = 0.5f;

    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void buildUserInterface(UserInterfaceBuilder* builder) override;
    int getSampleRate() override { return sampleRate; }
    void init(int sampleRate) override;
    void instanceInit(int sampleRate) override;
    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override;
    std::unique_ptr<dsp> clone() override;
    void metadata(MetadataSink* sink) override;
    void compute(double timeStampMicroseconds, int count, const float* const* inputs, float* const* outputs) override;
    void compute(int count, const float* const* inputs, float* const* outputs) override;
    // count samples of silence with the delay rings left as they are: the parameter smoothers, the modulator and the
    // modulated delays' taps move on exactly as compute would move them, so that a compute after it continues as if
    // the silence had been computed, up to what the rings held (a tail that had died away).
    void idle(int count) noexcept;

    const FVerbDelayLengths& getDelayLengths() const noexcept { return lengths; }
    // The longest chunk compute runs stage by stage at this sample rate.
    int getChunkLimit() const noexcept { return chunkLimit; }
    // Tests only: chunks of at most this many samples (1 runs every stage of a sample before the next sample, the
    // order of a sample-by-sample reverb); a new sample rate sets the limit again.
    void setChunkLimitForTesting(int frames) noexcept { chunkLimit = std::clamp(frames, 1, chunkLimit); }

    // The second tank allpass's coefficient for a (smoothed) decay of 0..1.
    static float secondAllpassCoefficient(float decay) noexcept;
    // The predelay in whole samples, limited to what the predelay ring can hold.
    static int predelaySamples(float seconds, float fs) noexcept;

private:
    template <std::size_t Size> struct Ring
    {
        static_assert((Size & (Size - 1)) == 0, "ring sizes are powers of two");
        static constexpr std::size_t kSize = Size;
        std::array<float, Size> data{};
        void write(std::uint32_t counter, float value) noexcept { data[counter & (Size - 1)] = value; }
        float read(std::uint32_t counter, int back) const noexcept
        {
            return data[(counter - static_cast<std::uint32_t>(back)) & (Size - 1)];
        }
        void clear() noexcept { data.fill(0.0f); }
    };

    // Reads a modulated delay by crossfading between two integer taps, never between samples.
    struct SmoothDelay
    {
        int tapA = 0;
        int tapB = 0;
        float fade = 0.0f;
        float step = 0.0f;
        template <std::size_t Size>
        float read(const Ring<Size>& ring, std::uint32_t counter, float delay, float increment) noexcept;
        // The tap and fade step of read, without reading.
        void advance(float delay, float increment) noexcept;
    };

    struct InputBranch
    {
        Ring<131072> predelay;
        Ring<1024> diffuser1;
        Ring<1024> diffuser2;
        Ring<4096> diffuser3;
        Ring<2048> diffuser4;
        float lowpass = 0.0f;
        float highpass = 0.0f;
        void clear() noexcept;
    };

    template <std::size_t SecondAllpassSize, std::size_t DampedSize> struct TankBranch
    {
        Ring<131072> modulated;                // tank input, read through the smooth delay
        Ring<32768> allpassOut;                // modulated allpass output: plain delay and taps
        Ring<SecondAllpassSize> secondAllpass; // the second allpass's own delay
        Ring<32768> secondAllpassOut;          // its output: the cross-feed and taps
        Ring<DampedSize> damped;               // damped signal for taps
        SmoothDelay smoothDelay;
        float modulatedPrevious = 0.0f;
        float damping = 0.0f;
        void clear() noexcept;
    };

    struct Smoothed
    {
        float amount = 0.0f, pLp = 0.0f, pHp = 0.0f, g1 = 0.0f, g2 = 0.0f, density = 0.0f, decay = 0.0f, pDamp = 0.0f,
              predelay = 0.0f, modFrequency = 0.0f, depth = 0.0f;
    };

    static constexpr int kChunkFrames = 64;
    using ChunkValues = std::array<float, kChunkFrames>;
    // The smoothed parameters of each sample of a chunk.
    struct ChunkParameters
    {
        ChunkValues amount, pLp, pHp, g1, g2, density, decay, pDamp, modFrequency, depth;
        std::array<int, kChunkFrames> predelay;
    };

    void computeChunk(int count, const float* in0, const float* in1, float* out0, float* out1, const Smoothed& t,
                      float a) noexcept;
    void smoothOrHoldChunk(int count, const Smoothed& t, float a) noexcept;
    void advanceModulator(int count) noexcept;
    void smoothChunk(int count, const Smoothed& t, float a) noexcept;
    void computeStages(int count, const float* in0, const float* in1, float* out0, float* out1) noexcept;
    void diffuseInput(InputBranch& branch, const float* in, const std::array<int, 4>& diffuserLengths, int count,
                      float* diffused) noexcept;
    template <std::size_t SecondAllpassSize, std::size_t DampedSize, std::size_t CrossSize>
    void runTank(TankBranch<SecondAllpassSize, DampedSize>& tank, const Ring<CrossSize>& cross, int crossLength,
                 const float* diffused, const float* lfo, float baseDelaySeconds, int tankDelay, int secondAllpassDelay,
                 int count) noexcept;

    Smoothed targets() const noexcept;

    int sampleRate = 0;
    float fs = 1.0f;
    float smoothing = 1.0f;
    FVerbDelayLengths lengths;
    std::array<int, 7> tapsLeft{};
    std::array<int, 7> tapsRight{};

    InputBranch inputA;
    InputBranch inputB;
    TankBranch<32768, 16384> tankA;
    TankBranch<16384, 8192> tankB;
    Smoothed smoothed;
    float phase = 0.0f;
    float lfoA = 0.0f;
    float lfoB = 0.0f;
    std::uint32_t counter = 0;
    int chunkLimit = 1;

    // Work space of one chunk.
    ChunkParameters chunk{};
    ChunkValues lfoInA{}, lfoInB{}, diffusedA{}, diffusedB{}, work{};
};
} // namespace kovo
