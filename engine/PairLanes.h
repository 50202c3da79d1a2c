#pragma once

#include "StereoPair.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Two voices' stereo pairs side by side, so two voices run through one chain in the four lanes of a 256-bit register
// (or of two 128-bit ones where the processor has no wider ones). Every operation acts on each lane on its own with
// the IEEE arithmetic of the StereoPair code, so each voice gets exactly the bits it would get alone.
//
// With GCC and Clang only their vector extensions are used, so one source builds for every instruction set: the hot
// loops are built for AVX2 and for the baseline, and run with the one the processor offers (SimdLevel.h). Other
// compilers get the same lanes as a plain structure.
#if defined(__GNUC__) || defined(__clang__)
// Inlined into each build of a loop, so every step of it runs with that loop's instruction set.
#define KOVO_LANES_INLINE inline __attribute__((always_inline))
// Around code that passes lanes by value. Without AVX the compiler warns that such a function's calling convention
// differs from an AVX build's; these functions are always inlined, so no call ever crosses between the two.
#define KOVO_LANES_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpsabi\"")
#define KOVO_LANES_END _Pragma("GCC diagnostic pop")
#else
#define KOVO_LANES_INLINE inline
#define KOVO_LANES_BEGIN
#define KOVO_LANES_END
#endif

KOVO_LANES_BEGIN
namespace kovo
{
#if defined(__GNUC__) || defined(__clang__)
// Lanes: first voice left, first voice right, second voice left, second voice right. Aligned to their whole size
// in every build: without AVX the compiler would align them to 16 bytes only, and the AVX2 build would then read
// lanes stored by the other at addresses it does not expect.
using PairLanes = double __attribute__((vector_size(32), aligned(32)));
using PairMask = std::int64_t __attribute__((vector_size(32), aligned(32)));

// The lanes of x picked by the indexes: GCC and Clang spell the same shuffle differently.
#if defined(__clang__)
#define KOVO_SHUFFLE(x, Mask, ...) __builtin_shufflevector(x, x, __VA_ARGS__)
#define KOVO_SHUFFLE2(x, y, Mask, ...) __builtin_shufflevector(x, y, __VA_ARGS__)
#else
#define KOVO_SHUFFLE(x, Mask, ...) __builtin_shuffle(x, Mask{__VA_ARGS__})
#define KOVO_SHUFFLE2(x, y, Mask, ...) __builtin_shuffle(x, y, Mask{__VA_ARGS__})
#endif

// Lanes of either width: each lane of ifSet where the mask is set, else of otherwise.
template <typename Mask, typename Lanes>
KOVO_LANES_INLINE Lanes select(Mask mask, Lanes ifSet, Lanes otherwise) noexcept
{
    return mask ? ifSet : otherwise;
}
// |x| by clearing the sign bit, as the scalar fabs does.
template <typename Lanes> KOVO_LANES_INLINE Lanes absLanes(Lanes x) noexcept
{
    using Mask = decltype(x > x);
    constexpr std::int64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFll;
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) & (Mask{} + kMagnitudeBits));
}
// Each voice's left lane in both of its lanes, and its right lane likewise.
KOVO_LANES_INLINE PairLanes leftLanes(PairLanes x) noexcept
{
    return KOVO_SHUFFLE(x, PairMask, 0, 0, 2, 2);
}
KOVO_LANES_INLINE PairLanes rightLanes(PairLanes x) noexcept
{
    return KOVO_SHUFFLE(x, PairMask, 1, 1, 3, 3);
}

#if defined(__x86_64__)
#define KOVO_HAS_QUAD_LANES 1
// Four voices' stereo pairs in the eight lanes of a 512-bit register, for the AVX-512 build of a loop only: without
// AVX-512 the compiler splits such lanes badly. Voice v's left lane is 2v, its right lane 2v + 1.
using QuadLanes = double __attribute__((vector_size(64), aligned(64)));
using QuadMask = std::int64_t __attribute__((vector_size(64), aligned(64)));

