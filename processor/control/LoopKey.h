#pragma once

#include "LoopHelpers.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

// Every per-loop table of the processor is keyed by voiceHandleKey of the loop's handle and hashed with FNV-1a
// over the key's eight bytes, lowest byte first.
struct LoopKeyHash
{
    std::size_t operator()(std::uint64_t key) const noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (int byte = 0; byte < 8; ++byte)
        {
            hash ^= (key >> (8 * byte)) & 0xFFu;
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

template <typename Value> using LoopKeyMap = std::unordered_map<std::uint64_t, Value, LoopKeyHash>;
using LoopKeySet = std::unordered_set<std::uint64_t, LoopKeyHash>;
