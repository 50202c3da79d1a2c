#pragma once

#include "GridTypes.h"

#include <cstddef>
#include <vector>

// The actions pattern playback has collected and not yet applied, oldest first. Its storage is taken once, when it
// is made, so the audio thread pushes, takes and drops without allocating. Not thread-safe: the audio thread, or a
// thread that keeps the audio callback out.
class GridPatternActionQueue
{
public:
    explicit GridPatternActionQueue(std::size_t capacity) : slots(capacity) {}

    // False, storing nothing, when the queue is full.
    bool push(const GridPatternAction& action) noexcept
    {
        if (count == slots.size())
            return false;
        slots[(head + count) % slots.size()] = action;
        ++count;
        return true;
    }

    // Takes the oldest action; false when there is none.
    bool pop(GridPatternAction& action) noexcept
    {
        if (count == 0)
            return false;
        action = slots[head];
        head = (head + 1) % slots.size();
        --count;
        return true;
    }

    // Drops every action that drop(action) selects; the others keep their order.
    template <typename Drop> void eraseIf(Drop&& drop) noexcept
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto action = slots[(head + i) % slots.size()];
            if (!drop(action))
                slots[(head + kept++) % slots.size()] = action;
        }
        count = kept;
    }

    void clear() noexcept { head = count = 0; }
    bool empty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }

private:
    std::vector<GridPatternAction> slots;
    std::size_t head = 0;
    std::size_t count = 0;
};
