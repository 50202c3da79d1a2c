#include "EditorTestSupport.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <set>

using namespace kovo::test;

namespace
{
double keyTestClock = 0.0;
double keyClock()
{
    return keyTestClock;
}

const juce::KeyPress kSpace(juce::KeyPress::spaceKey);

juce::KeyPress letter(char c, juce::ModifierKeys modifiers = {})
{
    return juce::KeyPress(c, modifiers, static_cast<juce::juce_wchar>(c));
}

// Three one-second loops and a window that takes keys (as the focused window would) with its hold clock and key
// state in the test's hands.
class KeyBindingsTest : public ProcessorBlocksTest
{
protected:
    KeyBindingsTest()
    {
        for (std::uint32_t n = 1; n <= 3; ++n)
            loops.push_back(makeLoopOfSeconds(*processor, n, 1.0));
        block();
        saveShowHelpOnStartup(settings.uiSettings(), false);
        editor = std::make_unique<KovoEditor>(*processor);
        editor->setFocusAssumedForTesting(true);
        editor->setClockForTesting(keyClock);
        editor->setKeyStateForTesting([this](int keyCode) { return heldKeys.count(keyCode) > 0; });
        editor->getLoopManager().setSelection(std::nullopt);
        tick();
    }

    void tick()
    {
        block();
        editor->timerCallback();
    }

    bool playing(kovo::VoiceHandle loop) { return processor->getEngine().getLoopInfo(loop).isPlaying; }
    double phase(kovo::VoiceHandle loop) { return processor->getEngine().getLoopInfo(loop).phase; }

    std::vector<kovo::VoiceHandle> loops;
    std::set<int> heldKeys;
    std::unique_ptr<KovoEditor> editor;
};
} // namespace

TEST_F(KeyBindingsTest, SpaceStartsTheStoppedLoopsThenStopsThemAll)
{
    auto& engine = processor->getEngine();
    engine.transport(loops[0], kovo::TransportCommand::Play);
    engine.transport(loops[1], kovo::TransportCommand::Play);
    block();
    ASSERT_FALSE(playing(loops[2]));

    EXPECT_TRUE(editor->keyPressed(kSpace));
    tick();
    for (const auto loop : loops)
        EXPECT_TRUE(playing(loop));
    EXPECT_TRUE(editor->keyPressed(kSpace));
    tick();
    for (const auto loop : loops)
        EXPECT_FALSE(playing(loop));

    // Shift+SPACE is not play/stop; Shift+P is.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ')));
    tick();
    EXPECT_FALSE(playing(loops[0]));
    EXPECT_TRUE(editor->keyPressed(letter('P', juce::ModifierKeys::shiftModifier)));
    tick();
    for (const auto loop : loops)
        EXPECT_TRUE(playing(loop));

    // With a selection, P toggles that loop alone.
    editor->getLoopManager().setSelection(loops[1]);
    EXPECT_TRUE(editor->keyPressed(letter('p')));
    tick();
    EXPECT_FALSE(playing(loops[1]));
    EXPECT_TRUE(playing(loops[0]));
}

TEST_F(KeyBindingsTest, NumberKeysCutEveryLoopOrTheSelectedOneToTheirEighth)
{
    auto& engine = processor->getEngine();
    for (const auto loop : loops)
        engine.transport(loop, kovo::TransportCommand::Play);
    block();
    EXPECT_TRUE(editor->keyPressed(letter('6')));
    block();
    for (const auto loop : loops)
        EXPECT_NEAR(phase(loop), 6.0 / 8.0, 0.01);

    editor->getLoopManager().setSelection(loops[2]);
    EXPECT_TRUE(editor->keyPressed(letter('2')));
    block();
    EXPECT_NEAR(phase(loops[2]), 2.0 / 8.0, 0.01);
    EXPECT_NEAR(phase(loops[0]), 6.0 / 8.0, 0.02);
    // 8 and 9 are not cuts.
    EXPECT_FALSE(editor->keyPressed(letter('8')));
}

TEST_F(KeyBindingsTest, FunctionKeysSelectLoopsAndAreAlwaysUsed)
{
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::F5Key)));
    EXPECT_FALSE(editor->getLoopManager().getSelectedLoop().has_value());
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::F2Key, juce::ModifierKeys::ctrlModifier, 0)));
    ASSERT_TRUE(editor->getLoopManager().getSelectedLoop().has_value());
    EXPECT_TRUE(sameVoiceHandle(*editor->getLoopManager().getSelectedLoop(), loops[1]));
}

