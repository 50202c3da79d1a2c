#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// The areas a frame of the loop area repaints, gathered on a grid of square cells and handed out as a few
// rectangles that do not overlap. Sixteen views each asking for many small squares would give the window hundreds of
// overlapping repaint rectangles, and every rectangle costs each view that paints under it; cells merged into runs
// along rows, and runs of equal extent merged down the rows, cost a little more area and far fewer rectangles.
//
// Message thread only.
class RepaintGrid
{
public:
    static constexpr int kCellSide = 64;

    // Empties the grid and makes it cover an area (the loop area's own coordinates).
    void reset(juce::Rectangle<int> area);
    // Marks every cell an area touches; the part outside the grid's area is dropped.
    void add(juce::Rectangle<int> area);
    bool isEmpty() const noexcept { return marked == 0; }
    // The marked cells as rectangles, clipped to the grid's area, each passed to use once.
    template <typename Use> void forEachRectangle(Use&& use) const
    {
        open.clear();
        for (int row = 0; row <= rows; ++row)
        {
            // Runs of the row (none past the last row), each closing or extending the rectangle above it.
            runs.clear();
            if (row < rows)
                for (int column = 0; column < columns;)
                {
                    if (cells[static_cast<std::size_t>(row * columns + column)] == 0)
                    {
                        ++column;
                        continue;
                    }
                    const int first = column;
                    while (column < columns && cells[static_cast<std::size_t>(row * columns + column)] != 0)
                        ++column;
                    runs.push_back({first, column, row});
                }
            for (const auto& above : open)
            {
                bool continued = false;
                for (auto& run : runs)
                    if (run.first == above.first && run.end == above.end)
                    {
                        run.top = above.top;
                        continued = true;
                    }
                if (!continued)
                    use(cellsToArea(above.first, above.top, above.end, row));
            }
            open.swap(runs);
        }
    }

private:
    struct Run
    {
        int first, end, top;
    };
    juce::Rectangle<int> cellsToArea(int firstColumn, int topRow, int endColumn, int endRow) const;

    juce::Rectangle<int> bounds;
    int columns = 0;
    int rows = 0;
    int marked = 0;
    std::vector<std::uint8_t> cells;
    // Kept between frames so handing out rectangles does not allocate.
    mutable std::vector<Run> open;
    mutable std::vector<Run> runs;
};
