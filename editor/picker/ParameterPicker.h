#pragma once

#include "Theme.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

class FooterModel;

// The 6 x 6 panel of footer parameters shown while Ctrl is held: one cell per parameter of the panel the footer
// shows (the loop's while a loop is selected, else the global ones), each with its name and value. Hovering a cell
// selects its parameter at once, so the arrow keys, the background drag and the footer then act on it.
//
// Threads: message thread only.

constexpr int kPickerColumns = 6;
constexpr int kPickerCells = kPickerColumns * kPickerColumns;

struct PickerCell
{
    int kind = 0;
    bool present = false;
};

using PickerCells = std::array<PickerCell, kPickerCells>;

// The loop table (the LOOP panel's 32 parameters in the footer's order) or the global table (the 19 in the order
// LEFT and RIGHT walk them); the remaining cells are empty. Built once.
const PickerCells& parameterPickerCells(bool loopPanel);

struct PickerLayout
{
    juce::Rectangle<float> panel;
    // Row-major: cell 6r + c is row r, column c.
    std::array<juce::Rectangle<float>, kPickerCells> cells{};
};

// The grid centred on the editor's local bounds, inside a 28 px margin.
PickerLayout layoutParameterPicker(juce::Rectangle<int> localBounds);

class ParameterPicker
{
public:
    // Shows the panel exactly while it may show and Ctrl is down; true when that changed (repaint).
    bool updateVisibility(bool mayShow, bool ctrlDown, juce::Rectangle<int> localBounds);
    // Lays the panel out again while it shows.
    void layout(juce::Rectangle<int> localBounds);
    // The cell under the mouse (editor coordinates) becomes the hovered cell, and its parameter the footer's
    // selection unless it is empty or it is Quantize BPM while quantisation is off. True when the hovered cell or
    // the selection changed (repaint).
    bool updateHover(juce::Point<float> mouse, FooterModel& footer);

    bool isVisible() const { return visible; }
    int getHoveredCell() const { return hoveredCell; }
    const PickerLayout& getLayout() const { return cellLayout; }

    void draw(juce::Graphics& g, const FooterModel& footer, const ThemeColours& colours, const juce::Font& font) const;

private:
    bool visible = false;
    int hoveredCell = -1;
    PickerLayout cellLayout;
};
