#include "PathCoverage.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

void PathCoverage::build(juce::Rectangle<int> area, const juce::Path& path, const juce::AffineTransform& transform)
{
    bounds = area;
    leftLimit = kScale * bounds.getX();
    rightLimit = kScale * bounds.getRight();
    heightLimit = kScale * bounds.getHeight();
    const auto rows = static_cast<std::size_t>(std::max(0, bounds.getHeight()));
    rowCount.assign(rows, 0);
    // Grown, never shrunk: a row's slots are written before they are read, so they need no clearing.
    if (items.size() < rows * static_cast<std::size_t>(stride))
        items.resize(rows * static_cast<std::size_t>(stride));

    bool hasCurves = false;
    flattenLines(path, transform, hasCurves);
    if (hasCurves)
    {
        std::fill(rowCount.begin(), rowCount.end(), 0);
        flattenCurves(path, transform);
    }
    sortRows(path.isUsingNonZeroWinding());
}

void PathCoverage::widenRows()
{
    // Each row's points moved, last row first, to a stride twice as long.
    const auto oldStride = static_cast<std::size_t>(stride);
    stride *= 2;
    if (items.size() < rowCount.size() * static_cast<std::size_t>(stride))
        items.resize(rowCount.size() * static_cast<std::size_t>(stride));
    for (std::size_t row = rowCount.size(); row-- > 1;)
        std::copy_backward(items.begin() + static_cast<std::ptrdiff_t>(row * oldStride),
                           items.begin() + static_cast<std::ptrdiff_t>(row * oldStride) + rowCount[row],
                           items.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(stride)) +
                               rowCount[row]);
}

void PathCoverage::addLine(float x1, float y1, float x2, float y2)
{
    // The framework's steps down a line: in 1/256 rows, a point at the middle of each step, the steps short enough
    // that a shallow line leaves a point every few columns, each point held inside the table's columns.
    int top = juce::roundToInt(y1 * 256.0f);
    int bottom = juce::roundToInt(y2 * 256.0f);
    if (top == bottom)
        return;
    top -= kScale * bounds.getY();
    bottom -= kScale * bounds.getY();
    const int startY = top;
    int direction = -1;
    if (top > bottom)
    {
        std::swap(top, bottom);
        direction = 1;
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, heightLimit);
    if (top >= bottom)
        return;
    const double startX = 256.0f * x1;
    const double multiplier = (x2 - x1) / (y2 - y1);
    const int stepSize = juce::jlimit(1, 256, 256 / (1 + static_cast<int>(std::abs(multiplier))));
    // Row by row: a row's steps end at its bottom, so each row's count is read and written once.
    for (int row = top / kScale; top < bottom; ++row)
    {
        const int rowEnd = std::min(bottom, (row + 1) * kScale);
        const int steps = (rowEnd - top + stepSize - 1) / stepSize;
        auto& count = rowCount[static_cast<std::size_t>(row)];
        while (count + steps > stride)
            widenRows();
        Item* out = items.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
                    static_cast<std::size_t>(count);
        count += steps;
        do
        {
            const int step = std::min(stepSize, rowEnd - top);
            int x = juce::roundToInt(startX + multiplier * ((top + (step >> 1)) - startY));
            if (x < leftLimit)
                x = leftLimit;
            else if (x >= rightLimit)
                x = rightLimit - 1;
            *out++ = {x, direction * step};
            top += step;
        } while (top < rowEnd);
    }
}

void PathCoverage::flattenLines(const juce::Path& path, const juce::AffineTransform& transform, bool& hasCurves)
{
    // The lines the flattening iterator gives for a path of straight lines: each line from where the last ended, and
    // a closing line back to the sub-path's start unless it already ends there.
    const bool identity = transform.isIdentity();
    float x = 0.0f, y = 0.0f, startX = 0.0f, startY = 0.0f;
    juce::Path::Iterator element(path);
    while (element.next())
    {
        switch (element.elementType)
        {
        case juce::Path::Iterator::startNewSubPath:
            x = element.x1;
            y = element.y1;
            if (!identity)
                transform.transformPoint(x, y);
            startX = x;
            startY = y;
            break;
        case juce::Path::Iterator::lineTo:
        {
            float toX = element.x1, toY = element.y1;
            if (!identity)
                transform.transformPoint(toX, toY);
            addLine(x, y, toX, toY);
            x = toX;
            y = toY;
            break;
        }
        case juce::Path::Iterator::closePath:
            if (x != startX || y != startY)
                addLine(x, y, startX, startY);
            x = startX;
            y = startY;
            break;
        case juce::Path::Iterator::quadraticTo:
        case juce::Path::Iterator::cubicTo:
            hasCurves = true;
            return;
        }
    }
}

void PathCoverage::flattenCurves(const juce::Path& path, const juce::AffineTransform& transform)
{
    juce::PathFlatteningIterator line(path, transform);
    while (line.next())
        addLine(line.x1, line.y1, line.x2, line.y2);
}

void PathCoverage::sortRows(bool nonZeroWinding)
{
    // Windings summed into levels along each row, as the framework's table does once it is built: points at one
    // column merged, a level past full folded by the winding rule, the row's last level zero.
    for (std::size_t row = 0; row < rowCount.size(); ++row)
    {
        const int count = rowCount[row];
        if (count == 0)
            continue;
        Item* first = items.data() + row * static_cast<std::size_t>(stride);
        Item* end = first + count;
        for (Item* i = first + 1; i < end; ++i)
        {
            const Item moving = *i;
            Item* j = i;
            while (j > first && (j - 1)->x > moving.x)
            {
                *j = *(j - 1);
                --j;
            }
            *j = moving;
        }
        const Item* source = first;
        Item* out = first;
        int merged = count;
        int level = 0;
        while (source < end)
        {
            level += source->level;
            const int x = source->x;
            ++source;
            while (source < end && source->x == x)
            {
                level += source->level;
                ++source;
                --merged;
            }
            int corrected = std::abs(level);
            if (corrected / kScale)
            {
                if (nonZeroWinding)
                    corrected = 255;
                else
                {
                    corrected &= 511;
                    if (corrected / kScale)
                        corrected = 511 - corrected;
                }
            }
            *out++ = {x, corrected};
        }
        (out - 1)->level = 0;
        rowCount[row] = merged;
    }
}

int PathCoverage::rowSpans(int y, const juce::RectangleList<int>& clip, int& sameUntil)
{
    Span* out = spans.data();
    int count = 0;
    sameUntil = std::numeric_limits<int>::max();
    for (const auto& r : clip)
    {
        if (y < r.getY())
        {
            sameUntil = std::min(sameUntil, r.getY());
            continue;
        }
        if (y >= r.getBottom())
            continue;
        sameUntil = std::min(sameUntil, r.getBottom());
        const int begin = std::max(r.getX(), bounds.getX());
        const int end = std::min(r.getRight(), bounds.getRight());
        if (begin >= end)
            continue;
        int at = count++;
        while (at > 0 && out[at - 1].begin > begin)
        {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = {begin, end};
    }
    return count;
}
