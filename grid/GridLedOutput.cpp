/*
 * Turns brightness values and ageing press ripples into whole LED levels and sends them in 8 x 8
 * blocks. resize comes first, because it gives the cell buffers one common length and the later
 * steps index them alike. Each frame ages the ripples, adds up their glow, fetches the brightness
 * and keeps the brighter of the two for each cell. A block is sent when its levels differ from
 * those last accepted, so a refused block is offered again on the next pass.
 */
#include "GridLedOutput.h"

#include "GridSize.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
// Presses of the last 1.6 s: room for fast playing without growing inside a frame.
constexpr std::size_t kRippleReserve = 64;

std::int32_t frameLevel(float value) noexcept
{
    // Written so that a NaN ends as 0: it fails the first comparison.
    if (!(value > 0.0f))
        return 0;
    // Capping before the rounding keeps infinity away from lround. A value of 0.5 becomes 7.5 and
    // rounds to level 8.
    const float clamped = std::min(value, 1.0f);
    const auto level = static_cast<std::int32_t>(std::lround(clamped * GridLedOutput::kFrameScale));
    return std::clamp(level, 0, GridLedOutput::kMaxLevel);
}

// Glow is already measured in levels, so it is capped and rounded but not scaled: 2.4 gives 2, and
// 7.2 gives 6.
std::int32_t glowLevel(float value) noexcept
{
    if (!(value > 0.0f))
        return 0;
    const auto capped = std::min(value, GridLedOutput::kGlowCap);
    return std::clamp(static_cast<std::int32_t>(std::lround(capped)), 0,
                      static_cast<std::int32_t>(GridLedOutput::kGlowCap));
}

// The row-major index of a cell, in the buffers' own type so that it cannot overflow.
std::size_t cellIndex(std::int32_t x, std::int32_t y, std::int32_t cols) noexcept
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(x);
}

// Visits the cells of the quadrant at (x0, y0) that lie on a cols x rows grid, by buffer index.
template <typename Visit>
void forEachOnGridCell(std::int32_t x0, std::int32_t y0, std::int32_t cols, std::int32_t rows, Visit&& visit)
{
    // The last block may hang over the edge: on 12 columns, the one at x0 = 8 visits columns 8 to
    // 11.
    const std::int32_t xEnd = std::min(x0 + kGridQuadrantSize, cols);
    const std::int32_t yEnd = std::min(y0 + kGridQuadrantSize, rows);
    for (std::int32_t y = y0; y < yEnd; ++y)
        for (std::int32_t x = x0; x < xEnd; ++x)
            visit(cellIndex(x, y, cols));
}
} // namespace

void GridLedOutput::resize(std::int32_t newCols, std::int32_t newRows)
{
    // The runtime refuses larger grids before this; the clamp keeps every buffer small whatever the caller.
    cols = std::clamp(newCols, 0, kMaxGridCols);
    rows = std::clamp(newRows, 0, kMaxGridRows);
    const auto cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    ripples.clear();
    ripples.reserve(kRippleReserve);
    // The marker lies outside 0..15 and so differs from any target level; even an entirely dark
    // first frame is sent.
    lastSentLevels.assign(cells, kNeverSent);
    targetLevels.assign(cells, 0);
    glow.assign(cells, 0.0f);
    frame.assign(cells, 0.0f);
}

// With no cells left, renderFrame and sendChangedQuadrants do nothing until the next resize.
void GridLedOutput::resetFrameBuffers()
{
    cols = 0;
    rows = 0;
    ripples.clear();
    lastSentLevels.clear();
    targetLevels.clear();
    glow.clear();
    frame.clear();
}

void GridLedOutput::addPressRipple(float x, float y)
{
    ripples.push_back({x, y, 0.0f});
}

void GridLedOutput::renderFrame(float intervalSeconds, const GridLedFrameCallback& frameCallback,
                                const GridLevelMapSender& send)
{
    if (cols >= 1 && rows >= 1 && !targetLevels.empty())
    {
        // The order matters: the glow uses the new ages, and the target levels need both the glow
        // and the fetched frame.
        ageRipples(intervalSeconds);
        computeGlow();
        fetchFrame(frameCallback);
        computeTargetLevels();
    }
    sendChangedQuadrants(send);
}

