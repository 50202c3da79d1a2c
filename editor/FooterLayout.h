#pragma once

#include <juce_graphics/juce_graphics.h>

#include <bitset>
#include <optional>

// The footer's geometry: the bottom 170 px of the window (all of it when smaller), inset by 8 px at the sides and
// 4 px at top and bottom, in three columns: the title on the left, the waveform in the middle and the selected
// parameter's info lines on the right, the busy notice at the right column's top right. The info texts come
// from the footer model; the rectangles are what painting and hit tests share.
struct FooterLayout
{
    static constexpr int kFooterHeight = 170;
    static constexpr int kLineHeight = 24;

    juce::Rectangle<int> leftColumn;
    juce::Rectangle<int> middleColumn;
    juce::Rectangle<int> rightColumn;
    juce::String infoText;
    juce::StringArray infoLines;
    // The strip of the last info line (the value): the bottom min(24, height) px of the right column.
    juce::Rectangle<int> valueBounds;
    bool valueBoundsValid = false;
};

// The three columns and the value strip of a window's local bounds.
FooterLayout computeFooterGeometry(juce::Rectangle<int> bounds);

// The busy notice's float rectangle inside the right column.
juce::Rectangle<float> busyNoticeBoundsIn(juce::Rectangle<int> rightColumn);

// The bottom min(24, height) px of a column.
juce::Rectangle<int> bottomLineOf(juce::Rectangle<int> column);

// The waveform strip of a column: 20 px high (200 when expanded), its bottom edge 23 px above the column's inner
// bottom; none when the column's inner width is below 16 px or the strip would be under 2 px.
std::optional<juce::Rectangle<int>> waveformStripIn(juce::Rectangle<int> column, bool expanded);

// Where the window markers and the play heads sit along a waveform strip, for a loop window from windowStart to
// windowEnd (fractions of the buffer). Expanded, the strip shows only the window: its markers sit at the ends.
struct FooterWaveformMarks
{
    int left = 0;
    int last = 0;
    int startX = 0;
    int endX = 0;
    // The window's markers as the strip that is not expanded places them.
    int windowStartX = 0;
    int windowEndX = 0;
    bool expanded = false;

    // The x of a head at a phase (0..1 of the loop window).
    float headX(double phase) const;
};

// Columns of a waveform strip's head rows, one bit each, that heads reach: what a frame repaints of them.
using FooterHeadColumns = std::bitset<256>;

FooterWaveformMarks footerWaveformMarks(juce::Rectangle<int> strip, double windowStart, double windowEnd,
                                        bool expanded);
