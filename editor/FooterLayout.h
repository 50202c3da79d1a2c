#pragma once

#include <juce_graphics/juce_graphics.h>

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
