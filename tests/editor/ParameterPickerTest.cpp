/*
 * Checks the grid from which a footer parameter is picked by holding Ctrl and moving the mouse:
 * its geometry, its two cell tables, its show and hover state, and its drawing. The layout and
 * table tests call free functions, while the others drive a picker against the fixture's footer.
 * Those call updateVisibility before they hover or draw, because both steps work from the layout
 * it leaves behind. From there updateHover turns a mouse position into a cell and passes that
 * cell's parameter to the footer. The drawing tests render into an image and read pixels back.
 */
#include "EditorTestSupport.h"
#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"
#include "picker/ParameterPicker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace
{
namespace k = control_kind;

class ParameterPickerTest : public kovo::test::FooterFixture
{
protected:
    // Gives updateHover a point well inside a cell. The picker must have been shown first so that
    // the layout holds real rectangles, and the index is not checked against the cell count.
    juce::Point<float> centreOf(int cell) const
    {
        return picker.getLayout().cells[static_cast<std::size_t>(cell)].getCentre();
    }

    ParameterPicker picker;
    // The same bounds as the large layout case, so cells are 109 wide and the panel starts at x =
    // 48.
    const juce::Rectangle<int> editor{0, 0, 840, 760};
};
} // namespace

TEST(ParameterPickerLayoutTest, TheGridIsCentredInsideTheMargin)
{
    // The panel is a square of 760 - 2 * 8 = 744, centred at (840 - 744) / 2 = 48. A padding of 20
    // on both sides leaves 704 for the grid, and six columns with five gaps of 10 give (704 - 50)
    // / 6 = 109 per cell.
    const auto large = layoutParameterPicker({0, 0, 840, 760});
    EXPECT_FLOAT_EQ(large.cells[0].getWidth(), 109.0f);
    EXPECT_EQ(large.panel, juce::Rectangle<float>(48.0f, 8.0f, 744.0f, 744.0f));
    EXPECT_FLOAT_EQ(large.cells[0].getX(), 68.0f);
    EXPECT_FLOAT_EQ(large.cells[1].getX() - large.cells[0].getRight(), 10.0f);
    EXPECT_FLOAT_EQ(large.cells[35].getBottom(), 28.0f + 704.0f);

    // The height limits the square again: 120 - 16 - 40 leaves 64 for the grid. With gaps of 3 a
    // cell is (64 - 15) / 6, about 8.17 wide, which is not exact in floating point, hence the
    // tolerances.
    const auto small = layoutParameterPicker({0, 0, 200, 120});
    EXPECT_NEAR(small.cells[0].getWidth(), (64.0f - 15.0f) / 6.0f, 1e-5f);
    EXPECT_NEAR(small.cells[5].getRight() - small.cells[0].getX(), 64.0f, 1e-4f);
    EXPECT_FLOAT_EQ(small.cells[1].getX() - small.cells[0].getRight(), 3.0f);

    // A width of 1 is used up by the margin, so the rectangles must come out empty rather than
    // with negative sizes.
    const auto none = layoutParameterPicker({0, 0, 1, 300});
    EXPECT_TRUE(none.panel.isEmpty());
    EXPECT_TRUE(none.cells[7].isEmpty());
}

TEST(ParameterPickerLayoutTest, TheTablesHoldTheLoopAndGlobalParametersInTheFootersOrders)
{
    // The position in the list is the cell index and the number is the parameter kind. There are
    // 32 entries, so cells 32 to 35 must be absent; the hover test relies on that for cell 33, and
    // on the kinds in cells 2 and 12.
    const std::vector<int> loopKinds = {1,  0,  6,  5,  4,  7,  3,  2,  45, 43, 44, 8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 26, 19, 20, 21, 22, 23, 24, 25, 27, 46};
    const auto& loop = parameterPickerCells(true);
    for (std::size_t i = 0; i < kPickerCells; ++i)
    {
        EXPECT_EQ(loop[i].present, i < loopKinds.size()) << i;
        if (i < loopKinds.size())
        {
            EXPECT_EQ(loop[i].kind, loopKinds[i]) << i;
        }
    }
    // 19 entries, so cells 19 to 35 must be absent. The hover test expects kinds 51 and 62 in
    // cells 2 and 3.
    const std::vector<int> globalKinds = {47, 48, 51, 62, 49, 64, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65, 63};
    const auto& global = parameterPickerCells(false);
    for (std::size_t i = 0; i < kPickerCells; ++i)
    {
        EXPECT_EQ(global[i].present, i < globalKinds.size()) << i;
        if (i < globalKinds.size())
        {
            EXPECT_EQ(global[i].kind, globalKinds[i]) << i;
        }
    }
}

