/*
 * Lays out a square grid of parameter cells, finds the one under the mouse and paints them with
 * names and values from the footer model. updateVisibility computes the rectangles when the panel
 * appears; updateHover and draw then read those stored rectangles and look up the same index in
 * one of two static tables. Which table applies is asked of the footer on each call, so the grid
 * follows a change of panel without a new layout. Hovering writes the selection into the footer,
 * and draw reads it back to mark the selected cell.
 */
#include "ParameterPicker.h"

#include "footer/FooterModel.h"
#include "footer/FooterParameterKinds.h"

#include <algorithm>

namespace
{
namespace k = control_kind;

PickerCells buildLoopCells()
{
    PickerCells cells{};
    std::size_t next = 0;
    for (const int loopParameter : loopParameterOrder())
    {
        const int kind = kindOfLoopParameter(loopParameter);
        // Kinds that belong to an input slot get no cell. They do not advance next, so the filled
        // cells stay contiguous and the absent ones gather at the end.
        if (inputSlotOf(kind))
            continue;
        if (next == cells.size())
            break;
        cells[next++] = {kind, true};
    }
    return cells;
}

PickerCells buildGlobalCells()
{
    PickerCells cells{};
    std::size_t next = 0;
    // Relies on the cycle fitting into the 36 cells, as next is not compared with the size here.
    for (const int index : globalParameterCycle())
        cells[next++] = {globalKindAt(index), true};
    return cells;
}

bool isEnabledCell(const PickerCell& cell, bool quantizeOn)
{
    // Quantize BPM is the one kind that can be present and yet disabled.
    return cell.present && !(cell.kind == k::kQuantizeBpm && !quantizeOn);
}
} // namespace

const PickerCells& parameterPickerCells(bool loopPanel)
{
    // Both tables are built on the first call, whichever panel it asks for, and live until the
    // program ends, so the returned reference stays valid.
    static const PickerCells loopCells = buildLoopCells();
    static const PickerCells globalCells = buildGlobalCells();
    return loopPanel ? loopCells : globalCells;
}

PickerLayout layoutParameterPicker(juce::Rectangle<int> localBounds)
{
    PickerLayout layout;
    const auto x = static_cast<float>(localBounds.getX());
    const auto y = static_cast<float>(localBounds.getY());
    const auto w = static_cast<float>(localBounds.getWidth());
    const auto h = static_cast<float>(localBounds.getHeight());
    // Without room the rectangles stay empty: draw then paints nothing and no cell contains the
    // mouse.
    if (w <= 1.0f || h <= 1.0f)
        return layout;
    const float aw = std::max(w - 56.0f, 0.0f);
    const float ah = std::max(h - 56.0f, 0.0f);
    const float side = std::max(std::min(aw, ah), 1.0f);
    const float gap = std::clamp(side * 0.016f, 3.0f, 10.0f);
    // Bounds of 656 x 456 give aw 600, ah 400, side 400, gap 6.4 and a cell of (400 - 32) / 6,
    // about 61.3. In a tiny area the lower limits win: side 1 gives gap 3, cell 1 and a total of
    // 21, more than side.
    const float cell = std::max((side - 5.0f * gap) / 6.0f, 1.0f);
    const float total = 6.0f * cell + 5.0f * gap;
    const float gx = x + 28.0f + aw / 2.0f - total / 2.0f;
    const float gy = y + 28.0f + ah / 2.0f - total / 2.0f;
    // The panel reaches 20 px beyond the grid on each side, which leaves 8 px of the 28 px margin
    // free on the tighter axis.
    layout.panel = {gx - 20.0f, gy - 20.0f, std::max(total + 40.0f, 0.0f), std::max(total + 40.0f, 0.0f)};
    for (int r = 0; r < kPickerColumns; ++r)
        for (int c = 0; c < kPickerColumns; ++c)
            layout.cells[static_cast<std::size_t>(r * kPickerColumns + c)] = {gx + c * (cell + gap),
                                                                              gy + r * (cell + gap), cell, cell};
    return layout;
}

bool ParameterPicker::updateVisibility(bool mayShow, bool ctrlDown, juce::Rectangle<int> localBounds)
{
    const bool show = mayShow && ctrlDown;
    const bool changed = show != visible;
    visible = show;
    // The layout is computed only on appearing; if the bounds change while the panel shows, layout
    // has to be called separately.
    if (changed && visible)
        layout(localBounds);
    // Otherwise the picker would reappear with its old cell highlighted before the mouse is looked
    // at again.
    if (changed && !visible)
        hoveredCell = -1;
    return changed;
}

void ParameterPicker::layout(juce::Rectangle<int> localBounds)
{
    cellLayout = layoutParameterPicker(localBounds);
}

