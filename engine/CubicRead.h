#pragma once

#include "PairLanes.h"
#include "StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kovo
{
KOVO_LANES_BEGIN
// The four-point Catmull-Rom cubic between y0 and y1 for a t already in 0..1, on plain values, pairs or lanes: one
// spelling, so every reader of the tape works it out in the same order and gets the same bits.
template <typename Y, typename T> KOVO_LANES_INLINE Y catmullRomCurve(Y ym1, Y y0, Y y1, Y y2, T t) noexcept
{
    return y0 + t * (0.5 * (y1 - ym1) +
                     t * (ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2 + t * (0.5 * (y2 - ym1) + 1.5 * (y0 - y1))));
}
KOVO_LANES_END

// The cubic with t clamped to 0..1.
KOVO_LANES_INLINE double catmullRom(double ym1, double y0, double y1, double y2, double t) noexcept
{
    return catmullRomCurve(ym1, y0, y1, y2, std::clamp(t, 0.0, 1.0));
}

// The same cubic on both lanes of a pair; t is clamped to 0..1.
KOVO_LANES_INLINE StereoPair catmullRom(StereoPair ym1, StereoPair y0, StereoPair y1, StereoPair y2, double t) noexcept
{
    return catmullRomCurve(ym1, y0, y1, y2, std::clamp(t, 0.0, 1.0));
}

// A head playing a stretch of tape: frames samples from position, moving rate frames per sample, into outLeft and
// outRight.
struct TapeRun
{
    const double* left;
    const double* right;
    std::uint32_t capacity;
    double position;
    double rate;
    double* outLeft;
    double* outRight;
    std::uint32_t frames;
};

// Asks the memory for the lines both channels of a tape will be read from in the block after this one, while a head
// at position moves frames samples per block at rate: a loop's tape is far larger than the caches and a block reads
// only a few of its lines, too few for the hardware to notice a stream. Fetched during this block, they are there
// when the next one needs them (this block's came in during the last one). A hint only; nothing is read.
inline void prefetchTapeSpan(const double* left, const double* right, std::uint32_t capacity, double position,
                             double rate, std::uint32_t frames) noexcept
{
    constexpr std::uint32_t kFramesPerLine = 8;
    constexpr double kMaxFrames = 256.0;
    if (left == nullptr || right == nullptr || capacity == 0)
        return;
    const double span = std::min(kMaxFrames, std::abs(rate) * frames + 4.0);
    const double from = std::max(rate >= 0.0 ? position + span - 4.0 : position - 2.0 * span, 0.0);
    const double to =
        std::min(rate >= 0.0 ? position + 2.0 * span : position - span + 4.0, static_cast<double>(capacity - 1));
    if (!(from <= to))
        return;
    for (auto frame = static_cast<std::uint32_t>(from); frame <= static_cast<std::uint32_t>(to);
         frame += kFramesPerLine)
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(left + frame, 1);
        __builtin_prefetch(right + frame, 1);
#endif
    }
}

// How far ahead of a head running through its block the lines it will read are asked for: far enough that they come
// from the outer caches before the head gets there, near enough that they are still in the nearest one then.
constexpr double kPrefetchAheadSamples = 32.0;

// Asks for the line of both channels that a head at position moving rate frames per sample reads
// kPrefetchAheadSamples later, into the nearest cache; nothing where that lies off the tape. A hint only.
KOVO_LANES_INLINE void prefetchTapeLineAhead(const double* left, const double* right, std::uint32_t capacity,
                                             double position, double rate) noexcept
{
    const double ahead = position + kPrefetchAheadSamples * rate;
    if (!(ahead >= 0.0 && ahead < static_cast<double>(capacity)))
        return;
    const auto frame = static_cast<std::uint32_t>(ahead);
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(left + frame, 0, 3);
    __builtin_prefetch(right + frame, 0, 3);
#endif
}

// Cubic read at a fractional frame position. The four taps are taken modulo the capacity, so a read runs
// across the buffer's end and past any loop window; a missing buffer or capacity 0 reads 0.
inline double readCubicWrapped(const double* buffer, std::uint32_t capacity, double position) noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0.0;
    const double base = std::floor(position);
    const auto i = static_cast<std::int64_t>(base);
    const double t = position - base;
    const auto cap = static_cast<std::int64_t>(capacity);
    if (i >= 1 && i + 2 < cap)
        return catmullRom(buffer[i - 1], buffer[i], buffer[i + 1], buffer[i + 2], t);
    auto tap = [&](std::int64_t frame)
    {
        auto wrapped = frame % cap;
        if (wrapped < 0)
            wrapped += cap;
        return buffer[wrapped];
    };
    return catmullRom(tap(i - 1), tap(i), tap(i + 1), tap(i + 2), t);
}

// readCubicWrapped of both channels of a tape at one position, the frame index and fraction found once.
KOVO_LANES_INLINE StereoPair readCubicWrapped(const double* left, const double* right, std::uint32_t capacity,
                                              double position) noexcept
{
    if (left == nullptr || right == nullptr || capacity == 0)
        return stereo(0.0);
    const double base = std::floor(position);
    const auto i = static_cast<std::int64_t>(base);
    const double t = position - base;
    const auto cap = static_cast<std::int64_t>(capacity);
    std::int64_t taps[4] = {i - 1, i, i + 1, i + 2};
    if (!(i >= 1 && i + 2 < cap))
        for (auto& frame : taps)
        {
            frame %= cap;
            if (frame < 0)
                frame += cap;
        }
    return catmullRom(loadStereo(left + taps[0], right + taps[0]), loadStereo(left + taps[1], right + taps[1]),
                      loadStereo(left + taps[2], right + taps[2]), loadStereo(left + taps[3], right + taps[3]), t);
}

