#pragma once

#include <cstddef>

namespace kovo::test
{
// Counts the heap allocations made through operator new on the calling thread while it lives, to show that a piece
// of audio-thread code never allocates. Scopes may nest; each counts what happened during its own life.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const noexcept;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace kovo::test