bool ParameterPicker::updateHover(juce::Point<float> mouse, FooterModel& footer)
{
    int hovered = -1;
    // The gaps between cells belong to none of them: there the highlight goes away, but the footer
    // keeps its selection.
    for (int i = 0; i < kPickerCells && hovered < 0; ++i)
        if (cellLayout.cells[static_cast<std::size_t>(i)].contains(mouse))
            hovered = i;
    bool changed = hovered != hoveredCell;
    hoveredCell = hovered;
    if (hovered < 0)
        return changed;

    const bool loopPanel = footer.isLoopPanelActive();
    const auto& cell = parameterPickerCells(loopPanel)[static_cast<std::size_t>(hovered)];
    // An empty or disabled cell is still highlighted as hovered; it just selects nothing.
    if (!isEnabledCell(cell, footer.isQuantizeOn()))
        return changed;
    if (loopPanel)
    {
        const auto loopParameter = footerParameterToLoopParameter(cell.kind);
        // Comparing with the current selection keeps a resting mouse from reporting a change, and
        // so a repaint, on each call.
        if (loopParameter && *loopParameter != footer.getSelectedLoopParameter())
        {
            footer.setSelectedLoopParameter(*loopParameter);
            changed = true;
        }
    }
    else if (const auto index = globalIndexOfKind(cell.kind); index && *index != footer.getSelectedGlobalParameter())
    {
        footer.setSelectedGlobalParameter(*index);
        changed = true;
    }
    return changed;
}

void ParameterPicker::draw(juce::Graphics& g, const FooterModel& footer, const ThemeColours& colours,
                           const juce::Font& font) const
{
    if (!visible || cellLayout.panel.getWidth() <= 0.0f || cellLayout.panel.getHeight() <= 0.0f)
        return;
    // The panel colour carries an alpha of its own; the picker's panel is drawn at 0.6 whatever it is.
    g.setColour(colours.panel.withAlpha(0.6f));
    g.fillRoundedRectangle(cellLayout.panel, 14.0f);
    g.setColour(colours.panelOutline.withAlpha(0.7f));
    g.drawRoundedRectangle(cellLayout.panel, 14.0f, 1.2f);

    const bool quantizeOn = footer.isQuantizeOn();
    const int selectedKind = footer.selectedParameterKind();
    const auto& cells = parameterPickerCells(footer.isLoopPanelActive());
    g.setFont(font);
    for (int i = 0; i < kPickerCells; ++i)
    {
        const auto& cell = cells[static_cast<std::size_t>(i)];
        const auto cellArea = cellLayout.cells[static_cast<std::size_t>(i)];
        auto area = cellArea;
        const bool enabled = isEnabledCell(cell, quantizeOn);
        // An absent cell keeps kind 0, so present must be tested as well, or empty cells would be
        // marked whenever the selected kind is 0.
        const bool selected = cell.present && cell.kind == selectedKind;
        const bool hovered = i == hoveredCell;
        if (hovered)
        {
            g.setColour(colours.primary.withMultipliedAlpha(0.15f));
            g.fillRoundedRectangle(area.expanded(5.0f), 11.5f);
            area = area.expanded(2.0f);
        }
        g.setColour(colours.background.withMultipliedAlpha(0.98f));
        g.fillRoundedRectangle(area, 10.0f);

        // The later rules win: selection lifts the outline to at least 0.95, and hovering makes it
        // 1, even on an empty cell.
        float alpha = !cell.present ? 0.22f : (enabled ? 0.85f : 0.35f);
        if (selected)
            alpha = std::max(alpha, 0.95f);
        if (hovered)
            alpha = 1.0f;
        const float thickness = hovered ? 2.7f : (selected ? 2.1f : 1.0f);
        g.setColour(colours.primary.withMultipliedAlpha(alpha));
        g.drawRoundedRectangle(area, 10.0f, thickness);

        if (!cell.present)
            continue;
        // The texts keep their place when the cell grows under the mouse.
        const auto whole = cellArea.toNearestInt();
        // The rest of the height is split in two without losing an odd pixel: a 61 px cell gives a
        // = 51, so 25 for the name and 26 for the value.
        const int a = std::max(whole.getHeight() - 10, 0);
        const int innerWidth = std::max(whole.getWidth() - 12, 0);
        g.setColour(enabled ? colours.primary.withMultipliedAlpha(hovered ? 1.0f : 0.92f)
                            : colours.secondary.withMultipliedAlpha(0.7f));
        g.drawFittedText(footer.parameterDisplayName(cell.kind),
                         {whole.getX() + 6, whole.getY() + 5, innerWidth, a / 2}, juce::Justification::centred, 1);
        g.drawFittedText(footer.parameterValueText(cell.kind, footer.parameterValue(cell.kind)),
                         {whole.getX() + 6, whole.getY() + 5 + a / 2, innerWidth, a - a / 2},
                         juce::Justification::centred, 1);
    }
}
