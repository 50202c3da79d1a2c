#pragma once

#include "GridTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How often each key spot has picked a loop during one assignment hold, so that pressing a spot again cycles
// through the loops stacked there. A fixed table: a spot beyond its capacity always picks the first loop.
class GridPickCounters
{
public:
    // The picks made at the key so far (0 for a new key), counted up by one.
    std::uint64_t takeAndCount(std::uint64_t key) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            if (entries[i].key == key)
                return entries[i].picks++;
        if (count < entries.size())
            entries[count++] = {key, 1};
        return 0;
    }
    void clear() noexcept { count = 0; }
    bool empty() const noexcept { return count == 0; }

private:
    struct Entry
    {
        std::uint64_t key = 0;
        std::uint64_t picks = 0;
    };
    std::array<Entry, kGridPickCounterCapacity> entries{};
    std::size_t count = 0;
};

// The held top-left key of a tile: after 0.32 s the grid becomes the tile's loop-assignment surface, and a pressed
// number of the tile's own loop arms its deletion.
struct GridAssignHold
{
    bool active = false;
    bool longHold = false;
    int tile = 0;
    int x = 0;
    int y = 0;
    double pressSeconds = 0.0;
    GridPickCounters pickCounters;
    bool deleteArmed = false;
    int armedLoopNumber = 0;
    double armedAtSeconds = 0.0;
    bool deleteFired = false;
    // Counts holds, so a decision taken for one hold is never applied to a later one of the same tile.
    std::uint64_t serial = 0;

    bool isAssignmentMode() const noexcept { return active && longHold; }
    void disarmDeletion() noexcept
    {
        deleteArmed = false;
        armedLoopNumber = 0;
        armedAtSeconds = 0.0;
        deleteFired = false;
    }
    // Back to no hold; the hold counter runs on.
    void reset() noexcept
    {
        const auto kept = serial;
        *this = GridAssignHold{};
        serial = kept;
    }
};

constexpr double kGridAssignHoldSeconds = 0.32;
constexpr double kGridDeleteDelaySeconds = 2.0;
// The bottom row offers loop numbers 1..16.
constexpr int kGridAssignLoopNumbers = 16;
