#pragma once

#include <cstddef>

namespace zuli
{
// The Lua state's allocator with an upper bound on what scripts may hold. Past the bound an allocation fails, which
// Lua turns into its "not enough memory" error after a full emergency collection; the runtime itself stays up.
// The runtime switches the bound off while it builds a state or reports an error, so its own bookkeeping never
// fails at the bound.
//
// Threads: used by the one thread that uses the Lua state (and by whichever thread closes it).
class LuaMemoryBudget
{
public:
    static constexpr std::size_t kDefaultLimitBytes = std::size_t{512} * 1024 * 1024;
    // The environment variable that sets the bound in whole mebibytes (1 to 1048576).
    static constexpr const char* kLimitVariable = "KOVO_ZULI_RUNTIME_LUA_MEMORY_MB";

    explicit LuaMemoryBudget(std::size_t limitBytes) : limit(limitBytes) {}

    LuaMemoryBudget(const LuaMemoryBudget&) = delete;
    LuaMemoryBudget& operator=(const LuaMemoryBudget&) = delete;

    // Matches lua_Alloc; ud is the budget.
    static void* allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize);

    // Takes over a state whose blocks, usedBytes in all, came from the C library's allocator.
    void adopt(std::size_t usedBytes) { used = usedBytes; }
    void setEnforced(bool on) { enforced = on; }
    bool isEnforced() const { return enforced; }
    // Lets allocations go a little past the bound (an eighth of it, at least 4 MiB), or not.
    void setGrace(bool on);

    std::size_t limitBytes() const { return limit; }
    std::size_t usedBytes() const { return used; }

private:
    std::size_t limit;
    std::size_t used = 0;
    std::size_t grace = 0;
    bool enforced = true;
};

// While alive, allocations may go a little past the bound: compiling a chunk must work in a state that scripts
// filled to the bound, or no script could free what it holds ("kept = nil") without a reset.
class AllocationGrace
{
public:
    explicit AllocationGrace(LuaMemoryBudget& budget) : budget(budget) { budget.setGrace(true); }
    ~AllocationGrace() { budget.setGrace(false); }

    AllocationGrace(const AllocationGrace&) = delete;
    AllocationGrace& operator=(const AllocationGrace&) = delete;

private:
    LuaMemoryBudget& budget;
};

// While alive, allocations may go past the bound: for the runtime's own work outside scripts.
class UnboundedAllocations
{
public:
    explicit UnboundedAllocations(LuaMemoryBudget& budget) : budget(budget), wasEnforced(budget.isEnforced())
    {
        budget.setEnforced(false);
    }
    ~UnboundedAllocations() { budget.setEnforced(wasEnforced); }

    UnboundedAllocations(const UnboundedAllocations&) = delete;
    UnboundedAllocations& operator=(const UnboundedAllocations&) = delete;

private:
    LuaMemoryBudget& budget;
    bool wasEnforced;
};

// The bound KOVO_ZULI_RUNTIME_LUA_MEMORY_MB asks for, or the default when it is unset, empty or not a whole number
// in range (text after the number, such as "64x", makes it not accepted).
std::size_t luaMemoryLimitFromEnvironment();
std::size_t parseLuaMemoryLimit(const char* text);
} // namespace zuli
