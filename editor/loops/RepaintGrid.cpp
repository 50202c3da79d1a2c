/*
 * Marks touched cells in a row-major byte array and turns cell ranges back into pixel rectangles;
 * reset must run before add, which drops everything while the bounds are empty.
 */
#include "loops/RepaintGrid.h"

#include <algorithm>

void RepaintGrid::reset(juce::Rectangle<int> area)
{
    bounds = area;
    // Rounds up so a partial cell at the edge counts: 130 pixels give (130 + 63) / 64 = 3 columns.
    columns = (std::max(area.getWidth(), 0) + kCellSide - 1) / kCellSide;
    rows = (std::max(area.getHeight(), 0) + kCellSide - 1) / kCellSide;
    cells.assign(static_cast<std::size_t>(columns * rows), 0);
    marked = 0;
}

void RepaintGrid::add(juce::Rectangle<int> area)
{
    const auto inside = area.getIntersection(bounds) - bounds.getPosition();
    if (inside.isEmpty())
        return;
    const int firstColumn = inside.getX() / kCellSide;
    // The right edge is exclusive, so an area ending at 64 stays in column 0: (64 - 1) / 64 + 1 =
    // 1.
    const int endColumn = (inside.getRight() - 1) / kCellSide + 1;
    const int firstRow = inside.getY() / kCellSide;
    const int endRow = (inside.getBottom() - 1) / kCellSide + 1;
    for (int row = firstRow; row < endRow; ++row)
        std::fill_n(cells.begin() + row * columns + firstColumn, endColumn - firstColumn, std::uint8_t{1});
    ++marked;
}

juce::Rectangle<int> RepaintGrid::cellsToArea(int firstColumn, int topRow, int endColumn, int endRow) const
{
    return juce::Rectangle<int>::leftTopRightBottom(firstColumn * kCellSide, topRow * kCellSide, endColumn * kCellSide,
                                                    endRow * kCellSide)
        .translated(bounds.getX(), bounds.getY())
        .getIntersection(bounds);
}
