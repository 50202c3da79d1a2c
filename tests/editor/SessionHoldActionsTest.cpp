/*
 * Drives the editor's five press-and-hold keys from start to finish without real time, real keys
 * or real file dialogs. The fixture gives the editor a hand-set clock, a set of held key codes and
 * a dialog stub, and holdKey plays one press, hold and release through them. The tests then read
 * the busy notice, the loops and the written files to tell a cancelled, a completed and a failed
 * hold apart. One editor serves all the holds of a test, so what one hold changes is there for the
 * next.
 */
#include "EditorTestSupport.h"
#include "UiSettings.h"
#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <set>

using namespace kovo::test;

namespace
{
// Lives for the whole process and is not reset between tests, so code here only moves it forward.
double holdClock = 0.0;
double holdClockNow()
{
    return holdClock;
}

// The window's five hold actions, driven through its key handler with the key state and the hold clock in the
// test's hands; the save and open dialogs answer with the file the test names.
class SessionHoldActionsTest : public ProcessorBlocksTest
{
protected:
    SessionHoldActionsTest()
    {
        for (std::uint32_t n = 1; n <= 2; ++n)
            loops.push_back(makeLoopOfSeconds(*processor, n, 0.25));
        // Stored before the editor is built, so that the setting is already in place when it
        // starts.
        saveShowHelpOnStartup(settings.uiSettings(), false);
        editor = std::make_unique<KovoEditor>(*processor);
        editor->setFocusAssumedForTesting(true);
        editor->setClockForTesting(holdClockNow);
        editor->setKeyStateForTesting([this](int keyCode) { return heldKeys.count(keyCode) > 0; });
        // The stub answers before it returns, so a save or load has its file within the hold
        // itself. It reads dialogAnswer at that moment, which lets a test set the file after
        // construction.
        editor->setSessionFileDialog(
            [this](bool saving, const juce::File&, std::function<void(const juce::File&)> done)
            {
                dialogs.push_back(saving);
                done(dialogAnswer);
            });
    }

    // keyCode is what the faked key state looks up and press is what the key handler receives, so
    // both must name the same key. The last three fields are the texts expected in the notice.
    struct Hold
    {
        const char* name;
        int keyCode;
        juce::KeyPress press;
        const char* verb;
        const char* target;
        const char* key;
    };

    // The order matters: the run-through test relies on saving before deleting and on saving a
    // session before loading it, and the failure test picks entries 0 and 3 by index.
    static std::vector<Hold> holds()
    {
        return {
            {"Z", 'z', juce::KeyPress('z', {}, 'z'), "saving", "presets", "z"},
            {"DELETE", juce::KeyPress::deleteKey, juce::KeyPress(juce::KeyPress::deleteKey), "deleting", "loop",
             "delete"},
            {"O", 'o', juce::KeyPress('o', {}, 'o'), "saving", "session", "o"},
            {"I", 'i', juce::KeyPress('i', {}, 'i'), "loading", "session", "i"},
            {"X", 'x', juce::KeyPress('x', {}, 'x'), "clearing", "loop", "x"},
        };
    }

    // Presses the key, holds it for seconds and releases it, advancing the hold by the key-state changes.
    void holdKey(const Hold& hold, double seconds)
    {
        // The gap keeps this press well clear of the previous key's release.
        holdClock += 10.0;
        heldKeys = {hold.keyCode};
        // A failed assertion here leaves only holdKey, not the calling test, whose later checks
        // still run.
        ASSERT_TRUE(editor->keyPressed(hold.press));
        EXPECT_EQ(editor->getBusyNotice().getVerb(), hold.verb);
        EXPECT_EQ(editor->getBusyNotice().getTarget(), hold.target);
        EXPECT_EQ(editor->getBusyNotice().getKey(), hold.key);
        // A press at 10.0 held for 0.9 is next looked at at 10.9, short of the one second; a hold
        // of 1.0 just reaches it.
        holdClock += seconds;
        editor->keyStateChanged(true);
        heldKeys.clear();
        editor->keyStateChanged(false);
        // The release counts once no key repeat's press has followed it.
        holdClock += HoldKeyPress::kRepeatGraceSeconds;
        editor->updateHoldAction();
    }

    juce::File archive() const { return folder.get().getChildFile("held.zip"); }

