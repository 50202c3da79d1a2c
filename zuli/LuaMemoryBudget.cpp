/*
 * Counts the bytes a Lua state holds and refuses growth beyond the limit plus any grace. A refusal
 * returns null and leaves both the old block and the count as they were. The limit is parsed from
 * an environment variable, with a default for text that is not accepted.
 */
#include "LuaMemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zuli
{
namespace
{
constexpr long kMaxLimitMebibytes = 1024L * 1024L;
constexpr std::size_t kMinGraceBytes = std::size_t{4} * 1024 * 1024;
} // namespace

void LuaMemoryBudget::setGrace(bool on)
{
    grace = on ? std::max(limit / 8, kMinGraceBytes) : 0;
}

void* LuaMemoryBudget::allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& budget = *static_cast<LuaMemoryBudget*>(ud);
    // Without a block, oldSize names the kind of object being made, not a size.
    const std::size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        budget.used -= std::min(held, budget.used);
        return nullptr;
    }
    // Shrinking never fails: Lua counts on it.
    const std::size_t bound = budget.limit + budget.grace;
    // Capping used at bound keeps the subtraction from wrapping when unenforced work has gone past
    // it. With bound 100, used 90 and held 10, a request for 30 grows by 20, but 10 is left, so it
    // fails.
    if (newSize > held && budget.enforced && newSize - held > bound - std::min(budget.used, bound))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (moved == nullptr)
        return nullptr;
    budget.used = budget.used - std::min(held, budget.used) + newSize;
    return moved;
}

std::size_t parseLuaMemoryLimit(const char* text)
{
    if (text == nullptr || *text == '\0')
        return LuaMemoryBudget::kDefaultLimitBytes;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would reject good text.
    errno = 0;
    const long mebibytes = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || mebibytes < 1 || mebibytes > kMaxLimitMebibytes)
        return LuaMemoryBudget::kDefaultLimitBytes;
    return static_cast<std::size_t>(mebibytes) * 1024 * 1024;
}

std::size_t luaMemoryLimitFromEnvironment()
{
    return parseLuaMemoryLimit(std::getenv(LuaMemoryBudget::kLimitVariable));
}
} // namespace zuli