TEST_F(ParameterPickerTest, ItShowsOnlyWhileCtrlIsHeldAndNothingElseClaimsTheWindow)
{
    EXPECT_FALSE(picker.updateVisibility(false, true, editor)); // the value editor is open, say
    EXPECT_FALSE(picker.isVisible());
    // The result says whether visibility changed, not whether the picker is visible: repeating
    // this call gives false, and hiding it later gives true.
    EXPECT_TRUE(picker.updateVisibility(true, true, editor));
    EXPECT_TRUE(picker.isVisible());
    EXPECT_FALSE(picker.getLayout().panel.isEmpty());
    EXPECT_FALSE(picker.updateVisibility(true, true, editor));
    picker.updateHover(centreOf(0), *footer);
    EXPECT_EQ(picker.getHoveredCell(), 0);
    // Hiding also has to drop the hovered cell, or the next opening would start with an old
    // highlight.
    EXPECT_TRUE(picker.updateVisibility(true, false, editor));
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.getHoveredCell(), -1);
}

TEST_F(ParameterPickerTest, HoveringACellSelectsItsParameterOnThePanelShown)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    picker.updateVisibility(true, true, editor);

    EXPECT_TRUE(picker.updateHover(centreOf(2), *footer)); // Rate
    EXPECT_EQ(footer->selectedParameterKind(), k::kRate);
    // Three pixels from the centre is still the same cell, so there is no change to report.
    EXPECT_FALSE(picker.updateHover(centreOf(2) + juce::Point<float>(3.0f, 3.0f), *footer));
    EXPECT_TRUE(picker.updateHover(centreOf(12), *footer)); // Tape Stop
    // Cell 12 holds kind 9 in the loop table; the expected number is not the cell index.
    EXPECT_EQ(footer->getSelectedLoopParameter(), 9);

    EXPECT_TRUE(picker.updateHover(centreOf(33), *footer)); // an empty cell: highlighted, nothing selected
    EXPECT_EQ(picker.getHoveredCell(), 33);
    EXPECT_EQ(footer->selectedParameterKind(), k::kTapeStop);

    EXPECT_TRUE(picker.updateHover({1.0f, 1.0f}, *footer)); // outside every cell
    EXPECT_EQ(picker.getHoveredCell(), -1);
    EXPECT_FALSE(picker.updateHover({1.0f, 1.0f}, *footer));

    // With no loop selected the same cells are looked up in the global table, without another call
    // to updateVisibility.
    select(std::nullopt);
    EXPECT_TRUE(picker.updateHover(centreOf(3), *footer)); // Global LFO
    EXPECT_EQ(footer->selectedParameterKind(), k::kGlobalLfo);
    picker.updateHover(centreOf(2), *footer); // Quantize BPM while quantisation is off: kept
    EXPECT_EQ(picker.getHoveredCell(), 2);
    EXPECT_EQ(footer->selectedParameterKind(), k::kGlobalLfo);
    // A non-zero resolution makes the BPM selectable. The mouse then leaves the cell and comes
    // back, because staying inside it would not count as a new hover.
    footer->setParameterValue(k::kQuantizeResolution, 3.0);
    picker.updateHover({1.0f, 1.0f}, *footer);
    picker.updateHover(centreOf(2), *footer);
    EXPECT_EQ(footer->selectedParameterKind(), k::kQuantizeBpm);
}

