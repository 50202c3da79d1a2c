/*
 * Allocates a loop's buffers and converts times in seconds to frame numbers. The conversions all
 * go through framesAt, which rounds and clamps in 64 bits, so the narrower callers can cast its
 * result without wrapping. dumpFramesOf chains them so that each frame found limits the next.
 */
#include "LoopFrames.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

std::optional<LoopBuffers> allocateLoopBuffers(std::uint32_t frames, std::string& failure)
{
    // No exception for a failed allocation leaves here. If the second buffer fails, the first is
    // freed as the scope unwinds.
    try
    {
        LoopBuffers buffers;
        buffers.left.assign(frames, 0.0);
        buffers.right.assign(frames, 0.0);
        return buffers;
    }
    catch (const std::bad_alloc&)
    {
        failure = "buffer-allocation-bad_alloc";
    }
    catch (const std::exception& e)
    {
        failure = std::string("buffer-allocation-exception(") + e.what() + ")";
    }
    catch (...)
    {
        failure = "buffer-allocation-unknown-exception";
    }
    return std::nullopt;
}

std::int64_t framesAt(double seconds, double rate, std::int64_t lo, std::int64_t hi, std::int64_t fallback) noexcept
{
    const double frames = seconds * rate;
    // The negated comparison also catches a NaN rate. A product that overflows to infinity takes
    // the fallback too.
    if (!(rate > 0.0) || !std::isfinite(frames))
        return fallback;
    // Kept inside the range llround can answer; the clamp below does the rest.
    return std::clamp<std::int64_t>(std::llround(std::clamp(frames, -9.0e18, 9.0e18)), lo, hi);
}

std::uint32_t wholeRateHz(double rate) noexcept
{
    if (!(rate >= 1.0))
        return 1;
    return static_cast<std::uint32_t>(std::llround(std::min(rate, 4294967295.0)));
}

std::uint32_t secondsToFrameClamped(double seconds, double rate, std::uint32_t lo, std::uint32_t hi) noexcept
{
    const auto fallback = std::min(lo, hi);
    return static_cast<std::uint32_t>(framesAt(seconds, rate, lo, std::max(lo, hi), fallback));
}

LoopDumpFrames dumpFramesOf(double rangeStartSeconds, double rangeEndSeconds, double windowStartSeconds,
                            double windowEndSeconds, double rate, std::uint32_t frames) noexcept
{
    LoopDumpFrames f;
    // At rate 48000 with 48000 frames, a range from 0.5 s to 0.5 s gives 24000 and 24001; a window
    // from 2 s to 3 s is then pulled in to the same two frames.
    f.recordedStart = secondsToFrameClamped(rangeStartSeconds, rate, 0, frames - 1);
    f.recordedEnd = secondsToFrameClamped(rangeEndSeconds, rate, f.recordedStart + 1, frames);
    f.windowStart = secondsToFrameClamped(windowStartSeconds, rate, f.recordedStart, f.recordedEnd - 1);
    f.windowEnd = secondsToFrameClamped(windowEndSeconds, rate, f.windowStart + 1, f.recordedEnd);
    return f;
}
