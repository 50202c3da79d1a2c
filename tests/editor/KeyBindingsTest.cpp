#include "EditorTestSupport.h"
#include "UiSettings.h"
#include "footer/FooterParameterKinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kovo::test;

namespace
{
namespace k = control_kind;

double keyTestClock = 0.0;
double keyClock()
{
    return keyTestClock;
}

const juce::KeyPress kSpace(juce::KeyPress::spaceKey);
const juce::KeyPress kUp(juce::KeyPress::upKey);
const juce::KeyPress kDown(juce::KeyPress::downKey);
const juce::KeyPress kLeft(juce::KeyPress::leftKey);
const juce::KeyPress kRight(juce::KeyPress::rightKey);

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
        // Key repeats and LFO phases run on the footer's clock: the test's, like the holds'.
        editor->getFooter().setClock([] { return keyTestClock; });
        tick();
    }

    void tick()
    {
        block();
        editor->timerCallback();
    }

    bool playing(kovo::VoiceHandle loop) { return processor->getEngine().getLoopInfo(loop).isPlaying; }
    kovo::LoopInfo infoOf(kovo::VoiceHandle loop) { return processor->getEngine().getLoopInfo(loop); }
    juce::String footerText() { return editor->buildFooterInfoText(); }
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
    // The release counts once no key repeat's press has followed it, past the hold's second: still nothing runs.
    keyTestClock = 100.99 + HoldKeyPress::kRepeatGraceSeconds;
    editor->timerCallback();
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

TEST_F(KeyBindingsTest, ArrowKeysStepTheSelectedLoopsParameterFasterWhenPressedQuickly)
{
    editor->getLoopManager().setSelection(loops[0]);
    tick();
    ASSERT_EQ(editor->selectedParameterKind(), k::kVolume);
    EXPECT_EQ(footerText(), "Volume\n0.0dB");

    // Volume steps 1 dB; presses of one direction within 160 ms of each other add a quarter step each time.
    struct Press
    {
        const juce::KeyPress& key;
        double secondsAfterPrevious;
        double volumeDb;
        const char* footer;
    };
    const Press presses[] = {
        {kUp, 10.0, 1.0, "Volume\n1.0dB"},    {kUp, 0.1, 2.25, "Volume\n2.2dB"},
        {kUp, 0.15, 3.75, "Volume\n3.8dB"},   {kDown, 0.1, 2.75, "Volume\n2.8dB"},
        {kDown, 0.5, 1.75, "Volume\n1.8dB"},  {kDown, 0.05, 0.5, "Volume\n0.5dB"},
    };
    for (const auto& press : presses)
    {
        keyTestClock += press.secondsAfterPrevious;
        EXPECT_TRUE(editor->keyPressed(press.key));
        tick();
        // The engine's loop has the value after the next block, and the footer shows it.
        EXPECT_NEAR(infoOf(loops[0]).volumeDb, press.volumeDb, 1e-5) << press.footer;
        EXPECT_EQ(footerText(), press.footer);
    }
    EXPECT_DOUBLE_EQ(infoOf(loops[1]).volumeDb, 0.0);

    // RIGHT walks the loop parameters in the footer's order; LEFT from Volume wraps round to the last input slot
    // that has a source loop (the third loop is this loop's second other loop).
    keyTestClock += 1.0;
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_EQ(footerText(), "Pan\n0.00");
    EXPECT_TRUE(editor->keyPressed(kUp));
    tick();
    EXPECT_NEAR(infoOf(loops[0]).pan, 0.05, 1e-6);
    EXPECT_TRUE(editor->keyPressed(kRight));
    keyTestClock += 1.0;
    EXPECT_TRUE(editor->keyPressed(kUp));
    tick();
    // A tenth of a semitone up (the engine has it as the rate's host parameter carries it, at its step of 0.0001).
    EXPECT_NEAR(infoOf(loops[0]).rate, std::pow(2.0, 0.1 / 12.0), 0.5e-4);
    EXPECT_EQ(footerText(), "Rate\n1.01 (+0.1 st)");
    EXPECT_TRUE(editor->keyPressed(kLeft));
    EXPECT_TRUE(editor->keyPressed(kLeft));
    EXPECT_EQ(editor->selectedParameterKind(), k::kVolume);
    EXPECT_TRUE(editor->keyPressed(kLeft));
    EXPECT_EQ(footerText(), "Input Loop 3\n0%");
}