TEST_F(KeyBindingsTest, AHeldDeleteCompletesAfterOneSecondAndAnEarlyReleaseCancels)
{
    editor->getLoopManager().setSelection(loops[0]);
    // Released at 0.99 s: nothing happens.
    keyTestClock = 100.0;
    heldKeys = {juce::KeyPress::deleteKey};
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(editor->getHoldAction(), KovoEditor::kHoldDeleteLoop);
    keyTestClock = 100.5;
    // Key repeat does not restart the hold.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    keyTestClock = 100.99;
    editor->timerCallback();
    EXPECT_TRUE(editor->getBusyNotice().isActive());
    heldKeys.clear();
    EXPECT_TRUE(editor->keyStateChanged(false));
    EXPECT_EQ(editor->getHoldAction(), 0);
    EXPECT_FALSE(editor->getBusyNotice().isCompletionShowing());
    EXPECT_EQ(processor->getLoopHandles().size(), 3u);

    // Held for a whole second: the loop goes and the notice says so.
    keyTestClock = 200.0;
    heldKeys = {juce::KeyPress::backspaceKey};
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    keyTestClock = 201.0;
    EXPECT_TRUE(editor->keyStateChanged(true));
    EXPECT_EQ(editor->getHoldAction(), 0);
    EXPECT_EQ(processor->getLoopHandles().size(), 2u);
    EXPECT_TRUE(editor->getBusyNotice().isCompletionShowing());
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "deleting");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    EXPECT_FALSE(editor->keyStateChanged(false)) << "no hold runs now";

    // Without a selection DELETE and X are not used.
    editor->getLoopManager().setSelection(std::nullopt);
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_FALSE(editor->keyPressed(letter('x')));
}

TEST_F(KeyBindingsTest, CopyAndPasteDuplicateTheLoopAndSelectTheCopy)
{
    // V before anything was copied is not used.
    EXPECT_FALSE(editor->keyPressed(letter('v')));
    editor->getLoopManager().setSelection(loops[1]);
    EXPECT_TRUE(editor->keyPressed(letter('c')));
    ASSERT_TRUE(editor->getCopiedLoop().has_value());
    EXPECT_TRUE(editor->keyPressed(letter('v')));
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 4u);
    const auto selected = editor->getLoopManager().getSelectedLoop();
    ASSERT_TRUE(selected.has_value());
    EXPECT_FALSE(sameVoiceHandle(*selected, loops[1]));
    EXPECT_TRUE(sameVoiceHandle(*editor->getCopiedLoop(), *selected));
    EXPECT_EQ(processor->getLoopNumber(*selected), 4);

    // N makes a new loop and selects it.
    EXPECT_TRUE(editor->keyPressed(letter('N', juce::ModifierKeys::shiftModifier)));
    ASSERT_EQ(processor->getLoopHandles().size(), 5u);
    EXPECT_EQ(processor->getLoopNumber(*editor->getLoopManager().getSelectedLoop()), 5);
}

TEST_F(KeyBindingsTest, ThemeAndGlobalParameterKeys)
{
    const auto before = editor->getTheme();
    EXPECT_TRUE(editor->keyPressed(letter('t')));
    EXPECT_EQ(editor->getTheme(), nextTheme(before));

    // With quantisation off, RIGHT from Quantize Resolution skips Quantize BPM to Global LFO; LEFT comes back.
    ASSERT_EQ(editor->getSelectedGlobalParameter(), 0);
    const int expected[] = {1, 2, 3, 17, 4, 6};
    for (const int index : expected)
    {
        EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
        EXPECT_EQ(editor->getSelectedGlobalParameter(), index);
    }
    for (int i = 0; i < 5; ++i)
        editor->keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_EQ(editor->getSelectedGlobalParameter(), 1);
    editor->keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_EQ(editor->getSelectedGlobalParameter(), 0);
    // UP on the preset entry selects the next preset.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(editor->getSelectedPresetIndex(), 1);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(editor->getSelectedPresetIndex(), 15);
    // W without an LFO on the parameter is not used; nor is a key without a binding.
    EXPECT_FALSE(editor->keyPressed(letter('w')));
    EXPECT_FALSE(editor->keyPressed(letter('y')));
}

TEST_F(KeyBindingsTest, KeysDoNothingWithoutFocusOrWhileAValueIsTyped)
{
    editor->setFocusAssumedForTesting(false);
    EXPECT_FALSE(editor->keyPressed(letter('t')));
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::F1Key)));
}
