/*
 * Picks the column count that allows the largest text, then places the rows. The first pass finds,
 * for each count, the scale at which both the height and the widest key and description of each
 * column fit; the second lays out the winner. Both passes split the rows the same way and measure
 * through needsOf, and have to stay in step for the boxes to fit the chosen scale. Rows run down a
 * column before going on to the next.
 */
#include "HelpRowsLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kMostColumns = 3;
constexpr int kColumnGap = 18;
constexpr int kInnerGap = 12;
// Text measured at one height comes out a little wider at another (hinting, rounding): room is kept for that.
constexpr float kWidthMargin = 1.04f;
// A single column keeps the key's right edge near the middle while there is room, as the help was designed.
constexpr int kKeyEdgeBeforeMiddle = 10;

struct ColumnNeeds
{
    float key = 0.0f;
    float description = 0.0f;
};

ColumnNeeds needsOf(const std::vector<HelpRowWidths>& widths, std::size_t first, std::size_t end)
{
    // An empty range needs no width: both parts stay 0.
    ColumnNeeds needs;
    for (std::size_t i = first; i < end; ++i)
    {
        needs.key = std::max(needs.key, widths[i].key * kWidthMargin);
        needs.description = std::max(needs.description, widths[i].description * kWidthMargin);
    }
    return needs;
}
} // namespace

HelpRowsLayout layoutHelpRows(juce::Rectangle<int> area, int preferredRowHeight,
                              const std::vector<HelpRowWidths>& widths)
{
    HelpRowsLayout best;
    const std::size_t count = widths.size();
    if (count == 0 || area.isEmpty() || preferredRowHeight <= 0)
        return best;
    // Starting below zero lets a single column be accepted even at scale 0.
    float bestScale = -1.0f;
    for (int columns = 1; columns <= kMostColumns; ++columns)
    {
        // Rounded up, so the last column may be short: 10 rows in three columns split 4, 4 and 2.
        const auto perColumn = (count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
        const float columnWidth =
            static_cast<float>(area.getWidth() - (columns - 1) * kColumnGap) / static_cast<float>(columns);
        // Ten rows of 24 px in an area 160 px high allow 160 / 240, about 0.67, in one column; two
        // columns need only 120 px and allow 1.
        float scale = std::min(1.0f, static_cast<float>(area.getHeight()) /
                                         static_cast<float>(perColumn * static_cast<std::size_t>(preferredRowHeight)));
        for (int c = 0; c < columns; ++c)
        {
            // Limited to count because a late column can be empty: 4 rows in three columns split
            // 2, 2 and 0.
            const auto first = std::min(count, perColumn * static_cast<std::size_t>(c));
            const auto needs = needsOf(widths, first, std::min(count, first + perColumn));
            // The inner gap does not scale with the text, so it is taken off before dividing. The
            // test keeps an empty column from dividing by zero.
            if (needs.key + needs.description > 0.0f)
                scale = std::min(scale, (columnWidth - kInnerGap) / (needs.key + needs.description));
        }
        // More columns only when they give clearly larger text.
        if (scale > bestScale * 1.05f)
        {
            bestScale = scale;
            best.columns = columns;
        }
    }

    best.fontScale = std::max(bestScale, 0.0f);
    const auto perColumn =
        (count + static_cast<std::size_t>(best.columns) - 1) / static_cast<std::size_t>(best.columns);
    // Rounded down so that the rows together do not outgrow the height: 24 px at 0.7 gives 16, not
    // 17.
    best.rowHeight = std::max(static_cast<int>(std::floor(static_cast<float>(preferredRowHeight) * best.fontScale)), 1);
    const int columnWidth = (area.getWidth() - (best.columns - 1) * kColumnGap) / best.columns;
    for (int c = 0; c < best.columns; ++c)
    {
        const auto first = std::min(count, perColumn * static_cast<std::size_t>(c));
        const auto end = std::min(count, first + perColumn);
        const auto needs = needsOf(widths, first, end);
        const int x = area.getX() + c * (columnWidth + kColumnGap);
        const int keyWidth = static_cast<int>(std::ceil(needs.key * best.fontScale));
        const int descriptionWidth = static_cast<int>(std::ceil(needs.description * best.fontScale));
        int keyRight = x + keyWidth;
        if (best.columns == 1)
            keyRight = std::max(keyRight, x + columnWidth / 2 - kKeyEdgeBeforeMiddle);
        // The later limit wins: first the wish for the middle, then room for the description, last
        // the key's own width. In a column 400 px wide at x = 0 with a key of 80 and a description
        // of 250, the edge moves from 190 to 138.
        keyRight = std::min(keyRight, x + columnWidth - kInnerGap - descriptionWidth);
        keyRight = std::max(keyRight, x + keyWidth);
        for (auto i = first; i < end; ++i)
        {
            const int y = area.getY() + static_cast<int>(i - first) * best.rowHeight;
            best.rows.push_back({{x, y, keyRight - x, best.rowHeight},
                                 {keyRight + kInnerGap, y, x + columnWidth - keyRight - kInnerGap, best.rowHeight}});
        }
    }
    return best;
}
