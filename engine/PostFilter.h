#pragma once

#include "Biquad.h"
#include "SimdLevel.h"
#include "Status.h"

#include <cstdint>

namespace kovo
{
constexpr double kDefaultPostHighpassHz = 10.0;
constexpr double kDefaultPostLowpassHz = 18000.0;
constexpr double kDefaultPostFilterQ = 0.7071067811865476;

// A post-filter frequency: 10..18000 Hz, then at most 0.45 x sampleRate (18000 without a sample rate).
double clampPostFilterFrequency(double hz, double sampleRate) noexcept;
// A post-filter Q: 0.1..10; a value that is not finite gives the default Q.
double clampPostFilterQ(double q) noexcept;

// A fourth-order stereo filter: two identical biquads in series, so it falls off at 24 dB per octave and
// its Q acts twice. Audio thread; the coefficients may be replaced whole from another thread.
class PostFilter
{
public:
    void setCoefficients(const BiquadCoefficients& coefficients) noexcept { c = coefficients; }
    void clear() noexcept;
    StereoPair process(StereoPair x) noexcept { return stages[1].process(c, stages[0].process(c, x)); }
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept
    {
        // Histories and coefficients in locals, so the block runs in registers.
        const BiquadCoefficients k = c;
        StereoBiquadState first = stages[0], second = stages[1];
        for (std::uint32_t i = 0; i < frames; ++i)
            storeStereo(left + i, right + i, second.process(k, first.process(k, loadStereo(left + i, right + i))));
        stages[0] = first;
        stages[1] = second;
    }

    // Two voices' filters over their interleaved block, in place. A voice that does not run its filter passes its
    // lanes through unchanged and keeps its histories as they were.
    static void processPair(PostFilter& first, bool firstRuns, PostFilter& second, bool secondRuns, PairLanes* block,
                            std::uint32_t frames) noexcept;
    bool isSilent() const noexcept { return stages[0].isSilent() && stages[1].isSilent(); }
    // Four voices' the same way, in the lanes of one 512-bit register where the processor has AVX-512, else in two
    // sets of 256-bit lanes side by side (not for the baseline build).
    static void processQuad(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                            std::uint32_t frames) noexcept;

private:
    template <typename Lanes, std::size_t kGroups>
    KOVO_LANES_INLINE static void processLanes(PostFilter* const* filters, const bool* runs, Lanes* block,
                                               std::uint32_t frames) noexcept;
    static void processPairAvx2(PostFilter* const* filters, const bool* runs, PairLanes* block,
                                std::uint32_t frames) noexcept;
    static void processQuadAvx512(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                                  std::uint32_t frames) noexcept;
    static void processQuadAvx2(PostFilter* const* filters, const bool* runs, QuadLanesSlot* block,
                                std::uint32_t frames) noexcept;

    BiquadCoefficients c;
    StereoBiquadState stages[2];
};

// A voice's post high-pass and low-pass. A filter that sits exactly at its default setting is left out,
// so at their defaults the filters leave the signal untouched; moved by any amount, a filter runs.
// process runs on the audio thread; the setters may run on the message thread.
class PostFilters
{
public:
    // Clamps every setting again for the new rate, recomputes coefficients and bypass and clears histories.
    void prepare(double sampleRate) noexcept;
    StereoPair process(StereoPair x) noexcept
    {
        if (!highpassBypassed)
            x = highpass.process(x);
        if (!lowpassBypassed)
            x = lowpass.process(x);
        return x;
    }
    // The same over a block, in place; a filter at its default is not run at all.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept
    {
        if (!highpassBypassed)
            highpass.processBlock(left, right, frames);
        if (!lowpassBypassed)
            lowpass.processBlock(left, right, frames);
    }
    // Two voices' filters over their interleaved block, each with exactly its processBlock results.
    static void processPair(PostFilters& first, PostFilters& second, PairLanes* block, std::uint32_t frames) noexcept
    {
        if (!first.highpassBypassed || !second.highpassBypassed)
            PostFilter::processPair(first.highpass, !first.highpassBypassed, second.highpass, !second.highpassBypassed,
                                    block, frames);
        if (!first.lowpassBypassed || !second.lowpassBypassed)
            PostFilter::processPair(first.lowpass, !first.lowpassBypassed, second.lowpass, !second.lowpassBypassed,
                                    block, frames);
    }
    static void processQuad(PostFilters* const* voices, QuadLanesSlot* block, std::uint32_t frames) noexcept
    {
        PostFilter* filters[4];
        bool runs[4];
        bool any = false;
        for (std::size_t v = 0; v < 4; ++v)
        {
            filters[v] = &voices[v]->highpass;
            any |= runs[v] = !voices[v]->highpassBypassed;
        }
        if (any)
            PostFilter::processQuad(filters, runs, block, frames);
        any = false;
        for (std::size_t v = 0; v < 4; ++v)
        {
            filters[v] = &voices[v]->lowpass;
            any |= runs[v] = !voices[v]->lowpassBypassed;
        }
        if (any)
            PostFilter::processQuad(filters, runs, block, frames);
    }

    // Silence in would give silence out (below kSilenceFloor): every filter that runs has died away.
    bool isAtRest() const noexcept
    {
        return (highpassBypassed || highpass.isSilent()) && (lowpassBypassed || lowpass.isSilent());
    }
    // Silence through filters at rest, left out: the histories of those that run become zero.
    void rest() noexcept
    {
        if (!highpassBypassed)
            highpass.clear();
        if (!lowpassBypassed)
            lowpass.clear();
    }
    // Frequencies refuse a value that is not finite; a Q that is not finite becomes the default Q.
    Status setHighpassHz(double hz) noexcept;
    Status setHighpassQ(double q) noexcept;
    Status setLowpassHz(double hz) noexcept;
    Status setLowpassQ(double q) noexcept;

    double getHighpassHz() const noexcept { return highpassHz; }
    double getHighpassQ() const noexcept { return highpassQ; }
    double getLowpassHz() const noexcept { return lowpassHz; }
    double getLowpassQ() const noexcept { return lowpassQ; }
    bool isHighpassBypassed() const noexcept { return highpassBypassed; }
    bool isLowpassBypassed() const noexcept { return lowpassBypassed; }

private:
    Status setFrequency(double& field, double hz) noexcept;
    Status setQ(double& field, double q) noexcept;
    void updateCoefficients() noexcept;
    void updateBypass() noexcept;

    double sampleRate = 48000.0;
    double highpassHz = kDefaultPostHighpassHz;
    double highpassQ = kDefaultPostFilterQ;
    double lowpassHz = kDefaultPostLowpassHz;
    double lowpassQ = kDefaultPostFilterQ;
    bool highpassBypassed = true;
    bool lowpassBypassed = true;
    PostFilter highpass;
    PostFilter lowpass;
};
} // namespace kovo
