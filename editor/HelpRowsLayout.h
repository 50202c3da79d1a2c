#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Where the keybindings help puts its rows: in one, two or three columns, each column a key part (right-aligned)
// and a description part, at the largest text size (up to the preferred one) at which every row fits the area
// whole, so no text is cut or shortened. Widths are measured at the preferred font height and scale with it.
// Pure; the editor measures the texts with its font.
struct HelpRowWidths
{
    float key = 0.0f;
    float description = 0.0f;
};

struct HelpRowBoxes
{
    juce::Rectangle<int> key;
    juce::Rectangle<int> description;
};

struct HelpRowsLayout
{
    // The share of the preferred font height the rows are drawn at.
    float fontScale = 1.0f;
    int columns = 1;
    int rowHeight = 0;
    std::vector<HelpRowBoxes> rows;
};

HelpRowsLayout layoutHelpRows(juce::Rectangle<int> area, int preferredRowHeight,
                              const std::vector<HelpRowWidths>& widths);