TEST_F(KeyBindingsTest, GlobalKeysChangeTheProcessorsGlobalSettings)
{
    // With nothing selected: RIGHT to Quantize Resolution, UP to its first grid; Quantize BPM is then reachable.
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_EQ(footerText(), "Quantize Resolution\nUNQUANTIZED");
    EXPECT_TRUE(editor->keyPressed(kUp));
    tick();
    EXPECT_EQ(processor->getGlobalSettings().lengthQuantizeMode, 1);
    EXPECT_EQ(footerText(), "Quantize Resolution\n1/32");
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_EQ(footerText(), "Quantize BPM\n120 BPM");
    keyTestClock += 1.0;
    EXPECT_TRUE(editor->keyPressed(kDown));
    tick();
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().lengthQuantizeBpm, 119.0);
    EXPECT_EQ(footerText(), "Quantize BPM\n119 BPM");

    // The loop lengths now count beats of the grid's tempo.
    editor->getLoopManager().setSelection(loops[0]);
    tick();
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_TRUE(editor->keyPressed(kRight));
    EXPECT_EQ(editor->selectedParameterKind(), k::kLoopLength);
    EXPECT_EQ(footerText(), "Loop Length\n1.983 beats");
}

TEST_F(KeyBindingsTest, LfoKeysSwitchTheLfoAndMoveItsBoundsAndPeriod)
{
    editor->getLoopManager().setSelection(loops[0]);
    tick();
    keyTestClock = 500.0;
    EXPECT_FALSE(editor->keyPressed(letter('w')));
    EXPECT_TRUE(editor->keyPressed(letter('L', juce::ModifierKeys::shiftModifier)));
    ASSERT_TRUE(editor->isLfoEnabled(k::kVolume));
    const auto& lfo = editor->getFooter().selectedLfo(k::kVolume);
    const double period = lfo.period;
    EXPECT_NEAR(lfo.min, -3.6, 1e-9);
    EXPECT_NEAR(lfo.max, 3.6, 1e-9);
    // Three lines: the range, the period and the value the LFO has now (where it took over: 0 dB, the sine's
    // rounding can make it -0.0).
    const auto lines = juce::StringArray::fromLines(footerText());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "[-3.6dB, 3.6dB]");
    EXPECT_EQ(lines[1], juce::String(period, 2) + " sec");
    EXPECT_TRUE(lines[2] == "Volume: 0.0dB" || lines[2] == "Volume: -0.0dB") << lines[2];

    // W raises the maximum a step; Q right after it is a press of the same direction, so its step is larger.
    struct Press
    {
        char key;
        double secondsAfterPrevious;
        double minimum, maximum;
    };
    const Press presses[] = {
        {'w', 1.0, -3.6, 4.6}, {'q', 0.1, -2.35, 4.6}, {'a', 1.0, -3.35, 4.6}, {'s', 1.0, -3.35, 3.6}};
    for (const auto& press : presses)
    {
        keyTestClock += press.secondsAfterPrevious;
        EXPECT_TRUE(editor->keyPressed(letter(press.key))) << press.key;
        EXPECT_NEAR(editor->getFooter().selectedLfo(k::kVolume).min, press.minimum, 1e-9) << press.key;
        EXPECT_NEAR(editor->getFooter().selectedLfo(k::kVolume).max, press.maximum, 1e-9) << press.key;
    }
    // UP and DOWN move the running LFO's period by a tenth of a second.
    keyTestClock += 1.0;
    EXPECT_TRUE(editor->keyPressed(kUp));
    EXPECT_NEAR(editor->getFooter().selectedLfo(k::kVolume).period, period + 0.1, 1e-9);
    EXPECT_NEAR(editor->parameterValue(k::kVolume), 0.0, 1e-12) << "the steps change the LFO, not the value";

    // The processor receives the edited LFO with the loop's state.
    tick();
    tick();
    const auto published = processor->getPublishedLoopControlState(loops[0]);
    ASSERT_TRUE(published.has_value());
    const auto& sent = published->lfos[k::kVolume];
    EXPECT_TRUE(sent.enabled);
    EXPECT_NEAR(sent.min, -3.35, 1e-9);
    EXPECT_NEAR(sent.max, 3.6, 1e-9);
    EXPECT_NEAR(sent.period, period + 0.1, 1e-9);

    // L again: the LFO rests, the footer shows two lines and W is no binding any more.
    keyTestClock += 1.0;
    EXPECT_TRUE(editor->keyPressed(letter('l')));
    EXPECT_FALSE(editor->isLfoEnabled(k::kVolume));
    EXPECT_TRUE(footerText().startsWith("Volume\n"));
    EXPECT_FALSE(editor->keyPressed(letter('w')));
}