KOVO_LANES_INLINE QuadLanes leftLanes(QuadLanes x) noexcept
{
    return KOVO_SHUFFLE(x, QuadMask, 0, 0, 2, 2, 4, 4, 6, 6);
}
KOVO_LANES_INLINE QuadLanes rightLanes(QuadLanes x) noexcept
{
    return KOVO_SHUFFLE(x, QuadMask, 1, 1, 3, 3, 5, 5, 7, 7);
}
#endif
#else
struct PairMask
{
    bool lanes[4] = {false, false, false, false};
};

struct PairLanes
{
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    double operator[](int i) const noexcept { return lanes[i]; }
    double& operator[](int i) noexcept { return lanes[i]; }
};

template <typename Op> inline PairLanes eachLane(PairLanes a, PairLanes b, Op op) noexcept
{
    return {{op(a[0], b[0]), op(a[1], b[1]), op(a[2], b[2]), op(a[3], b[3])}};
}
inline PairLanes operator+(PairLanes a, PairLanes b) noexcept
{
    return eachLane(a, b, [](double x, double y) { return x + y; });
}
inline PairLanes operator-(PairLanes a, PairLanes b) noexcept
{
    return eachLane(a, b, [](double x, double y) { return x - y; });
}
inline PairLanes operator*(PairLanes a, PairLanes b) noexcept
{
    return eachLane(a, b, [](double x, double y) { return x * y; });
}
inline PairLanes operator/(PairLanes a, PairLanes b) noexcept
{
    return eachLane(a, b, [](double x, double y) { return x / y; });
}
inline PairLanes broadcast(double x) noexcept
{
    return {{x, x, x, x}};
}
inline PairLanes operator+(PairLanes a, double b) noexcept
{
    return a + broadcast(b);
}
inline PairLanes operator+(double a, PairLanes b) noexcept
{
    return broadcast(a) + b;
}
inline PairLanes operator-(double a, PairLanes b) noexcept
{
    return broadcast(a) - b;
}
inline PairLanes operator*(double a, PairLanes b) noexcept
{
    return broadcast(a) * b;
}
inline PairLanes operator*(PairLanes a, double b) noexcept
{
    return a * broadcast(b);
}
inline PairMask operator>(PairLanes a, PairLanes b) noexcept
{
    return {{a[0] > b[0], a[1] > b[1], a[2] > b[2], a[3] > b[3]}};
}
inline PairLanes select(PairMask mask, PairLanes ifSet, PairLanes otherwise) noexcept
{
    for (int i = 0; i < 4; ++i)
        ifSet[i] = mask.lanes[i] ? ifSet[i] : otherwise[i];
    return ifSet;
}
inline PairLanes absLanes(PairLanes x) noexcept
{
    for (int i = 0; i < 4; ++i)
        x[i] = std::fabs(x[i]);
    return x;
}
inline PairLanes leftLanes(PairLanes x) noexcept
{
    return {{x[0], x[0], x[2], x[2]}};
}
inline PairLanes rightLanes(PairLanes x) noexcept
{
    return {{x[1], x[1], x[3], x[3]}};
}
#endif

// One set of lanes as an element of a container (which would drop the alignment of a bare vector type).
struct alignas(32) PairLanesSlot
{
    PairLanes lanes;
};

#if defined(KOVO_HAS_QUAD_LANES)
struct alignas(64) QuadLanesSlot
{
    QuadLanes lanes;
};
#else
struct alignas(64) QuadLanesSlot
{
    double lanes[8];
};
#endif

