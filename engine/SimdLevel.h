#pragma once

#include <cstdint>

namespace kovo
{
// The instruction set the engine's hot loops run with. Each of those loops is built from one source for the baseline
// of the platform and for AVX2 (the output chains for AVX-512 too, four voices at a time), and every build gives
// the same bits: the lanes do the same IEEE arithmetic in the same order, and no multiply is fused into an add.
enum class SimdLevel : std::uint8_t
{
    Baseline = 0,
    Avx2 = 1,
    Avx512 = 2,
};

// The best level the processor has; any thread.
SimdLevel simdLevel() noexcept;
// The best level this processor offers.
SimdLevel supportedSimdLevel() noexcept;
// Tests only: run the loops at a level (at most the supported one), so the builds can be compared.
void setSimdLevelForTesting(SimdLevel level) noexcept;
} // namespace kovo

// Mark the AVX2 and AVX-512 builds of a loop; its body is an always-inline function shared with the baseline build.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KOVO_HAS_AVX2_BUILD 1
#define KOVO_TARGET_AVX2 __attribute__((target("avx2")))
#define KOVO_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
#else
#define KOVO_TARGET_AVX2
#define KOVO_TARGET_AVX512
#endif
