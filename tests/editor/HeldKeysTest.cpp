/*
 * Holds keys down in a real editor window, autorepeat included, and checks that a hold acts once,
 * after long enough, and not on an early release. The fixture's holdWithRepeats presses the key,
 * ticks and repeats it on the test's clock, lets go, and then ticks another 0.5 s so the release
 * counts. The tests look at the results in the processor's loops, the presets file and the stored
 * preset index.
 */
#include "HeldKeysFixture.h"
#include "presets/PresetFile.h"
#include "presets/PresetOperations.h"

#include <gtest/gtest.h>

using namespace kovo::test;

using HeldKeysTest = KeyboardWindowFixture;

TEST_F(HeldKeysTest, ADeleteHeldThroughItsKeyRepeatsDeletesOneLoop)
{
    editor->getLoopManager().setSelection(loops[0]);
    // A 1.4 s hold is enough to delete, so 3.5 s would fit two deletions if a repeat could start
    // the hold again.
    holdWithRepeats(kDelete, 3.5);
    ASSERT_EQ(processor->getLoopHandles().size(), 2u);
    EXPECT_FALSE(processor->getLoopNumber(loops[0]).has_value());
    EXPECT_EQ(editor->getHoldAction(), KovoEditor::kNoHold);

    // Let go and held again: the next loop goes.
    ASSERT_TRUE(editor->getLoopManager().getSelectedLoop().has_value());
    holdWithRepeats(kDelete, 1.5);
    EXPECT_EQ(processor->getLoopHandles().size(), 1u);
}

TEST_F(HeldKeysTest, ShortHoldsCompleteThroughKeyRepeatsAndEarlyReleasesCancel)
{
    const auto presets = presetsFileIn(settings.get());
    struct Case
    {
        const char* name;
        HeldKey key;
        std::function<bool()> done;
    };
    // The order matters: the cases share one window, and the delete removes the loop that the
    // other two select.
    const Case cases[] = {
        {"z saves the presets", kZ, [&] { return presets.existsAsFile(); }},
        {"x clears the first loop", kX, [&] { return !holdsAudio(loops[0]); }},
        {"delete deletes the first loop", kDelete, [&] { return !processor->getLoopNumber(loops[0]).has_value(); }},
    };
    for (const auto& c : cases)
    {
        editor->getLoopManager().setSelection(loops[0]);
        // Repeats begin at 0.66 s, so this release comes after some of them have arrived and still
        // has to cancel.
        holdWithRepeats(c.key, 0.8);
        EXPECT_FALSE(c.done()) << c.name << ": released after 0.8 s";
        EXPECT_FALSE(editor->getBusyNotice().isCompletionShowing()) << c.name;
        holdWithRepeats(c.key, 1.4);
        EXPECT_TRUE(c.done()) << c.name;
        EXPECT_EQ(editor->getHoldAction(), KovoEditor::kNoHold) << c.name;
    }
    EXPECT_EQ(processor->getLoopHandles().size(), 2u) << "one delete";
}

TEST_F(HeldKeysTest, PresetStepsOverRecordedAudioOnlyShowTheSlotUntilReturnIsHeld)
{
    ASSERT_FALSE(editor->isLoopPanelActive());
    ASSERT_EQ(editor->getSelectedGlobalParameter(), 0);
    ASSERT_TRUE(loopsHoldAudio(*processor));
    // A copy of the samples, to show later that stepping through presets left them untouched.
    const auto audio = audioOf(loops[0]);
    const int lastOnDisk = loadLastPresetIndex(settings.uiSettings());

    EXPECT_TRUE(down(kUp));
    up(kUp);
    ticksFor(0.5);
    // Slots count from zero, so index 1 is shown as Preset 02.
    EXPECT_EQ(editor->getSelectedPresetIndex(), 1);
    EXPECT_EQ(editor->selectedPresetName(), "Preset 02");
    ASSERT_EQ(processor->getLoopHandles().size(), 3u);
    EXPECT_EQ(audioOf(loops[0]), audio) << "the step kept the audio";
    EXPECT_EQ(loadLastPresetIndex(settings.uiSettings()), lastOnDisk);

    // Return let go early applies nothing; held, it applies the slot shown.
    holdWithRepeats(kReturn, 0.7);
    EXPECT_EQ(processor->getLoopHandles().size(), 3u);
    holdWithRepeats(kReturn, 1.5);
    EXPECT_EQ(processor->getLoopHandles().size(), 1u) << "the slot's one default loop";
    EXPECT_FALSE(processor->getLoopNumber(loops[0]).has_value());
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "applying");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    EXPECT_EQ(loadLastPresetIndex(settings.uiSettings()), 1);

    // Without audio a step applies at once, as does a Return press.
    ASSERT_FALSE(loopsHoldAudio(*processor));
    ASSERT_FALSE(editor->isLoopPanelActive()) << "the window stays on the GLOBAL panel it showed";
    // The step swaps one loop for another and the count stays at one, so only a changed handle
    // shows the replacement.
    const auto before = processor->getLoopHandles();
    EXPECT_TRUE(down(kUp));
    up(kUp);
    // No tick has run since the key press, so the preset was applied within the key handling
    // itself.
    EXPECT_EQ(editor->getSelectedPresetIndex(), 2);
    EXPECT_EQ(loadLastPresetIndex(settings.uiSettings()), 2);
    ASSERT_EQ(processor->getLoopHandles().size(), 1u);
    EXPECT_FALSE(sameVoiceHandle(processor->getLoopHandles()[0], before[0])) << "replaced";
    ticksFor(0.5);
    const auto stepped = processor->getLoopHandles();
    EXPECT_TRUE(down(kReturn));
    EXPECT_FALSE(sameVoiceHandle(processor->getLoopHandles()[0], stepped[0])) << "applied again at once";
    EXPECT_EQ(editor->getHoldAction(), KovoEditor::kNoHold);
    up(kReturn);
}
