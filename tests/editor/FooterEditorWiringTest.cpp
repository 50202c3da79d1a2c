/*
 * Checks that the window joins its parts: the loop area's selection, the footer, the tape buttons,
 * the value editor, file drops and the mouse. Input enters through the editor or its loop manager,
 * the footer turns it into control changes, and the result is read from the processor after a
 * block. The tests run both the audio blocks and the ticks themselves, so an edit reaches the
 * engine only where block() is called. The fixture starts with two loops, the second one selected,
 * and several checks make sure the first is left untouched.
 */
#include "EditorTestSupport.h"

#include "EditorClock.h"
#include "footer/FooterParameterKinds.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using namespace kovo::test;

namespace
{
namespace k = control_kind;

// The window on a processor with two loops, the second selected, blocks run by the test.
class FooterEditorWiringTest : public testing::Test
{
protected:
    FooterEditorWiringTest()
    {
        removeAllLoops(*processor);
        first = makeLoopOfSeconds(*processor, 1, 4.0);
        second = makeLoopOfSeconds(*processor, 2, 6.0);
        // The loops exist before the window, so it starts out on a finished set. The block and the
        // tick after the selection then bring the engine and the window into step.
        editor = std::make_unique<KovoEditor>(*processor);
        editor->getLoopManager().selectLoop(second);
        block();
        editor->timerCallback();
    }

    void block() { runner.run(256, nullptr); }
    kovo::LoopInfo infoOf(kovo::VoiceHandle handle) { return processor->getEngine().getLoopInfo(handle); }

    // The order of these members matters. The runner and the editor are built on the processor, so
    // they come after it and are destroyed before it, and the settings folder outlasts them all.
    ScopedSettingsFolder settings;
    std::unique_ptr<KovoProcessor> processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    BlockRunner runner{*processor};
    kovo::VoiceHandle first, second;
    std::unique_ptr<KovoEditor> editor;
};
} // namespace

TEST_F(FooterEditorWiringTest, TheFooterEditsTheLoopTheLoopAreaSelects)
{
    ASSERT_TRUE(sameVoiceHandle(*editor->getFooterSelectedLoop(), second));
    ASSERT_TRUE(editor->isLoopPanelActive());
    EXPECT_EQ(editor->selectedParameterKind(), k::kVolume);
    EXPECT_DOUBLE_EQ(editor->selectedLoopDurationSeconds(), 6.0);

    // The first press is not accelerated, so the step stays at 1 and the volume ends at 1.0 dB.
    editor->adjustSelectedParameter(editor->accelerateKeyStep(1.0, 1));
    block();
    editor->timerCallback();
    // The host parameter carries it too, as a float.
    EXPECT_NEAR(infoOf(second).volumeDb, 1.0, 1e-5);
    EXPECT_DOUBLE_EQ(infoOf(first).volumeDb, 0.0);
    EXPECT_EQ(editor->parameterValueText(k::kVolume, editor->parameterValue(k::kVolume)), "1.0dB");
    EXPECT_EQ(editor->parameterDisplayName(28), "Input Loop 1"); // the other loop is number 1

    // No block or tick runs before the checks that follow, so the loop area has to pass the new
    // selection to the footer at once.
    editor->getLoopManager().selectLoop(first);
    EXPECT_TRUE(sameVoiceHandle(*editor->getFooterSelectedLoop(), first));
    EXPECT_DOUBLE_EQ(editor->parameterValue(k::kVolume), 0.0);
    editor->getLoopManager().selectLoop(second);
    EXPECT_NEAR(editor->parameterValue(k::kVolume), 1.0, 1e-5);

    // Ticks keep the footer's values while the processor follows them.
    for (int tick = 0; tick < 5; ++tick)
    {
        // A tick that took in an outdated value would pull the volume back to 0 here, so it is
        // checked after each round and not only at the end.
        block();
        editor->timerCallback();
        EXPECT_NEAR(editor->parameterValue(k::kVolume), 1.0, 1e-5);
    }

    // Nothing selected: the GLOBAL panel.
    editor->getLoopManager().setSelection(std::nullopt);
    EXPECT_FALSE(editor->isLoopPanelActive());
    EXPECT_EQ(editor->selectedParameterKind(), k::kPreset);
    EXPECT_EQ(editor->parameterValueText(k::kPreset, 0.0), "Preset 01");
}