    TemporaryFolder folder;
    std::vector<kovo::VoiceHandle> loops;
    std::set<int> heldKeys;
    // Its key-state callback reads heldKeys, which is declared earlier and so outlives it.
    std::unique_ptr<KovoEditor> editor;
    std::vector<bool> dialogs;
    juce::File dialogAnswer;
};
} // namespace

TEST_F(SessionHoldActionsTest, EveryHoldIsCancelledByAnEarlyRelease)
{
    const auto presetsFile = presetsFileIn(settings.get());
    for (const auto& hold : holds())
    {
        SCOPED_TRACE(hold.name);
        editor->getLoopManager().setSelection(loops[0]);
        holdKey(hold, 0.9);
        EXPECT_EQ(editor->getHoldAction(), KovoEditor::kNoHold);
        EXPECT_FALSE(editor->getBusyNotice().isActive());
        EXPECT_FALSE(editor->getBusyNotice().isCompletionShowing());
    }
    // A hold that ran despite the early release would show here as a presets file, an opened
    // dialog or a missing loop.
    EXPECT_FALSE(presetsFile.exists());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(processor->getLoopHandles().size(), 2u);
}

TEST_F(SessionHoldActionsTest, EveryHoldRunsItsActionAfterOneSecond)
{
    {
        auto& left = leftSamplesOf(*processor, loops[0]);
        // Non-zero samples give the final all-zero check something to prove.
        std::fill(left.begin(), left.end(), 0.5);
    }
    dialogAnswer = archive();
    for (const auto& hold : holds())
    {
        SCOPED_TRACE(hold.name);
        // Looked up afresh on each pass, because deleting and loading replace the handles: loop 2
        // is last for the first two holds, loop 1 afterwards.
        editor->getLoopManager().setSelection(processor->getLoopHandles().back());
        holdKey(hold, 1.0);
        EXPECT_EQ(editor->getHoldAction(), KovoEditor::kNoHold);
        EXPECT_TRUE(editor->getBusyNotice().isCompletionShowing());
        EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), hold.verb);
        EXPECT_EQ(editor->getBusyNotice().getCompletionTarget(), hold.target);
        EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    }

    // Z saved the selected slot, DELETE took loop 2, O saved the one loop left, I loaded it again and X cleared it.
    EXPECT_TRUE(presetsFileIn(settings.get()).existsAsFile());
    // Two loops in slot 0, although one is left by now, because the presets were saved before the
    // delete.
    EXPECT_EQ(loadPresetsFile(presetsFileIn(settings.get()))[0].loops.size(), 2u);
    // True is the session save and false the load; the preset save asks for no file.
    EXPECT_EQ(dialogs, (std::vector<bool>{true, false}));
    ASSERT_TRUE(archive().existsAsFile());
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(processor->getLoopNumber(handles[0]), 1);
    EXPECT_FALSE(sameVoiceHandle(handles[0], loops[0])) << "the load made the loop again";
    const auto& cleared = leftSamplesOf(*processor, handles[0]);
    EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](double s) { return s == 0.0; }));
    EXPECT_FALSE(processor->getEngine().getLoopInfo(handles[0]).isPlaying);
}

TEST_F(SessionHoldActionsTest, AFailedPresetSaveOrSessionLoadShowsTheFailedBurst)
{
    // The presets file's folder is a file: nothing can be written there.
    const auto blocked = folder.get().getChildFile("blocked");
    blocked.replaceWithText("not a folder");
    {
        // The preset save opens no dialog, so its failure has to be forced through the settings
        // path. The block ends the override before the session load below.
        ScopedEnvironment environment("KOVO_SETTINGS_DIR",
                                      blocked.getChildFile("inside").getFullPathName().toRawUTF8());
        LogCapture log;
        holdKey(holds()[0], 1.0);
        EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "saving");
        EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
        EXPECT_TRUE(log.containsPrefix("[presets] failed writing "));
    }

    dialogAnswer = folder.get().getChildFile("no such archive.zip");
    LogCapture log;
    holdKey(holds()[3], 1.2);
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "loading");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
    EXPECT_TRUE(log.contains("[session_archive] load failed: Archive file does not exist"));
    // The failed load must leave the very same handles, not just as many loops.
    EXPECT_EQ(processor->getLoopHandles(), loops);
}
