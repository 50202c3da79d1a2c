#include "HeadDebug.h"

#include <atomic>
#include <cstdlib>

namespace kovo
{
namespace
{
// -1: follow the environment; 0 or 1: forced by a test.
std::atomic<int> forcedHeadDebug{-1};
} // namespace

bool isDebugSwitchValueOn(const char* value) noexcept
{
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

namespace
{
// Read before main, so the audio thread that asks first finds it set: no guarded start-up, no getenv there.
const bool headDebugFromEnvironment = isDebugSwitchValueOn(std::getenv("KOVO_DEBUG_HEADS"));
} // namespace

bool headDebugEnabled() noexcept
{
    const int forced = forcedHeadDebug.load(std::memory_order_relaxed);
    if (forced >= 0)
        return forced == 1;
    return headDebugFromEnvironment;
}

void overrideHeadDebugForTesting(bool on) noexcept
{
    forcedHeadDebug.store(on ? 1 : 0, std::memory_order_relaxed);
}
} // namespace kovo
