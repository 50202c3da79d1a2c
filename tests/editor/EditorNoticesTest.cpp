/*
 * Drives an editor window over a real processor and checks what its message banner and busy notice
 * tell the user. A test acts through a key, an editor call or the processor itself, then ticks: a
 * block runs the audio side and publishes state, and the editor's timer callback reads it. The
 * muted input, the loop limit and a running state restore are the conditions covered.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kovo::test;

namespace
{
juce::KeyPress letter(char c)
{
    return juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c));
}

// One loop, selected, in a window that takes keys; the input as the standalone's switch left it.
class EditorNoticesTest : public ProcessorBlocksTest
{
protected:
    // The loop exists and a block has run before the editor is built, so the window opens on a
    // processor that already has it. The closing tick lets the editor take in the selection before
    // a test begins.
    EditorNoticesTest()
    {
        loop = makeLoopOfSeconds(*processor, 1, 1.0);
        block();
        editor = std::make_unique<KovoEditor>(*processor);
        editor->setFocusAssumedForTesting(true);
        editor->getLoopManager().setSelection(loop);
        tick();
    }
    ~EditorNoticesTest() override
    {
        // The editor refers to the processor, so it goes before the base class releases that
        // processor's resources. The mute switch is set through a static function and outlives the
        // fixture; left on, it would carry over into the next test.
        editor = nullptr;
        KovoProcessor::setInputMuted(false);
    }

    // The block must come first: the timer callback would otherwise see the state from before the
    // action under test.
    void tick()
    {
        block();
        editor->timerCallback();
    }

    bool recording() { return processor->getEngine().getLoopInfo(loop).isRecording; }

    kovo::VoiceHandle loop;
    std::unique_ptr<KovoEditor> editor;
};

TEST_F(EditorNoticesTest, ARecordStartFromAnySurfaceOnAMutedInputSaysSoInTheBanner)
{
    struct Case
    {
        const char* surface;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"R key", [this] { EXPECT_TRUE(editor->keyPressed(letter('r'))); }},
        {"tape button", [this] { editor->onTapeRecord(); }},
        // The grid's keys and the script host reach the processor's record operations directly.
        {"record toggle", [this] { EXPECT_TRUE(processor->toggleRecord(loop)); }},
        {"record start", [this] { EXPECT_TRUE(processor->startRecording(loop)); }},
    };
    // Each start runs with the input open and then muted, which shows that the banner depends on
    // the mute and not on the surface used.
    for (const bool muted : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.surface) + (muted ? " muted" : " open"));
            KovoProcessor::setInputMuted(muted);
            // A banner left from the previous case would otherwise pass for a new one.
            editor->hideMessageBanner();
            c.start();
            tick();
            EXPECT_TRUE(recording());
            const auto& banner = editor->getMessageBanner();
            EXPECT_EQ(banner.isShowing(), muted);
            if (muted)
            {
                EXPECT_EQ(banner.text, juce::String(KovoProcessor::inputMutedRecordText()));
                EXPECT_TRUE(banner.text.contains("Mute audio input"));
            }
            // The next case needs a loop that is not recording, since a toggle would stop a
            // running take instead of starting one.
            ASSERT_TRUE(processor->stopRecording(loop));
            tick();
            EXPECT_FALSE(recording());
        }
    editor->setSize(840, 600);
    KovoProcessor::setInputMuted(true);
    editor->onTapeRecord();
    tick();
    keepImage(renderComponent(*editor), "muted-input-notice");
}

TEST_F(EditorNoticesTest, NewLoopAtTheLimitShowsTheBannerAndMakesNoLoop)
{
    const auto maximum = static_cast<std::size_t>(processor->getEngine().getMaxVoices());
    // The banner text checked below begins with 16, so a different limit should fail here first.
    // The fixture already holds one loop, so fifteen key presses fill the instrument.
    ASSERT_EQ(maximum, 16u);
    while (processor->getLoopHandles().size() < maximum)
        ASSERT_TRUE(editor->keyPressed(letter('n')));
    EXPECT_FALSE(editor->getMessageBanner().isShowing());

    // The key still counts as handled at the limit; only the unchanged loop count shows that
    // nothing was made.
    EXPECT_TRUE(editor->keyPressed(letter('n')));
    EXPECT_EQ(processor->getLoopHandles().size(), maximum);
    EXPECT_TRUE(editor->getMessageBanner().isShowing());
    EXPECT_EQ(editor->getMessageBanner().text, KovoEditor::loopLimitText(maximum));
    EXPECT_TRUE(editor->getMessageBanner().text.startsWith("16 loops is the most the instrument holds"));

    // A paste at the limit says the same.
    editor->hideMessageBanner();
    EXPECT_TRUE(editor->keyPressed(letter('c')));
    EXPECT_TRUE(editor->keyPressed(letter('v')));
    EXPECT_EQ(processor->getLoopHandles().size(), maximum);
    EXPECT_EQ(editor->getMessageBanner().text, KovoEditor::loopLimitText(maximum));
}
} // namespace

namespace
{
TEST_F(EditorNoticesTest, ARestoreOfSavedStateShowsTheBusyNoticeUntilItHasFinished)
{
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    // Beginning the restore apart from supplying the state leaves a gap in which a tick can catch
    // the notice at progress 0.
    processor->beginStateRestore();
    tick();
    EXPECT_TRUE(editor->getBusyNotice().isActive());
    EXPECT_FLOAT_EQ(editor->getBusyNotice().getProgress(), 0.0f);
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Negative progress means that no restore is running, and the next tick turns the busy notice
    // into its completion display.
    EXPECT_LT(processor->getStateRestoreProgress(), 0.0f);
    tick();
    EXPECT_FALSE(editor->getBusyNotice().isActive());
    EXPECT_TRUE(editor->getBusyNotice().isCompletionShowing());
}
TEST_F(EditorNoticesTest, KeysDoNothingWhileTheSavedInstrumentRestores)
{
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const auto loopsBefore = processor->getLoopHandles().size();
    processor->beginStateRestore();
    tick();
    // The key is reported as handled during the restore as well, so the loop count is what tells
    // the two phases apart: it stays at one here and reaches two after the restore.
    EXPECT_TRUE(editor->keyPressed(letter('n')));
    EXPECT_EQ(processor->getLoopHandles().size(), loopsBefore);
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    tick();
    EXPECT_TRUE(editor->keyPressed(letter('n')));
    EXPECT_EQ(processor->getLoopHandles().size(), loopsBefore + 1);
}
} // namespace
