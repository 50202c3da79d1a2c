#pragma once

#include <juce_graphics/juce_graphics.h>

#include <limits>
#include <vector>

// A filled path's coverage of each pixel, worked out exactly as the framework's edge table works it out: the same
// edge points from the same flattened lines, the same clamping at the table's sides, the same levels after the same
// winding rule. It differs in the steps, not in the result: each row's points are sorted by a plain insertion sort
// (rows hold a handful of points), a path of straight lines is read without the flattening iterator, and the clip is
// applied while the rows are walked rather than cut into the table, rectangle by rectangle, beforehand.
//
// Kept between fills so that its storage is reused. One thread at a time.
class PathCoverage
{
public:
    // Builds the table of a path under a transform over an area of device pixels.
    void build(juce::Rectangle<int> area, const juce::Path& path, const juce::AffineTransform& transform);

    // Calls a filler, as juce::EdgeTable::iterate does, with the coverage of each pixel of the table that lies inside
    // a clip of non-overlapping rectangles (device pixels): setEdgeTableYPos, handleEdgeTablePixel,
    // handleEdgeTablePixelFull and handleEdgeTableLine, with the values the framework's table would give after every
    // part of its bounds outside the clip was excluded.
    template <typename Filler> void iterate(const juce::RectangleList<int>& clip, Filler& filler);

private:
    struct Item
    {
        int x, level;
    };
    // A row's part of the clip: columns of pixels, half-open.
    struct Span
    {
        int begin, end;
    };

    void addLine(float x1, float y1, float x2, float y2);
    void flattenLines(const juce::Path& path, const juce::AffineTransform& transform, bool& hasCurves);
    void flattenCurves(const juce::Path& path, const juce::AffineTransform& transform);
    void widenRows();
    void sortRows(bool nonZeroWinding);
    // The row's spans of the clip within the table's columns, left to right; how many, and the first row below whose
    // spans may differ.
    int rowSpans(int y, const juce::RectangleList<int>& clip, int& sameUntil);

    static constexpr int kScale = 256;

    juce::Rectangle<int> bounds;
    int leftLimit = 0, rightLimit = 0, heightLimit = 0;
    // Each row's points at row * stride, rowCount of them; the stride grows when a row fills and is kept.
    std::vector<Item> items;
    std::vector<int> rowCount;
    int stride = 8;
    std::vector<Span> spans;
};

template <typename Filler> void PathCoverage::iterate(const juce::RectangleList<int>& clip, Filler& filler)
{
    // A filler that passes on only what falls inside the row's spans, cutting runs at their ends. A row's pixels
    // come left to right, so the spans before them are passed once.
    struct Clipped
    {
        Filler& to;
        const Span* span;
        const Span* end;

        void pixel(int x, int level)
        {
            while (span != end && span->end <= x)
                ++span;
            if (span == end || x < span->begin)
                return;
            if (level >= 255)
                to.handleEdgeTablePixelFull(x);
            else
                to.handleEdgeTablePixel(x, level);
        }
        void line(int x, int width, int level)
        {
            const int right = x + width;
            while (span != end && span->end <= x)
                ++span;
            for (const Span* s = span; s != end && s->begin < right; ++s)
            {
                const int begin = std::max(x, s->begin);
                const int stop = std::min(right, s->end);
                if (begin < stop)
                    to.handleEdgeTableLine(begin, stop - begin, level);
            }
        }
    };

    spans.resize(static_cast<std::size_t>(clip.getNumRectangles()));
    int spanCount = 0;
    int spansUntil = std::numeric_limits<int>::min();
    for (int y = 0; y < bounds.getHeight(); ++y)
    {
        int numPoints = rowCount[static_cast<std::size_t>(y)];
        if (--numPoints <= 0)
            continue;
        if (bounds.getY() + y >= spansUntil)
            spanCount = rowSpans(bounds.getY() + y, clip, spansUntil);
        if (spanCount == 0)
            continue;
        Clipped out{filler, spans.data(), spans.data() + spanCount};
        filler.setEdgeTableYPos(bounds.getY() + y);

        // The framework's walk along a row: a pixel's coverage is its share of the levels over it, runs of one level
        // are passed on whole.
        const Item* item = items.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        int x = item->x;
        int level = item->level;
        int accumulated = 0;
        while (--numPoints >= 0)
        {
            ++item;
            const int endX = item->x;
            const int endOfRun = endX / kScale;
            if (endOfRun == x / kScale)
                accumulated += (endX - x) * level;
            else
            {
                accumulated += (kScale - (x & 0xff)) * level;
                accumulated /= kScale;
                x /= kScale;
                if (accumulated > 0)
                    out.pixel(x, accumulated);
                if (level > 0)
                {
                    const int numPix = endOfRun - ++x;
                    if (numPix > 0)
                        out.line(x, numPix, level);
                }
                accumulated = (endX & 0xff) * level;
            }
            x = endX;
            level = item->level;
        }
        accumulated /= kScale;
        if (accumulated > 0)
            out.pixel(x / kScale, accumulated);
    }
}
