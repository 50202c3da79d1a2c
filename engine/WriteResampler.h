#pragma once

#include "CubicRead.h"
#include "StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kovo
{
// Turns one input sample into the frames the tape needs when it moves `ratio` frames per sample: none or
// one below rate 1, up to eight above it, read from a Catmull-Rom curve through the last four inputs.
// Sample is a double or a StereoPair (both channels at once, sharing one clock). Audio thread only.
template <typename Sample> class BasicWriteResampler
{
public:
    static constexpr std::uint32_t kMaxOutputs = 8;

    void setRatio(double value) noexcept
    {
        ratio = value;
        inverseRatio = value > kStillRatio ? 1.0 / value : 0.0;
    }

    void reset() noexcept { *this = BasicWriteResampler{}; }

    // Answers how many frames were written to out (0..kMaxOutputs).
    std::uint32_t push(Sample x, Sample* out) noexcept
    {
        newest = (newest + 1) % 4;
        history[newest] = x;
        fill = std::min<std::uint32_t>(4, fill + 1);
        if (ratio <= kStillRatio)
        {
            out[0] = x;
            return 1;
        }
        const double d = fraction + ratio;
        auto k = static_cast<std::uint32_t>(std::floor(d));
        if (ratio > 1.0)
        {
            if (k == 0)
            {
                fraction = d;
                return 0;
            }
            k = std::min(k, kMaxOutputs);
            // The curve runs between the second and third newest inputs.
            for (std::uint32_t j = 0; j < k; ++j)
                out[j] = fill < 4
                             ? x
                             : catmullRom(input(3), input(2), input(1), input(0), (1.0 - fraction + j) * inverseRatio);
            fraction = d - k;
            return k;
        }
        if (d < 1.0)
        {
            fraction = d;
            return 0;
        }
        Sample value = x;
        if (fill >= 4)
        {
            const double c = (1.0 - fraction) * inverseRatio;
            if (c > kEdgeFraction && 1.0 - c > kEdgeFraction)
                value = catmullRom(input(3), input(2), input(1), input(0), c);
        }
        out[0] = value;
        fraction = d - k;
        return 1;
    }

    // What a run of pushes at one ratio in (0, 1] carries from sample to sample, held in registers rather than in
    // the ring: the last four inputs, newest first.
    struct Run
    {
        Sample newest, second, third, oldest;
        std::uint32_t fill;
        double fraction;
        double ratio;
        double inverseRatio;
    };

    // Whether the ratio lets push go as a run: at most one frame out of every input.
    bool isSlowRatio() const noexcept { return ratio > kStillRatio && ratio <= 1.0; }
    Run beginRun() const noexcept
    {
        return {input(0), input(1), input(2), input(3), fill, fraction, ratio, inverseRatio};
    }
    void endRun(const Run& run) noexcept
    {
        newest = 3;
        history[3] = run.newest;
        history[2] = run.second;
        history[1] = run.third;
        history[0] = run.oldest;
        fill = run.fill;
        fraction = run.fraction;
    }
    // push at a slow ratio, on a run's state: answers whether a frame came out, and puts it in out.
    static bool pushSlow(Run& run, Sample x, Sample& out) noexcept
    {
        run.oldest = run.third;
        run.third = run.second;
        run.second = run.newest;
        run.newest = x;
        run.fill = std::min<std::uint32_t>(4, run.fill + 1);
        const double d = run.fraction + run.ratio;
        if (d < 1.0)
        {
            run.fraction = d;
            return false;
        }
        out = x;
        if (run.fill >= 4)
        {
            const double c = (1.0 - run.fraction) * run.inverseRatio;
            if (c > kEdgeFraction && 1.0 - c > kEdgeFraction)
                out = catmullRom(run.oldest, run.third, run.second, run.newest, c);
        }
        // d lies below 2, so one frame is due.
        run.fraction = d - 1.0;
        return true;
    }

private:
    static constexpr double kStillRatio = 1e-12;
    static constexpr double kEdgeFraction = 1e-9;

    Sample input(std::uint32_t age) const noexcept { return history[(newest + 4 - age) % 4]; }

    Sample history[4] = {};
    std::uint32_t newest = 3;
    std::uint32_t fill = 0;
    double fraction = 0.0;
    double ratio = 1.0;
    double inverseRatio = 1.0;
};

using WriteResampler = BasicWriteResampler<double>;
using StereoWriteResampler = BasicWriteResampler<StereoPair>;
} // namespace kovo