TEST_F(FooterEditorWiringTest, TheTapeButtonsAndTheValueEditorActThroughTheWindow)
{
    // Calling onClick directly runs the handler at once, so no message loop is needed as it would
    // be with triggerClick().
    editor->findButton("tape-fast-forward")->onClick();
    block();
    EXPECT_TRUE(infoOf(second).isPlaying);
    // Fast forward starts the stopped loop and raises its rate from 1.0 to 1.1.
    EXPECT_NEAR(infoOf(second).rate, 1.1, 1e-9);
    EXPECT_FALSE(infoOf(first).isPlaying); // only the selected loop
    editor->findButton("tape-stop")->onClick();
    block();
    EXPECT_FALSE(infoOf(second).isPlaying);

    ASSERT_TRUE(editor->getFooterValueBounds().has_value());
    ASSERT_TRUE(editor->beginValueEdit());
    auto& field = editor->getValueEditor();
    EXPECT_TRUE(field.isVisible());
    EXPECT_EQ(field.getBounds(), editor->getFooterValueBounds()->reduced(1));
    // Typed one key at a time, as a user would. The result of exactly -9 shows that typing
    // replaces the text the field opened with.
    for (const auto character : juce::String("-9"))
        field.keyPressed(juce::KeyPress(static_cast<int>(character), 0, character));
    // The text editor posts the return key as a message, so the edit is committed while the
    // dispatch loop runs and not in this call.
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(editor->isValueEditorActive());
    block();
    EXPECT_NEAR(infoOf(second).volumeDb, -9.0, 1e-5);
}

TEST_F(FooterEditorWiringTest, ADroppedFileFillsTheSelectedLoopAndARefusalBurstsTheNotice)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile("drop.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        // The writer lives only inside this block. Its destructor completes the WAV header and
        // closes the stream, which has to happen before the file is dropped.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer owns the stream once it has been created. Releasing only after the null check
        // leaves the stream with one owner in both outcomes.
        stream.release();
        // 2400 frames at 48000 Hz last 0.05 seconds, which is the loop length expected after the
        // import.
        juce::AudioBuffer<float> audio(2, 2400);
        for (int i = 0; i < 2400; ++i)
            audio.setSample(0, i, 0.25f), audio.setSample(1, i, -0.25f);
        writer->writeFromAudioSampleBuffer(audio, 0, 2400);
    }

    ASSERT_TRUE(editor->isInterestedInFileDrag({file.getFullPathName()}));
    editor->filesDropped({file.getFullPathName()}, 10, 10);
    EXPECT_EQ(editor->getMessageBanner().text, "Imported audio: drop.wav");
    // Asks for the selection again, because the loop that now holds the audio need not be the one
    // selected before the drop.
    const auto holder = *editor->getLoopManager().getSelectedLoop();
    EXPECT_TRUE(sameVoiceHandle(*editor->getFooterSelectedLoop(), holder));
    // The left channel carries 0.25 and the right -0.25, so swapped channels would fail. One
    // 16-bit step is about 0.00003, well inside the tolerance.
    EXPECT_NEAR(processor->findLoopEntry(holder)->left[480000 + 100], 0.25, 1e-4);
    EXPECT_NEAR(editor->parameterValue(k::kLoopLength), 0.05, 1e-9);

    editor->textDropped("not a path", 0, 0);
    EXPECT_EQ(editor->getMessageBanner().text,
              "Unsupported drop payload. Drop a local audio file path or file:// URL.");
    EXPECT_TRUE(editor->getBusyNotice().isCompletionShowing());
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "loading");
    EXPECT_EQ(editor->getBusyNotice().getCompletionTarget(), "audio");
    // The refused drop is counted as one failure and reported in two places, the banner and the
    // busy notice.
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);

    // The size is set before rendering so that the banner's bounds and the picture agree.
    editor->setSize(840, 760);
    const auto image = renderComponent(*editor);
    keepImage(image, "drop-refused-banner");
    const auto bannerPixel = image.getPixelAt(editor->getMessageBannerBounds().getX() + 20,
                                              editor->getMessageBannerBounds().getCentreY() + 8);
    EXPECT_FALSE(closeColours(bannerPixel, editor->themeColour().background, 2));
}