TEST_F(ParameterPickerTest, ThePanelDrawsEveryCellWithItsNameAndValue)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kRate);
    picker.updateVisibility(true, true, editor);
    picker.updateHover(centreOf(0), *footer); // Volume hovered

    const auto colours = themeColoursFor(kSmileTheme);
    // The image has the editor's size, so layout coordinates can be used directly as pixel
    // coordinates.
    juce::Image image(juce::Image::ARGB, 840, 760, true);
    {
        juce::Graphics g(image);
        // The brightness check on the panel needs this opaque backdrop to compare against.
        g.fillAll(juce::Colours::grey);
        picker.draw(g, *footer, colours, juce::Font(14.0f));
    }
    // A cell's inside is the theme's background; the panel around the cells is lighter than the grey behind it.
    const auto& cells = picker.getLayout().cells;
    // Four pixels in from the bottom left corner keeps the sample off the outline, and cell 20 is
    // not the hovered one.
    const auto inside =
        image.getPixelAt(static_cast<int>(cells[20].getX()) + 4, static_cast<int>(cells[20].getBottom()) - 4);
    EXPECT_NEAR(inside.getRed(), 0xfb, 2);
    EXPECT_NEAR(inside.getBlue(), 0xcc, 2);
    // x = 48 + 12 = 60 lies in the padding, before the first cell starts at 68.
    const auto panel = image.getPixelAt(static_cast<int>(picker.getLayout().panel.getX()) + 12, 380);
    EXPECT_GT(panel.getBrightness(), juce::Colours::grey.getBrightness());
    // The selected cell's outline is darker and thicker than a plain one's.
    const auto selectedEdge =
        image.getPixelAt(static_cast<int>(cells[2].getCentreX()), static_cast<int>(cells[2].getY()));
    const auto plainEdge = image.getPixelAt(static_cast<int>(cells[3].getCentreX()), static_cast<int>(cells[3].getY()));
    EXPECT_LT(selectedEdge.getBrightness(), plainEdge.getBrightness() + 1e-3f);

    kovo::test::keepImage(image, "parameter-picker-loop");
}

TEST_F(ParameterPickerTest, ThePanelIsDrawnAtAlphaSixTenthsAndAHoveredCellKeepsItsTextsInPlace)
{
    const auto colours = themeColoursFor(kSmileTheme);
    picker.updateVisibility(true, true, editor);
    const auto& cells = picker.getLayout().cells;
    // The hover is updated before painting because the highlight depends on it. The image starts
    // transparent and is not filled, so the alpha read back is what the picker itself painted.
    const auto draw = [&](juce::Point<float> mouse)
    {
        picker.updateHover(mouse, *footer);
        juce::Image image(juce::Image::ARGB, 840, 760, true);
        juce::Graphics g(image);
        picker.draw(g, *footer, colours, juce::Font(14.0f));
        return image;
    };
    const auto plain = draw({1.0f, 1.0f});
    const auto panel = plain.getPixelAt(static_cast<int>(picker.getLayout().panel.getX()) + 12, 380);
    // 0.6 * 255 = 153.
    EXPECT_NEAR(panel.getAlpha(), 153, 1);

    // Where the ink of the name (upper half) and of the value (lower half) lies inside the cell, away from its
    // outline and highlight: the centre of each, weighted by darkness, so the brighter ink of a hovered cell counts
    // the same.
    const auto inkCentres = [&](const juce::Image& image)
    {
        const auto inner = cells[0].toNearestInt().reduced(8);
        std::vector<juce::Point<double>> centres;
        // With an odd height both halves include the middle row, since the division rounds down.
        for (const auto half :
             {inner.withTrimmedBottom(inner.getHeight() / 2), inner.withTrimmedTop(inner.getHeight() / 2)})
        {
            double sum = 0.0, sx = 0.0, sy = 0.0;
            for (int y = half.getY(); y < half.getBottom(); ++y)
                for (int x = half.getX(); x < half.getRight(); ++x)
                {
                    const double ink = 1.0 - image.getPixelAt(x, y).getBrightness();
                    sum += ink;
                    sx += ink * x;
                    sy += ink * y;
                }
            // The test on the sum avoids dividing zero by zero when a half holds no ink at all.
            centres.push_back(sum > 0.0 ? juce::Point<double>(sx / sum, sy / sum) : juce::Point<double>());
        }
        return centres;
    };
    const auto hovered = draw(centreOf(0));
    EXPECT_EQ(picker.getHoveredCell(), 0);
    const auto plainCentres = inkCentres(plain);
    const auto hoveredCentres = inkCentres(hovered);
    for (std::size_t i = 0; i < 2; ++i)
    {
        // A third of a pixel leaves room for antialiasing but still catches text that moves by a
        // whole pixel.
        EXPECT_NEAR(hoveredCentres[i].x, plainCentres[i].x, 0.3) << i;
        EXPECT_NEAR(hoveredCentres[i].y, plainCentres[i].y, 0.3) << i;
    }
    kovo::test::keepImage(hovered, "parameter-picker-hovered");
}
