/*
 * Derives the footer's rectangles and waveform positions by plain arithmetic, with no state kept
 * between calls. computeFooterGeometry makes the columns; the value line, busy notice and waveform
 * strip are then cut from a column, and footerWaveformMarks works from the strip. headX reads only
 * the marks, so they must be made again whenever the strip or the window changes.
 */
#include "FooterLayout.h"

#include <algorithm>
#include <cmath>

FooterLayout computeFooterGeometry(juce::Rectangle<int> bounds)
{
    FooterLayout layout;
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // For a window of 800 x 600, f is 170, the columns start at y = 434 and are 162 px high.
    const int f = std::min(h, FooterLayout::kFooterHeight);
    const int top = y + h - f + 4;
    const int innerHeight = std::max(f - 8, 0);
    const int innerWidth = std::max(w - 16, 0);
    // The middle column takes what the division leaves over. 800 px wide gives 784 inside, side
    // columns of 261 and a middle of 262, which ends at 531 where the right column begins.
    const int third = innerWidth / 3;
    const int right = std::min(third, innerWidth - third);
    layout.leftColumn = {x + 8, top, third, innerHeight};
    layout.rightColumn = {x + 8 + innerWidth - right, top, right, innerHeight};
    layout.middleColumn = {x + 8 + third, top, innerWidth - third - right, innerHeight};
    layout.valueBounds = bottomLineOf(layout.rightColumn);
    layout.valueBoundsValid = true;
    return layout;
}

juce::Rectangle<int> bottomLineOf(juce::Rectangle<int> column)
{
    const int line = std::min(FooterLayout::kLineHeight, column.getHeight());
    return {column.getX(), column.getBottom() - line, column.getWidth(), line};
}

juce::Rectangle<float> busyNoticeBoundsIn(juce::Rectangle<int> rightColumn)
{
    const int rx = rightColumn.getX(), ry = rightColumn.getY();
    const int rw = rightColumn.getWidth(), rh = rightColumn.getHeight();
    const int s = std::min(rw, 86);
    return {static_cast<float>(rx + rw - s + 6), static_cast<float>(ry + 6), static_cast<float>(std::max(s - 12, 0)),
            static_cast<float>(std::max(std::min(rh, 84) - 12, 0))};
}

std::optional<juce::Rectangle<int>> waveformStripIn(juce::Rectangle<int> column, bool expanded)
{
    const int innerWidth = std::max(column.getWidth() - 20, 0);
    const int innerHeight = std::max(column.getHeight() - 12, 0);
    if (innerWidth < 16)
        return std::nullopt;
    const int stripHeight = expanded ? 200 : 20;
    // In a column 162 px high the small strip covers 113..133 below the column's top. The expanded
    // one starts 67 px above that top, so it reaches outside the column.
    const juce::Rectangle<int> strip(column.getX() + 10, column.getY() + 6 + innerHeight - (stripHeight + 23),
                                     innerWidth, stripHeight);
    if (strip.getWidth() < 2 || strip.getHeight() < 2)
        return std::nullopt;
    return strip;
}

FooterWaveformMarks footerWaveformMarks(juce::Rectangle<int> strip, double windowStart, double windowEnd, bool expanded)
{
    const int sx = strip.getX(), sw = strip.getWidth();
    const int span = std::max(sw - 1, 0);
    FooterWaveformMarks marks;
    marks.left = sx;
    marks.last = sx + span;
    marks.expanded = expanded;
    // Halves go to the even neighbour.
    marks.windowStartX = sx + static_cast<int>(std::nearbyint(span * windowStart));
    // An end at 0.9999 or beyond counts as the end of the buffer and takes the strip's last pixel
    // column.
    marks.windowEndX = windowEnd >= 0.9999 ? sx + sw - 1 : sx + static_cast<int>(std::nearbyint(span * windowEnd));
    marks.startX = expanded ? sx : marks.windowStartX;
    marks.endX = expanded ? marks.last : marks.windowEndX;
    return marks;
}

float FooterWaveformMarks::headX(double phase) const
{
    const double p = std::clamp(phase, 0.0, 1.0);
    if (expanded)
        return std::clamp(static_cast<float>(left + p * (last - left)), static_cast<float>(left),
                          static_cast<float>(last));
    if (std::abs(endX - startX) <= 1e-6)
        return static_cast<float>(startX);
    // startX can lie right of endX when the window's start is after its end, hence the min and
    // max, as clamp needs ordered limits. From 100 to 50, phase 0.25 gives 87.5.
    return std::clamp(static_cast<float>(startX + p * (endX - startX)), static_cast<float>(std::min(startX, endX)),
                      static_cast<float>(std::max(startX, endX)));
}
