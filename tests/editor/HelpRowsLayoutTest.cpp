/*
 * Checks the help text's layout at two levels. The first test gives the layout function made-up
 * row widths and areas and checks the column count, the text scale and that each row fits. The
 * second opens the overlay in a real editor at several window sizes, paints it and checks the
 * resulting rows against the overlay's bounds.
 */
#include "HelpRowsLayout.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
TEST(HelpRowsLayoutTest, RowsGoIntoColumnsOrSmallerTextUntilAllFit)
{
    const std::vector<HelpRowWidths> widths(22, HelpRowWidths{100.0f, 200.0f});
    struct Case
    {
        juce::Rectangle<int> area;
        int columns;
        bool fullSize;
    };
    // Each row's texts take 100 + 200 = 300 px at full size. Two columns in 700 px get at most 350
    // px each, which is enough; in 400 px they get at most 200 px, so the text must shrink too. An
    // area of exactly 300 px must also shrink it, since a row needs more than its two texts.
    const Case cases[] = {
        {{0, 0, 700, 22 * 26}, 1, true},  // room for everything
        {{0, 0, 700, 11 * 26}, 2, true},  // half the height: two columns
        {{0, 0, 300, 22 * 26}, 1, false}, // narrow: smaller text
        {{0, 0, 400, 200}, 2, false},     // both: columns and smaller text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.area.toString());
        const auto layout = layoutHelpRows(c.area, 26, widths);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.fontScale >= 1.0f, c.fullSize);
        ASSERT_EQ(layout.rows.size(), widths.size());
        for (std::size_t i = 0; i < widths.size(); ++i)
        {
            const auto& row = layout.rows[i];
            EXPECT_TRUE(c.area.contains(row.key)) << i;
            EXPECT_TRUE(c.area.contains(row.description)) << i;
            EXPECT_GE(row.key.getWidth(), widths[i].key * layout.fontScale) << i;
            EXPECT_GE(row.description.getWidth(), widths[i].description * layout.fontScale) << i;
        }
    }
}

using HelpOverlayTest = ProcessorBlocksTest;

TEST_F(HelpOverlayTest, EveryBindingIsShownWholeAtEveryWindowSize)
{
    makeLoopOfSeconds(*processor, 1, 1.0);
    block();
    KovoEditor editor(*processor);
    editor.setFocusAssumedForTesting(true);
    // The smallest window the scale rules give (a screen 740 px high or less), 1080p's fit, the design size and a
    // large scale.
    const juce::Point<int> sizes[] = {{571, 517}, {725, 656}, {753, 681}, {840, 760}, {1123, 1016}};
    for (const auto size : sizes)
    {
        SCOPED_TRACE(size.toString());
        editor.setSize(size.x, size.y);
        editor.keyPressed(juce::KeyPress('h', {}, 'h'));
        for (int tick = 0; tick < 20; ++tick)
            editor.timerCallback();
        ASSERT_TRUE(editor.isHelpOverlayVisible());
        const auto image = renderComponent(editor);
        const auto& layout = editor.getHelpRowsLayout();
        // Without this count a layout with missing rows, or none, would pass the loop below.
        ASSERT_EQ(layout.rows.size(), KovoEditor::helpRowCount());
        const auto panel = editor.getHelpOverlayBounds();
        for (const auto& row : layout.rows)
        {
            EXPECT_TRUE(panel.contains(row.key));
            EXPECT_TRUE(panel.contains(row.description));
        }
        // Readable text: no smaller than 9 px.
        EXPECT_GE(layout.rowHeight, 9);
        keepImage(image, "help-overlay-" + juce::String(size.x) + "x" + juce::String(size.y));
        // The next size has to open the overlay again with its own H.
        editor.closeHelpOverlay();
    }
}
} // namespace