void GridLedOutput::ageRipples(float intervalSeconds)
{
    for (auto& ripple : ripples)
        ripple.ageSeconds += intervalSeconds;
    ripples.erase(std::remove_if(ripples.begin(), ripples.end(),
                                 [](const GridPressRipple& r) { return r.ageSeconds > kRippleLifetimeSeconds; }),
                  ripples.end());
}

void GridLedOutput::computeGlow()
{
    std::fill(glow.begin(), glow.end(), 0.0f);
    for (const auto& ripple : ripples)
    {
        // At an age of 0.4 s the ring has a radius of 2 cells, fade is 0.75 and the peak is 5 x
        // 0.5625, about 2.8.
        const float radius = kRingSpeedCellsPerSecond * ripple.ageSeconds;
        const float fade = std::max(1.0f - ripple.ageSeconds / kRippleLifetimeSeconds, 0.0f);
        const float peak = kRipplePeak * fade * fade;
        for (std::int32_t j = 0; j < rows; ++j)
        {
            for (std::int32_t k = 0; k < cols; ++k)
            {
                const float dx = static_cast<float>(k) - ripple.x;
                const float dy = static_cast<float>(j) - ripple.y;
                // The distance from the ring, counted in ring widths. A cell on the ring gets the
                // full peak, and one 0.65 cells inside or outside it gets about 37 percent.
                const float v = (std::sqrt(dx * dx + dy * dy) - radius) / kRingWidthCells;
                // Overlapping rings add up here without a limit; glowLevel applies the cap later.
                glow[cellIndex(k, j, cols)] += peak * std::exp(-(v * v));
            }
        }
    }
}

void GridLedOutput::fetchFrame(const GridLedFrameCallback& frameCallback)
{
    if (frameCallback)
        frameCallback(cols, rows, frame);
    else
        std::fill(frame.begin(), frame.end(), 0.0f);
    // A callback that left the buffer at another size gets a dark frame rather than misplaced cells.
    if (frame.size() != targetLevels.size())
        frame.assign(targetLevels.size(), 0.0f);
}

void GridLedOutput::computeTargetLevels()
{
    // Taking the maximum instead of the sum means a ripple shows only where it outshines the
    // frame: levels 8 and 3 give 8.
    for (std::size_t i = 0; i < targetLevels.size(); ++i)
        targetLevels[i] = std::max(frameLevel(frame[i]), glowLevel(glow[i]));
}

bool GridLedOutput::quadrantChanged(std::int32_t x0, std::int32_t y0) const noexcept
{
    bool changed = false;
    forEachOnGridCell(x0, y0, cols, rows,
                      [&](std::size_t i) { changed = changed || lastSentLevels[i] != targetLevels[i]; });
    return changed;
}

void GridLedOutput::markQuadrantSent(std::int32_t x0, std::int32_t y0) noexcept
{
    forEachOnGridCell(x0, y0, cols, rows, [&](std::size_t i) { lastSentLevels[i] = targetLevels[i]; });
}

void GridLedOutput::sendChangedQuadrants(const GridLevelMapSender& send)
{
    if (cols <= 0 || rows <= 0 || targetLevels.empty())
        return;
    for (std::int32_t y0 = 0; y0 < rows; y0 += kGridQuadrantSize)
    {
        for (std::int32_t x0 = 0; x0 < cols; x0 += kGridQuadrantSize)
        {
            if (!quadrantChanged(x0, y0))
                continue;
            // Starting from zeros leaves the cells beyond the grid's edge dark in the full block
            // of 64 levels.
            GridQuadrantLevels levels{};
            for (std::int32_t r = 0; r < kGridQuadrantSize; ++r)
                for (std::int32_t c = 0; c < kGridQuadrantSize; ++c)
                {
                    const std::int32_t x = x0 + c;
                    const std::int32_t y = y0 + r;
                    if (x < cols && y < rows)
                        levels[static_cast<std::size_t>(r * kGridQuadrantSize + c)] =
                            targetLevels[cellIndex(x, y, cols)];
                }
            // Levels are recorded only after the backend accepts them. Without a sender, or after
            // a refusal, the block still counts as changed.
            if (send && send(x0, y0, levels))
                markQuadrantSent(x0, y0);
        }
    }
}
} // namespace kovo
