/*
 * Checks how the editor's timer tick reconciles what the user just changed with what the processor
 * publishes. A local edit or selection must survive ticks that still see the older published
 * state, and once a block has carried it through, changes from other surfaces must show again.
 * Tests therefore call blocks and ticks separately, and their order is what is being tested. The
 * last test reads the transport buttons' state from rendered pixels.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
class EditorTickTest : public ProcessorBlocksTest
{
protected:
    EditorTickTest()
    {
        loopA = makeSmallLoop(*processor, 48000, 1u);
        loopB = makeSmallLoop(*processor, 48000, 2u);
        loopC = makeSmallLoop(*processor, 48000, 3u);
    }

    kovo::VoiceHandle loopA, loopB, loopC;
};
} // namespace

TEST_F(EditorTickTest, AGlobalEditIsKeptUntilTheProcessorPublishesIt)
{
    KovoEditor editor(*processor);
    block();
    editor.timerCallback();
    // The starting value must differ from both later ones, or a tick that restored the old state
    // could not be noticed.
    ASSERT_DOUBLE_EQ(editor.getCachedGlobals().inputDb, -6.0);

    editor.setParameterValue(52, -3.0);
    editor.commitGlobalControls();
    // No block has run: the processor still publishes -6, and the footer keeps the edit.
    for (int tick = 0; tick < 3; ++tick)
    {
        // Several ticks run because a hold that lasted for just one would let -6 return on the
        // second.
        editor.timerCallback();
        EXPECT_DOUBLE_EQ(editor.getCachedGlobals().inputDb, -3.0);
    }
    block();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.getCachedGlobals().inputDb, -3.0);
    // The footer alone could still be showing its held edit; the published value proves that the
    // processor took it.
    ASSERT_TRUE(processor->getPublishedGlobalControlState().inputDb.has_value());
    EXPECT_DOUBLE_EQ(*processor->getPublishedGlobalControlState().inputDb, -3.0);

    // Once confirmed, another surface's change reaches the footer.
    auto global = processor->getPublishedGlobalControlState();
    // Starting from the published state changes this one value and leaves the other globals as
    // they are.
    global.inputDb = -10.0;
    processor->setGlobalControlState(global);
    block();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.getCachedGlobals().inputDb, -10.0);
}

TEST_F(EditorTickTest, ALoopEditIsKeptUntilItsBlockHasPushedIt)
{
    KovoEditor editor(*processor);
    editor.getLoopManager().selectLoop(loopB);
    block();
    editor.timerCallback();
    ASSERT_TRUE(editor.getFooterSelectedLoop().has_value());
    // Parameter 1 is the selected loop's volume, as the engine's volumeDb confirms further down.
    ASSERT_DOUBLE_EQ(editor.parameterValue(1), 0.0);

    editor.setParameterValue(1, -12.0);
    editor.commitSelectedLoopControls();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.parameterValue(1), -12.0);
    // Drained and published but not yet pushed (the publication without a block): still the edit.
    processor->publishControlState();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.parameterValue(1), -12.0);
    block();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.parameterValue(1), -12.0);
    // Reading the engine shows that the block applied the edit to the sound, beyond the control
    // state being published.
    EXPECT_NEAR(processor->getEngine().getLoopInfo(loopB).volumeDb, -12.0, 1e-9);

    // A change from elsewhere now shows.
    auto state = *processor->getPublishedLoopControlState(loopB);
    state.volumeDb = -20.0;
    processor->setLoopControlState(loopB, state);
    block();
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(editor.parameterValue(1), -20.0);
}

TEST_F(EditorTickTest, TheSelectionWaitsForItsPublicationAndThenFollowsOtherSurfaces)
{
    // The block publishes A before the editor is built, so the window opens with A selected and
    // the later pick of B conflicts with it.
    processor->setActiveLoop(loopA);
    block();
    KovoEditor editor(*processor);
    ASSERT_TRUE(sameVoiceHandle(*editor.getLoopManager().getSelectedLoop(), loopA));

    // The user picks B while A is still published: the tick does not jump back to A.
    editor.getLoopManager().selectLoop(loopB);
    for (int tick = 0; tick < 3; ++tick)
    {
        editor.timerCallback();
        EXPECT_TRUE(sameVoiceHandle(*editor.getLoopManager().getSelectedLoop(), loopB));
    }
    block();
    editor.timerCallback();
    // The editor's choice has travelled to the processor, so both sides now agree on B and the
    // wait is over.
    EXPECT_TRUE(sameVoiceHandle(*processor->getPublishedActiveLoop(), loopB));
    EXPECT_TRUE(sameVoiceHandle(*editor.getLoopManager().getSelectedLoop(), loopB));

    // A script or the grid makes C active: the editor follows.
    processor->setActiveLoop(loopC);
    // This succeeds only if the wait for B has ended; an editor still holding its own choice would
    // ignore C.
    block();
    editor.timerCallback();
    EXPECT_TRUE(sameVoiceHandle(*editor.getLoopManager().getSelectedLoop(), loopC));
    EXPECT_TRUE(sameVoiceHandle(*editor.getFooterSelectedLoop(), loopC));
}

TEST_F(EditorTickTest, TransportButtonsFollowTheSelectedLoopAndAllLoops)
{
    KovoEditor editor(*processor);
    const auto colours = editor.themeColour();
    // Renders the whole editor and takes the pixel in the button's bounds that stands out most
    // from the background, which is the icon at full strength. It must match the lit colour or the
    // unlit one, secondary at 82% over the background, within 4 per channel. Any third colour
    // fails the expectation instead of passing silently as unlit.
    const auto active = [&](const char* id)
    {
        const auto image = renderComponent(editor);
        const auto pixel = strongestPixel(image, editor.findButton(id)->getBounds(), colours.background);
        const auto lit = juce::String(id) == "tape-record" ? colours.accent : colours.primary;
        EXPECT_TRUE(closeColours(pixel, lit, 4) ||
                    closeColours(pixel, colours.background.overlaidWith(colours.secondary.withAlpha(0.82f)), 4))
            << id << " " << pixel.toString();
        return closeColours(pixel, lit, 4);
    };

    auto& engine = processor->getEngine();
    struct Case
    {
        double rate;
        bool playing;
        bool play, stop, fastForward, rewind;
    };
    // A rate within a tiny distance of 1 still counts as normal play, as 1.0000005 does. Another
    // forward rate lights fast-forward even when it is slower, as 0.5 is, and a negative rate
    // lights rewind.
    const Case cases[] = {
        {1.0, true, true, false, false, false},  {1.0000005, true, true, false, false, false},
        {0.5, true, false, false, true, false},  {-1.0, true, false, false, false, true},
        {1.0, false, false, true, false, false},
    };
    editor.getLoopManager().selectLoop(loopA);
    for (const auto& c : cases)
    {
        // Rate and transport are set on the engine directly, so the block must run before the
        // buttons are updated from the result.
        engine.setRate(loopA, c.rate);
        engine.transport(loopA, c.playing ? kovo::TransportCommand::Play : kovo::TransportCommand::Stop);
        block();
        editor.updateTransportButtons();
        EXPECT_EQ(active("tape-play"), c.play) << c.rate;
        EXPECT_EQ(active("tape-stop"), c.stop) << c.rate;
        EXPECT_EQ(active("tape-fast-forward"), c.fastForward) << c.rate;
        EXPECT_EQ(active("tape-rewind"), c.rewind) << c.rate;
        EXPECT_FALSE(active("tape-record"));
    }

    // Without a selection: play lights only when every loop plays, stop only when none does.
    editor.getLoopManager().setSelection(std::nullopt);
    // The last case left loop A stopped. Playing it alone makes one of three loops run, a mixed
    // state in which neither play nor stop may light.
    engine.setRate(loopA, 1.0);
    engine.transport(loopA, kovo::TransportCommand::Play);
    block();
    editor.updateTransportButtons();
    EXPECT_FALSE(active("tape-play"));
    EXPECT_FALSE(active("tape-stop"));
    for (const auto loop : {loopB, loopC})
        engine.transport(loop, kovo::TransportCommand::Play);
    // With B and C started too, three of three play, and the play button lights without a
    // selection.
    block();
    editor.updateTransportButtons();
    EXPECT_TRUE(active("tape-play"));
    EXPECT_FALSE(active("tape-stop"));
}
