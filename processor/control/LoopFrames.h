#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The two sample buffers of a loop, allocated and zero-filled before the loop is made.
struct LoopBuffers
{
    std::vector<double> left;
    std::vector<double> right;
};

// Both buffers of frames zeros each. When memory runs out the failure text is "buffer-allocation-bad_alloc",
// "buffer-allocation-exception(<message>)" or "buffer-allocation-unknown-exception".
std::optional<LoopBuffers> allocateLoopBuffers(std::uint32_t frames, std::string& failure);

// The frame of a time at a rate, rounded half away from zero and clamped into [lo, hi]; the fallback when the rate
// is not above 0 or the time is not finite.
std::int64_t framesAt(double seconds, double rate, std::int64_t lo, std::int64_t hi, std::int64_t fallback) noexcept;

// A rate as whole hertz, rounded half away from zero, 1 .. 4294967295 (anything below 1, NaN included, gives 1).
std::uint32_t wholeRateHz(double rate) noexcept;

// The frame of a time: rounded half away from zero and clamped into [lo, hi]; the smaller of lo and hi when the
// rate is not above 0 or the time is not finite.
std::uint32_t secondsToFrameClamped(double seconds, double rate, std::uint32_t lo, std::uint32_t hi) noexcept;

// A loop's recorded range and window as frames of its buffer, each inside the one before: the recorded range
// within the buffer, the window within the recorded range, each at least one frame long.
struct LoopDumpFrames
{
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 1;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 1;
};

// From the times the engine reports (the reference range and the window, in seconds) for a buffer of frames > 0.
LoopDumpFrames dumpFramesOf(double rangeStartSeconds, double rangeEndSeconds, double windowStartSeconds,
                            double windowEndSeconds, double rate, std::uint32_t frames) noexcept;
