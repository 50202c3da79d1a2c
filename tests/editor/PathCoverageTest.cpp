/*
 * Compares PathCoverage, pixel by pixel, with the framework's own juce::EdgeTable. Every path is
 * rasterised by both under every clip, and each feeds a CoverageRecorder through the same
 * edge-table callbacks; the two recordings must then agree. A single PathCoverage serves all
 * pairs, so build has to replace whatever the previous path left before iterate walks the clip.
 */
#include "PathCoverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
// Records the coverage given to each pixel of an area, and how often a pixel was given one.
class CoverageRecorder
{
public:
    // Levels start at 0, so a pixel that is never reported compares equal to one reported with no
    // coverage.
    explicit CoverageRecorder(juce::Rectangle<int> recordedArea)
        : area(recordedArea), levels(static_cast<std::size_t>(area.getWidth() * area.getHeight()), 0),
          visits(levels.size(), 0)
    {
    }

    // The pixel and line callbacks carry no row, so this must come before the first of them on
    // each row.
    void setEdgeTableYPos(int newY) noexcept { y = newY; }
    void handleEdgeTablePixel(int x, int level) { record(x, level); }
    void handleEdgeTablePixelFull(int x) { record(x, 255); }
    // Spans are split into single pixels, so it makes no difference whether a rasteriser reports a
    // run or its pixels one at a time.
    void handleEdgeTableLine(int x, int width, int level)
    {
        for (int i = 0; i < width; ++i)
            record(x + i, level);
    }

    int levelAt(int x, int py) const { return levels[index(x, py)]; }
    int visitsAt(int x, int py) const { return visits[index(x, py)]; }
    // Counts pixels reported beyond the recorded area. They are not stored, because index does no
    // range check and would point outside the vectors.
    int outside = 0;

private:
    // Row by row from the area's top left corner. With the area used below, which starts at (-2,
    // -1) and is 124 wide, pixel (0, 0) has index 1 * 124 + 2 = 126.
    std::size_t index(int x, int py) const
    {
        return static_cast<std::size_t>((py - area.getY()) * area.getWidth() + (x - area.getX()));
    }
    void record(int x, int level)
    {
        if (!area.contains(x, y))
        {
            ++outside;
            return;
        }
        // A second report overwrites the first level, so a pixel drawn twice with the same value
        // shows up just in visits.
        levels[index(x, y)] = level;
        ++visits[index(x, y)];
    }

    // Must stay declared before the vectors: members are initialised in this order, and levels
    // takes its size from area, as visits does from levels.
    juce::Rectangle<int> area;
    std::vector<int> levels, visits;
    int y = 0;
};

