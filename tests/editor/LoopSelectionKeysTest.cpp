/*
 * Sends keys and clicks to a running editor window and checks how the selection, the copied loop
 * and the processor's active loop relate. The fixture supplies three loops, and ticksFor lets the
 * editor catch up with the processor between an action and its check.
 */
#include "HeldKeysFixture.h"

#include <gtest/gtest.h>

using namespace kovo::test;

using LoopSelectionKeysTest = KeyboardWindowFixture;

TEST_F(LoopSelectionKeysTest, VAfterTheCopiedLoopWasDeletedIsUsedAndChangesNothing)
{
    editor->getLoopManager().setSelection(loops[1]);
    EXPECT_TRUE(down(kC));
    up(kC);
    ASSERT_TRUE(processor->deleteLoop(loops[1]));
    ticksFor(0.1);
    ASSERT_EQ(processor->getLoopHandles().size(), 2u);
    // Taken after the deletion has settled, so the comparison at the end shows the effect of V
    // alone.
    const auto selected = editor->getLoopManager().getSelectedLoop();

    EXPECT_TRUE(down(kV)) << "the key is used";
    up(kV);
    EXPECT_EQ(processor->getLoopHandles().size(), 2u);
    ASSERT_TRUE(editor->getCopiedLoop().has_value());
    // The copy is kept as the loop's handle, which outlives the loop; V finds nothing behind it
    // and adds no loop.
    EXPECT_TRUE(sameVoiceHandle(*editor->getCopiedLoop(), loops[1]));
    EXPECT_EQ(editor->getLoopManager().getSelectedLoop().has_value(), selected.has_value());
}

TEST_F(LoopSelectionKeysTest, ADoubleClickOnEmptySpaceShowsTheGlobalPanelWhileTheHostActsOnTheFirstLoop)
{
    auto& manager = editor->getLoopManager();
    manager.setSelection(loops[1]);
    ticksFor(0.2);
    ASSERT_TRUE(editor->isLoopPanelActive());
    ASSERT_TRUE(sameVoiceHandle(*processor->getPublishedActiveLoop(), loops[1]));

    // The loop area's top-left corner holds no loop.
    const juce::Point<float> empty{20.0f, 20.0f};
    manager.mouseDown(mouseAt(manager, empty, 1));
    manager.mouseUp(mouseAt(manager, empty, 1));
    // A double click arrives as a single press and release followed by a press with click count 2.
    manager.mouseDown(mouseAt(manager, empty, 2));
    manager.mouseUp(mouseAt(manager, empty, 2));
    // Half a second of ticks shows that the editor does not select the processor's active loop
    // again by itself.
    ticksFor(0.5);
    EXPECT_FALSE(manager.getSelectedLoop().has_value());
    EXPECT_FALSE(editor->isLoopPanelActive());
    const auto active = processor->getPublishedActiveLoop();
    ASSERT_TRUE(active.has_value());
    EXPECT_TRUE(sameVoiceHandle(*active, loops[0])) << "the host parameters act on the first loop";

    // A loop chosen elsewhere (as the grid or a script chooses one) is shown again.
    processor->setActiveLoop(loops[2]);
    ticksFor(0.2);
    ASSERT_TRUE(manager.getSelectedLoop().has_value());
    EXPECT_TRUE(sameVoiceHandle(*manager.getSelectedLoop(), loops[2]));

    // A deleted selection still moves to the loop the processor takes.
    ASSERT_TRUE(processor->deleteLoop(loops[2]));
    ticksFor(0.5);
    ASSERT_TRUE(manager.getSelectedLoop().has_value());
    EXPECT_TRUE(sameVoiceHandle(*manager.getSelectedLoop(), loops[0]));
}