KOVO_LANES_BEGIN
// readCubicWrapped at two positions, in the lanes of one register (half the arithmetic of two reads): lanes left at
// first, left at second, right at first, right at second. Exactly readCubicWrapped's values.
KOVO_LANES_INLINE PairLanes readCubicTwice(const double* left, const double* right, std::uint32_t capacity,
                                           double first, double second) noexcept
{
    const double firstBase = std::floor(first);
    const double secondBase = std::floor(second);
    const auto i = static_cast<std::int64_t>(firstBase);
    const auto k = static_cast<std::int64_t>(secondBase);
    const auto cap = static_cast<std::int64_t>(capacity);
    if (left == nullptr || right == nullptr || !(i >= 1 && i + 2 < cap && k >= 1 && k + 2 < cap))
    {
        const StereoPair a = readCubicWrapped(left, right, capacity, first);
        const StereoPair b = readCubicWrapped(left, right, capacity, second);
        return PairLanes{leftOf(a), leftOf(b), rightOf(a), rightOf(b)};
    }
    const double firstT = std::clamp(first - firstBase, 0.0, 1.0);
    const double secondT = std::clamp(second - secondBase, 0.0, 1.0);
    const PairLanes t{firstT, secondT, firstT, secondT};
    const auto tap = [&](std::int64_t offset) {
        return PairLanes{left[i + offset], left[k + offset], right[i + offset], right[k + offset]};
    };
    return catmullRomCurve(tap(-1), tap(0), tap(1), tap(2), t);
}

// The four taps of one channel at four positions, a position to a lane: the taps before, at, after and two after
// each position. Each position's taps come in two pairs of frames, and the pairs of the first and third position
// share a register with those of the second and fourth, so one interleave per tap turns them into columns.
struct CubicTaps
{
    PairLanes before, at, after, afterNext;
};
KOVO_LANES_INLINE PairLanes twoFramePairs(const double* channel, std::int64_t low, std::int64_t high) noexcept
{
    using FramePair = double __attribute__((vector_size(16)));
    FramePair first, second;
    std::memcpy(&first, channel + low, sizeof first);
    std::memcpy(&second, channel + high, sizeof second);
    return __builtin_shufflevector(first, second, 0, 1, 2, 3);
}
KOVO_LANES_INLINE CubicTaps tapsAtFour(const double* channel, std::int64_t a, std::int64_t b, std::int64_t c,
                                       std::int64_t d) noexcept
{
    const PairLanes earlyAC = twoFramePairs(channel, a - 1, c - 1), earlyBD = twoFramePairs(channel, b - 1, d - 1);
    const PairLanes lateAC = twoFramePairs(channel, a + 1, c + 1), lateBD = twoFramePairs(channel, b + 1, d + 1);
    return {KOVO_SHUFFLE2(earlyAC, earlyBD, PairMask, 0, 4, 2, 6),
            KOVO_SHUFFLE2(earlyAC, earlyBD, PairMask, 1, 5, 3, 7), KOVO_SHUFFLE2(lateAC, lateBD, PairMask, 0, 4, 2, 6),
            KOVO_SHUFFLE2(lateAC, lateBD, PairMask, 1, 5, 3, 7)};
}

// readCubicWrapped at four positions in order (rising or falling, as a head's sums of one rate are), both channels,
// a position to a lane: exactly readCubicWrapped's values. Answers false, and reads nothing, where a tap would lie
// past either end of the tape.
KOVO_LANES_INLINE bool readCubicFour(const double* left, const double* right, std::uint32_t capacity,
                                     const double* positions, PairLanes& outLeft, PairLanes& outRight) noexcept
{
    const double baseA = std::floor(positions[0]), baseB = std::floor(positions[1]);
    const double baseC = std::floor(positions[2]), baseD = std::floor(positions[3]);
    const auto a = static_cast<std::int64_t>(baseA), b = static_cast<std::int64_t>(baseB);
    const auto c = static_cast<std::int64_t>(baseC), d = static_cast<std::int64_t>(baseD);
    // Every tap lies inside when frame - 1 lies in [0, capacity - 3): with the positions in order, the outer two
    // decide it, one unsigned comparison each.
    const auto cap = static_cast<std::int64_t>(capacity);
    const auto limit = static_cast<std::uint64_t>(cap - 3);
    const auto inside = [limit](std::int64_t frame) { return static_cast<std::uint64_t>(frame - 1) < limit; };
    if (!(cap > 3 && (inside(a) & inside(d))))
        return false;
    // Inside the tape a position is at least 1 and its fraction exact, in [0, 1): the clamp readCubicWrapped applies
    // leaves it as it is.
    const PairLanes t{positions[0] - baseA, positions[1] - baseB, positions[2] - baseC, positions[3] - baseD};
    const auto curve = [&t](const CubicTaps& y) { return catmullRomCurve(y.before, y.at, y.after, y.afterNext, t); };
    outLeft = curve(tapsAtFour(left, a, b, c, d));
    outRight = curve(tapsAtFour(right, a, b, c, d));
    return true;
}
KOVO_LANES_END
} // namespace kovo