// The same few steps for lanes of either width, so one loop body serves two voices or four: how many voices the
// lanes hold, one value per voice in both of its lanes, stereo pairs joined, and one voice's pair or value again.
constexpr std::size_t voicesIn(const PairLanes&) noexcept
{
    return 2;
}
KOVO_LANES_INLINE void setPerVoice(PairLanes& lanes, const double* values) noexcept
{
    lanes = PairLanes{values[0], values[0], values[1], values[1]};
}
KOVO_LANES_INLINE void setStereoPairs(PairLanes& lanes, const StereoPair* pairs) noexcept
{
    lanes = PairLanes{leftOf(pairs[0]), rightOf(pairs[0]), leftOf(pairs[1]), rightOf(pairs[1])};
}
#if defined(KOVO_HAS_QUAD_LANES)
constexpr std::size_t voicesIn(const QuadLanes&) noexcept
{
    return 4;
}
KOVO_LANES_INLINE void setPerVoice(QuadLanes& lanes, const double* values) noexcept
{
    lanes = QuadLanes{values[0], values[0], values[1], values[1], values[2], values[2], values[3], values[3]};
}
KOVO_LANES_INLINE void setStereoPairs(QuadLanes& lanes, const StereoPair* pairs) noexcept
{
    lanes = QuadLanes{leftOf(pairs[0]), rightOf(pairs[0]), leftOf(pairs[1]), rightOf(pairs[1]),
                      leftOf(pairs[2]), rightOf(pairs[2]), leftOf(pairs[3]), rightOf(pairs[3])};
}
#endif
template <typename Lanes> KOVO_LANES_INLINE StereoPair stereoPairOf(const Lanes& lanes, std::size_t voice) noexcept
{
    return stereo(lanes[2 * voice], lanes[2 * voice + 1]);
}
// Each lane clamped to [low, high]; a NaN lane stays NaN, as clampLanes of a StereoPair.
template <typename Lanes> KOVO_LANES_INLINE Lanes clampEachLane(Lanes x, double low, double high) noexcept
{
    const Lanes lowest = Lanes{} + low;
    const Lanes highest = Lanes{} + high;
    const Lanes raised = select(lowest > x, lowest, x);
    return select(raised > highest, highest, raised);
}
// The lanes of the voices whose flag is set.
template <typename Lanes> KOVO_LANES_INLINE auto voiceLaneMask(const bool* flags) noexcept
{
    Lanes set{};
    double values[4] = {};
    for (std::size_t v = 0; v < voicesIn(set); ++v)
        values[v] = flags[v] ? 1.0 : 0.0;
    setPerVoice(set, values);
    return set > Lanes{};
}

// Two consecutive samples of a channel pair: lanes first[0], first[1], second[0], second[1], and back.
KOVO_LANES_INLINE PairLanes loadHalves(const double* first, const double* second) noexcept
{
    return PairLanes{first[0], first[1], second[0], second[1]};
}
KOVO_LANES_INLINE void storeHalves(double* first, double* second, PairLanes x) noexcept
{
    first[0] = x[0];
    first[1] = x[1];
    second[0] = x[2];
    second[1] = x[3];
}

// Two voices' blocks interleaved into lanes, and back.
KOVO_LANES_INLINE void interleavePairs(const double* firstLeft, const double* firstRight, const double* secondLeft,
                                       const double* secondRight, PairLanes* out, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = PairLanes{firstLeft[i], firstRight[i], secondLeft[i], secondRight[i]};
}
KOVO_LANES_INLINE void deinterleavePairs(const PairLanes* in, double* firstLeft, double* firstRight, double* secondLeft,
                                         double* secondRight, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        firstLeft[i] = in[i][0];
        firstRight[i] = in[i][1];
        secondLeft[i] = in[i][2];
        secondRight[i] = in[i][3];
    }
}

// Four voices' blocks interleaved into lanes, and back; a missing voice (null rows) reads as silence.
inline void interleaveQuads(const double* const* left, const double* const* right, QuadLanesSlot* out,
                            std::uint32_t frames) noexcept
{
    for (std::size_t v = 0; v < 4; ++v)
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            out[i].lanes[2 * v] = left[v] != nullptr ? left[v][i] : 0.0;
            out[i].lanes[2 * v + 1] = right[v] != nullptr ? right[v][i] : 0.0;
        }
}
inline void deinterleaveQuads(const QuadLanesSlot* in, double* const* left, double* const* right,
                              std::uint32_t frames) noexcept
{
    for (std::size_t v = 0; v < 4; ++v)
        if (left[v] != nullptr)
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                left[v][i] = in[i].lanes[2 * v];
                right[v][i] = in[i].lanes[2 * v + 1];
            }
}
} // namespace kovo
KOVO_LANES_END
