#include "SimdLevel.h"

#include <atomic>

namespace kovo
{
namespace
{
SimdLevel detectSimdLevel() noexcept
{
#if defined(KOVO_HAS_AVX2_BUILD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::Avx2;
#endif
    return SimdLevel::Baseline;
}

// Set before main runs, so the audio thread never meets a guarded first use; until then it reads the baseline.
const SimdLevel supported = detectSimdLevel();
std::atomic<SimdLevel> current{supported};
} // namespace

SimdLevel simdLevel() noexcept
{
    return current.load(std::memory_order_relaxed);
}

SimdLevel supportedSimdLevel() noexcept
{
    return supported;
}

void setSimdLevelForTesting(SimdLevel level) noexcept
{
    current.store(level <= supported ? level : supported, std::memory_order_relaxed);
}
} // namespace kovo
