#pragma once

#include <cstdint>

namespace kovo
{
// The instruction set the engine's hot loops run with. Each of those loops is built twice from one source, for AVX2
// and for the baseline of the platform, and both builds give the same bits: the lanes do the same IEEE arithmetic in
// the same order, and no multiply is fused into an add.
enum class SimdLevel : std::uint8_t
{
    Baseline = 0,
    Avx2 = 1,
};

// AVX2 where the processor has it, else the baseline; any thread.
SimdLevel simdLevel() noexcept;
// The best level this processor offers.
SimdLevel supportedSimdLevel() noexcept;
// Tests only: run the loops at a level (at most the supported one), so both builds can be compared.
void setSimdLevelForTesting(SimdLevel level) noexcept;
} // namespace kovo

// Marks the AVX2 build of a loop; its body is an always-inline function shared with the baseline build.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KOVO_HAS_AVX2_BUILD 1
#define KOVO_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KOVO_TARGET_AVX2
#endif
