#pragma once

#include <cstdint>

namespace kovo
{
// The largest grids made have 16 columns and 16 rows. Every per-cell buffer is sized within this, so a
// grid reporting any other size is refused rather than allowed to size buffers by its word.
constexpr std::int32_t kMaxGridCols = 16;
constexpr std::int32_t kMaxGridRows = 16;

constexpr bool isSupportedGridSize(std::int32_t cols, std::int32_t rows) noexcept
{
    return cols >= 1 && cols <= kMaxGridCols && rows >= 1 && rows <= kMaxGridRows;
}
} // namespace kovo