// Needs at least one point, since front is read unconditionally.
juce::Path polygon(const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    path.startNewSubPath(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubPath();
    return path;
}

// Pixel (40, 40) lies in the first two squares alone: it is filled by the non-zero rule and empty
// by the even-odd rule. Pixel (60, 40) lies in all three and is filled by both.
juce::Path threeSquares(bool nonZeroWinding)
{
    juce::Path path;
    path.addRectangle(10.25f, 10.5f, 60.0f, 50.0f);
    path.addRectangle(30.6f, 20.1f, 60.0f, 50.0f);
    path.addRectangle(50.9f, 30.7f, 50.0f, 60.0f);
    path.setUsingNonZeroWinding(nonZeroWinding);
    return path;
}

juce::Path wobblingRingStroke()
{
    std::vector<juce::Point<float>> points;
    for (int i = 0; i <= 120; ++i)
    {
        const float angle = static_cast<float>(i) / 120.0f * juce::MathConstants<float>::twoPi;
        // The radius stays between 48 and 56, so the outline keeps clear of the centre and the
        // stroke is a hollow band.
        const float radius = 52.0f + 2.5f * std::sin(3.0f * angle + 0.4f) + 1.5f * std::sin(7.0f * angle);
        points.push_back({60.3f + radius * std::cos(angle), 58.7f + radius * std::sin(angle)});
    }
    juce::Path stroke;
    juce::PathStrokeType(3.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath(stroke, polygon(points));
    return stroke;
}
} // namespace

TEST(PathCoverageTest, GivesEveryPixelInsideTheClipTheFrameworksCoverageAndNoOtherPixelAny)
{
    struct Case
    {
        const char* name;
        std::function<juce::Path()> path;
        juce::AffineTransform transform;
    };
    const std::vector<Case> cases = {
        {"a wobbling ring's mitred stroke", wobblingRingStroke, {}},
        {"a five-pointed star by the even-odd rule",
         []
         {
             std::vector<juce::Point<float>> points;
             for (int i = 0; i < 5; ++i)
             {
                 // Stepping two fifths of a turn visits every second corner, so the edges cross
                 // and the middle is wound twice, which the even-odd rule leaves empty.
                 const float angle = static_cast<float>(i * 2) / 5.0f * juce::MathConstants<float>::twoPi;
                 points.push_back({60.0f + 50.0f * std::sin(angle), 60.0f - 50.0f * std::cos(angle)});
             }
             auto path = polygon(points);
             path.setUsingNonZeroWinding(false);
             return path;
         },
         {}},
        {"three overlapping squares wound the same way", [] { return threeSquares(true); }, {}},
        {"the same squares by the even-odd rule", [] { return threeSquares(false); }, {}},
        {"a triangle past every side of the table",
         [] {
             return polygon({{-40.0f, -30.5f}, {180.3f, 20.0f}, {30.0f, 170.7f}});
         },
         {}},
        {"curves: an ellipse and a rounded rectangle",
         []
         {
             juce::Path path;
             path.addEllipse(12.3f, 8.9f, 70.0f, 44.0f);
             path.addRoundedRectangle(40.2f, 50.4f, 70.0f, 60.0f, 14.0f);
             return path;
         },
         {}},
        {"open sub-paths and a line after a close",
         []
         {
             juce::Path path;
             path.startNewSubPath(10.0f, 10.0f);
             path.lineTo(90.0f, 30.0f);
             path.lineTo(20.0f, 80.0f);
             path.startNewSubPath(60.0f, 60.0f);
             path.lineTo(110.0f, 70.0f);
             path.lineTo(70.0f, 110.0f);
             path.closeSubPath();
             path.lineTo(100.0f, 100.0f);
             return path;
         },
         {}},
        {"a shallow zigzag leaving one row far more points than the others",
         []
         {
             std::vector<juce::Point<float>> points;
             // All hundred slanted edges lie between y 40.1 and 40.9, in pixel row 40, while the
             // rows further down meet just the two upright sides.
             for (int i = 0; i <= 100; ++i)
                 points.push_back({5.0f + 1.1f * static_cast<float>(i), (i % 2) == 0 ? 40.1f : 40.9f});
             points.push_back({115.0f, 90.0f});
             points.push_back({5.0f, 90.0f});
             return polygon(points);
         },
         {}},
        {"a ring scaled and moved by a fraction", wobblingRingStroke,
         juce::AffineTransform::scale(0.83f, 1.17f).translated(3.3f, -6.6f)},
    };

    // The table does not start at the origin, so mixing up absolute and table-relative coordinates
    // would show as a difference.
    const juce::Rectangle<int> bounds(2, 3, 116, 112);
    juce::RectangleList<int> checkerboard;
    // The first x alternates between 0 and 8: the row of squares at y = 8 starts at x = 8, then
    // 24. The board also reaches past the right and bottom of the table.
    for (int y = 0; y < 128; y += 8)
        for (int x = (y / 8) % 2 * 8; x < 128; x += 16)
            checkerboard.addWithoutMerging({x, y, 8, 8});
    juce::RectangleList<int> holed(bounds);
    holed.subtract(juce::Rectangle<int>(40, 36, 40, 44));
    struct Clip
    {
        const char* name;
        juce::RectangleList<int> region;
    };
    const std::vector<Clip> clips = {{"the whole table", juce::RectangleList<int>(bounds)},
                                     {"a square cut out", holed},
                                     {"a checkerboard of small squares", checkerboard},
                                     {"a clip partly beyond the table", juce::RectangleList<int>({-20, 50, 200, 30})},
                                     {"nothing", {}}};

    // One coverage for every case, as the window keeps one: the rows' storage grows and is reused.
    PathCoverage coverage;
    for (const auto& c : cases)
        for (const auto& clip : clips)
        {
            const auto path = c.path();
            juce::EdgeTable table(bounds, path, c.transform);
            // The edge table is clipped by cutting away the complement. For the clip with a square
            // cut out, that is the 40 by 44 square itself.
            juce::RectangleList<int> outside(bounds);
            outside.subtract(clip.region);
            for (const auto& r : outside)
                table.excludeRectangle(r);
            // The margin of 4 makes a pixel drawn just past the table count as a difference, since
            // the framework's side stays 0 there.
            const juce::Rectangle<int> recorded = bounds.expanded(4);
            CoverageRecorder expected(recorded), got(recorded);
            table.iterate(expected);
            coverage.build(bounds, path, c.transform);
            coverage.iterate(clip.region, got);

            int differing = 0, twice = 0, covered = 0;
            for (int y = recorded.getY(); y < recorded.getBottom(); ++y)
                for (int x = recorded.getX(); x < recorded.getRight(); ++x)
                {
                    differing += got.levelAt(x, y) != expected.levelAt(x, y) ? 1 : 0;
                    twice += got.visitsAt(x, y) > 1 ? 1 : 0;
                    covered += got.levelAt(x, y) != 0 ? 1 : 0;
                }
            EXPECT_EQ(differing, 0) << c.name << ", " << clip.name;
            EXPECT_EQ(twice, 0) << c.name << ", " << clip.name;
            EXPECT_EQ(got.outside, 0) << c.name << ", " << clip.name;
            // Two blank recordings would also agree, so a clip that has any area must show some
            // coverage.
            if (!clip.region.isEmpty())
            {
                EXPECT_GT(covered, 0) << c.name << ", " << clip.name;
            }
        }
}
