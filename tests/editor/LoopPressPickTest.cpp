/*
 * Checks which loop a press picks when several views lie under it. The first test feeds distances
 * straight into the two picking steps: nearestPressTie finds the views sharing the smallest
 * distance, and pressedViewOfTie chooses among them from the current selection. The second presses
 * a real stack of loops in an editor, where each press changes the selection that the next one
 * cycles from.
 */
#include "loops/LoopPressPick.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace kovo::test;

namespace
{
TEST(LoopPressPickTest, TheNearestCentreWinsAndATieCyclesFromTheSelectedView)
{
    using Hits = std::vector<std::optional<float>>;
    struct Case
    {
        Hits hits;
        std::optional<std::size_t> selected;
        std::optional<std::size_t> pressed;
    };
    const auto none = std::nullopt;
    // Each entry of hits is one view's distance from the press to its centre, or none where the
    // press misses it. With {2, none, 2} and view 0 selected, the tie holds views 0 and 2, so the
    // choice skips to 2; from the last tied view it wraps to the first.
    const Case cases[] = {
        {{}, none, none},
        {{none, none}, 0, none},
        {{4.0f, 1.0f, 9.0f}, none, 1},
        {{4.0f, 1.0f, 9.0f}, 0, 1},    // the nearer centre wins over the selection
        {{2.0f, 2.0f, 2.0f}, none, 0}, // at equal distance the first made
        {{2.0f, 2.0f, 2.0f}, 0, 1},
        {{2.0f, 2.0f, 2.0f}, 1, 2},
        {{2.0f, 2.0f, 2.0f}, 2, 0},
        {{2.0f, none, 2.0f}, 0, 2},
        {{2.0f, 1.0f, 2.0f}, 0, 1},
    };
    for (const auto& c : cases)
    {
        const auto tie = nearestPressTie(c.hits);
        EXPECT_EQ(pressedViewOfTie(tie, c.selected), c.pressed);
    }
}

using LoopStackTest = ProcessorBlocksTest;

TEST_F(LoopStackTest, EverySixteenLoopsOfAStackIsSelectedByPressesAlone)
{
    for (std::uint32_t n = 1; n <= 16; ++n)
        makeSmallLoop(*processor, 48000, n);
    block();
    KovoEditor editor(*processor);
    editor.setSize(840, 760);
    auto& manager = editor.getLoopManager();
    // Starting without a selection makes the first press take the first loop made, which the
    // seventeenth press relies on.
    manager.setSelection(std::nullopt);
    // Placed directly in the manager; no editor tick runs afterwards that could move the views
    // apart.
    for (const auto handle : processor->getLoopHandles())
        manager.placeLoop(handle, 0.0, 0.0);
    const auto centre = manager.getViews().front()->getBounds().getCentre().toFloat();
    for (const auto& view : manager.getViews())
        ASSERT_EQ(view->getBounds().getCentre().toFloat(), centre);

    // Presses inside the rings, off their ring bands: each goes to the next loop of the stack.
    std::set<std::uint64_t> reached;
    std::optional<kovo::VoiceHandle> previous;
    for (int press = 0; press < 16; ++press)
    {
        const auto event = mouseAt(manager, centre);
        manager.mouseDown(event);
        manager.mouseUp(event);
        const auto selected = manager.getSelectedLoop();
        ASSERT_TRUE(selected.has_value());
        if (previous)
        {
            // Without cycling, a press would return the same loop again and the rest of the stack
            // could not be reached.
            EXPECT_FALSE(sameVoiceHandle(*previous, *selected));
        }
        previous = selected;
        reached.insert(voiceHandleKey(*selected));
    }
    EXPECT_EQ(reached.size(), 16u);
    // The seventeenth press comes back to the first loop.
    const auto event = mouseAt(manager, centre);
    manager.mouseDown(event);
    manager.mouseUp(event);
    EXPECT_TRUE(sameVoiceHandle(*manager.getSelectedLoop(), processor->getLoopHandles().front()));
    keepImage(renderComponent(editor), "loop-stack-of-sixteen");
}
} // namespace