TEST_F(FooterEditorWiringTest, MouseDragsOnTheLoopAreaReachTheFooter)
{
    GestureRecorder gestures;
    // The recorder lives on the stack while the processor keeps a pointer to it, so it has to be
    // removed again before the test returns.
    processor->addListener(&gestures);
    editor->setSize(800, 600);
    auto& manager = editor->getLoopManager();
    // Both loops start at the same place; the first moves off to the right, so a press finds the second.
    for (const auto loop : {first, second})
    {
        manager.selectLoop(loop);
        if (sameVoiceHandle(loop, first))
            editor->applyTypedValue(k::kPan, 0.9);
        block();
        processor->publishControlState();
        editor->timerCallback();
    }
    for (int i = 0; i < 3; ++i)
    {
        block();
        editor->timerCallback();
    }

    // Dragging the selected loop's view: one pan/volume gesture, ended once the view rests.
    auto* view = manager.findLoop(second);
    ASSERT_NE(view, nullptr);
    // Read from the view after the extra ticks, since a fixed point could miss it.
    const auto start = view->getBounds().getCentre().toFloat();
    manager.mouseDown(mouseAt(manager, start));
    // Across a width of 800, x = 200 is a pan of 2 * 200 / 800 - 1 = -0.5. The three moves must
    // together make one gesture.
    for (const float x : {250.0f, 220.0f, 200.0f})
        manager.mouseDrag(mouseAt(manager, {x, 150.0f}, 1, start));
    manager.mouseUp(mouseAt(manager, {200.0f, 150.0f}, 1, start));
    ASSERT_TRUE(sameVoiceHandle(*editor->getFooterSelectedLoop(), second));
    gestures.begun.erase(gestures.begun.begin(), gestures.begun.begin() + 1); // the typed pan of the first loop
    gestures.ended.erase(gestures.ended.begin(), gestures.ended.begin() + 1);
    EXPECT_EQ(gestures.begunCount(0), 1);
    EXPECT_EQ(gestures.endedCount(0), 0);
    // This editor runs on the real clock, so the test passes a later time instead of waiting. 0.25
    // seconds is more than the rest needed to end a drag.
    editor->finishIdlePanVolumeDrags(nowSeconds() + 0.25);
    EXPECT_EQ(gestures.endedCount(0), 1);
    EXPECT_EQ(gestures.endedCount(1), 1);
    block();
    EXPECT_NEAR(infoOf(second).pan, -0.5, 0.01);
    EXPECT_NEAR(editor->parameterValue(k::kVolume), 6.0, 0.1);

    // Dragging empty space sets the selected parameter from the height: the top is the maximum.
    editor->getFooter().setSelectedLoopParameter(*footerParameterToLoopParameter(k::kReverbSend));
    // Has to lie clear of both views, or the press would grab a loop. The second is near x = 200,
    // and a pan of 0.9 puts the first near 400 + 0.9 * 400 = 760.
    const juce::Point<float> empty(450.0f, 380.0f);
    manager.mouseDown(mouseAt(manager, empty));
    manager.mouseDrag(mouseAt(manager, {450.0f, 0.0f}, 1, empty));
    manager.mouseUp(mouseAt(manager, {450.0f, 0.0f}, 1, empty));
    EXPECT_DOUBLE_EQ(editor->parameterValue(k::kReverbSend), 1.0);
    block();
    processor->publishControlState();
    EXPECT_DOUBLE_EQ(processor->getPublishedLoopControlState(second)->sendBus1, 1.0);

    // A double click on the footer's value strip opens the value editor; a press elsewhere commits it.
    const auto strip = editor->getFooterValueBounds();
    ASSERT_TRUE(strip.has_value());
    manager.mouseDown(mouseAt(manager, strip->getCentre().toFloat(), 2));
    EXPECT_TRUE(editor->isValueEditorActive());
    // The field shows the send as a percentage: 1.0 reads as 100, and the 40 entered next is
    // stored as 0.4.
    EXPECT_EQ(editor->getValueEditor().getText(), "100");
    editor->getValueEditor().setText("40", juce::dontSendNotification);
    // The press lands outside the value strip and commits the text without a return key.
    manager.mouseDown(mouseAt(manager, {400.0f, 100.0f}));
    EXPECT_FALSE(editor->isValueEditorActive());
    EXPECT_DOUBLE_EQ(editor->parameterValue(k::kReverbSend), 0.4);
    processor->removeListener(&gestures);
}
