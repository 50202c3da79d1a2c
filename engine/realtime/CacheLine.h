#pragma once

#include <cstddef>

namespace kovo::realtime
{
// Fixed rather than std::hardware_destructive_interference_size, whose value GCC warns may change between builds.
inline constexpr std::size_t kCacheLineBytes = 64;
} // namespace kovo::realtime
