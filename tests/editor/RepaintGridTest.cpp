/*
 * Checks that areas marked in a grid come back as whole cells, merged into rectangles and clipped
 * to the grid's area. One grid goes through a table of cases: it is reset, given the marks and
 * read out through a callback. The result is compared with the expected rectangles in order, then
 * tested for cover and overlap.
 */
#include "loops/RepaintGrid.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<juce::Rectangle<int>> rectanglesOf(const RepaintGrid& grid)
{
    std::vector<juce::Rectangle<int>> out;
    grid.forEachRectangle([&out](juce::Rectangle<int> r) { out.push_back(r); });
    return out;
}
} // namespace

TEST(RepaintGridTest, MarkedAreasComeOutAsFewCellRectanglesThatCoverThemWithoutOverlap)
{
    constexpr int c = RepaintGrid::kCellSide;
    // Away from the origin, so cells must count from the area's corner, and 5 pixels wider than
    // ten cells, so the eleventh column is cut to a width of 5.
    const juce::Rectangle<int> area(10, 20, 10 * c + 5, 6 * c);
    struct Case
    {
        const char* name;
        std::vector<juce::Rectangle<int>> marked;
        std::vector<juce::Rectangle<int>> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one pixel", {{12, 22, 1, 1}}, {{10, 20, c, c}}},
        {"overlapping squares of several views",
         {{10 + 5, 20 + 5, 20, 20}, {10 + 10, 20 + 10, 20, 20}, {10 + c - 4, 20 + 2, 8, 8}},
         {{10, 20, 2 * c, c}}},
        // Equal runs on following rows become one rectangle; a wider row below starts a rectangle of its own.
        {"a column and a step",
         {{10 + c, 20, 2, 2 * c}, {10, 20 + 2 * c, 2 * c, 1}},
         {{10 + c, 20, c, 2 * c}, {10, 20 + 2 * c, 2 * c, c}}},
        {"past the right and bottom edges", {{10 + 10 * c, 20 + 5 * c, 100, 100}}, {{10 + 10 * c, 20 + 5 * c, 5, c}}},
        {"outside", {{0, 0, 10, 10}, {2000, 20, 10, 10}}, {}},
    };
    RepaintGrid grid;
    for (const auto& k : cases)
    {
        // The reset drops the marks of the case before, which lets all cases share one grid.
        grid.reset(area);
        for (const auto& r : k.marked)
            grid.add(r);
        const auto got = rectanglesOf(grid);
        EXPECT_EQ(grid.isEmpty(), k.expected.empty()) << k.name;
        ASSERT_EQ(got.size(), k.expected.size()) << k.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], k.expected[i]) << k.name << " " << i;
        // Only the part of a mark inside the area has to be covered; a mark wholly outside leaves
        // an empty intersection and needs nothing.
        for (const auto& r : k.marked)
        {
            juce::RectangleList<int> covered;
            for (const auto& g : got)
                covered.add(g);
            EXPECT_TRUE(covered.containsRectangle(r.getIntersection(area)) || r.getIntersection(area).isEmpty())
                << k.name;
        }
        // With j starting at i + 1, each pair is tested once and no rectangle against itself.
        for (std::size_t i = 0; i < got.size(); ++i)
            for (std::size_t j = i + 1; j < got.size(); ++j)
                EXPECT_FALSE(got[i].intersects(got[j])) << k.name;
    }
}
