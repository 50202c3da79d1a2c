#pragma once

#include "StereoPair.h"

#include <cmath>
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

KOVO_LANES_INLINE PairLanes select(PairMask mask, PairLanes ifSet, PairLanes otherwise) noexcept
{
    return mask ? ifSet : otherwise;
}
// |x| by clearing the sign bit, as the scalar fabs does.
KOVO_LANES_INLINE PairLanes absLanes(PairLanes x) noexcept
{
    constexpr std::int64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFll;
    return reinterpret_cast<PairLanes>(reinterpret_cast<PairMask>(x) & (PairMask{} + kMagnitudeBits));
}
// Each voice's left lane in both of its lanes, and its right lane likewise.
KOVO_LANES_INLINE PairLanes leftLanes(PairLanes x) noexcept
{
    return __builtin_shuffle(x, PairMask{0, 0, 2, 2});
}
KOVO_LANES_INLINE PairLanes rightLanes(PairLanes x) noexcept
{
    return __builtin_shuffle(x, PairMask{1, 1, 3, 3});
}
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

// A mask of the first voice's lanes, the second's, both or neither.
KOVO_LANES_INLINE PairMask voiceMask(bool first, bool second) noexcept
{
    return PairLanes{first ? 1.0 : 0.0, first ? 1.0 : 0.0, second ? 1.0 : 0.0, second ? 1.0 : 0.0} > PairLanes{};
}
// One value per voice, in both of its lanes.
KOVO_LANES_INLINE PairLanes perVoice(double first, double second) noexcept
{
    return PairLanes{first, first, second, second};
}
KOVO_LANES_INLINE PairLanes joinPairs(StereoPair first, StereoPair second) noexcept
{
    return PairLanes{leftOf(first), rightOf(first), leftOf(second), rightOf(second)};
}
KOVO_LANES_INLINE StereoPair firstPair(PairLanes x) noexcept
{
    return stereo(x[0], x[1]);
}
KOVO_LANES_INLINE StereoPair secondPair(PairLanes x) noexcept
{
    return stereo(x[2], x[3]);
}
// Each lane clamped to [low, high]; a NaN lane stays NaN, as clampLanes of a StereoPair.
KOVO_LANES_INLINE PairLanes clampLanes(PairLanes x, double low, double high) noexcept
{
    const PairLanes lowest = PairLanes{low, low, low, low};
    const PairLanes highest = PairLanes{high, high, high, high};
    const PairLanes raised = select(lowest > x, lowest, x);
    return select(raised > highest, highest, raised);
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
} // namespace kovo
KOVO_LANES_END
