/*
 * Drives a KovoEditor over a real processor to check how the sixteen preset slots are captured,
 * saved, applied and stepped through. A test looks at up to three places afterwards: the editor's
 * own copies, the loops and published state of the processor, and the files in the settings
 * folder. Files that an editor should start from are written before it is constructed. After
 * values are pushed or committed, block() runs one round of processing so that the processor takes
 * them over before they are read back.
 */
#include "EditorTestSupport.h"
#include "support/ScopedUnwritableFolder.h"

#include "EditorJson.h"
#include "ProcessingSuspension.h"
#include "UiSettings.h"
#include "presets/PresetFile.h"
#include "presets/PresetOperations.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
// Two presets are compared as the JSON text they are written as, so a difference in any written
// field shows, and gtest prints both texts when they differ.
juce::String slotText(const Preset& preset)
{
    return writeJsonText(writePreset(preset));
}

class PresetOperationsTest : public ProcessorBlocksTest
{
protected:
    // A loop's buffer, filled with a known signal so a cleared one shows.
    void fillWithSignal(kovo::VoiceHandle loop)
    {
        // The suspension lasts until the method returns, so the samples are written while the
        // processor is held off the loop's buffer.
        ProcessingSuspension suspension(*processor);
        auto& left = leftSamplesOf(*processor, loop);
        // Sample 0 is sin(0) = 0 and the later ones are not zero, so a buffer that was kept
        // instead of made anew cannot pass a check that every sample is 0.0.
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = 0.25 * std::sin(0.01 * static_cast<double>(i));
    }

    // Reads the index from the settings file and not from the editor, because the two may differ:
    // an applied slot can be selected without being remembered on disk.
    int lastPresetIndexOnDisk() const { return loadLastPresetIndex(settings.uiSettings()); }

    void writePresetsFile(const std::vector<Preset>& presets)
    {
        // A gtest fatal assertion needs a function that returns void. It leaves this helper and
        // marks the test as failed, but the calling test goes on.
        ASSERT_TRUE(savePresetsFile(presetsFileIn(settings.get()), presets));
    }

    // A full set of sixteen, so a test can change a few slots and write the rest as plain
    // defaults.
    static std::vector<Preset> defaultSlots()
    {
        std::vector<Preset> presets;
        for (int slot = 0; slot < 16; ++slot)
            presets.push_back(makeDefaultPreset(slot));
        return presets;
    }

    // Gives each loop settings of its own, so that loops swapped or mixed up on the way show. For
    // 0, 1 and 2 the pan is -0.5, -0.25 and 0.0. The window of loop 2 starts at 0.5 s and lasts
    // 1.0 s, so it ends at 1.5 s, exactly the end of the 72000-frame buffer it is used with.
    static LoopControlValues valuesFor(int which)
    {
        LoopControlValues values;
        values.pan = -0.5 + 0.25 * which;
        values.volumeDb = -3.0 * which;
        // The rates are 0.5, -1.0 and 1.5: the middle loop has a negative one, so a sign lost in
        // the preset would show.
        values.playbackRate = which == 1 ? -1.0 : 0.5 * (which + 1);
        values.sendBus1 = 0.1 * which;
        values.tapeStopMode = which;
        values.postLowpassFrequencyHz = 12000.0 - 1000.0 * which;
        values.noteAttackSeconds = 0.1 * (which + 1);
        values.midiChannelMode = which + 1;
        values.inputLivePercent = 50.0 + 10.0 * which;
        values.loopStartSeconds = 0.25 * which;
        values.loopLengthSeconds = 0.5 + 0.25 * which;
        return values;
    }
};
} // namespace

TEST_F(PresetOperationsTest, ACapturedPresetRecreatesTheLoopsWithTheirSettingsAndNoAudio)
{
    // Three different lengths, 2.0, 2.5 and 1.5 seconds at 48000 Hz, in no sorted order, so a
    // buffer made for the wrong loop is noticed.
    const std::uint32_t capacities[] = {96000, 120000, 72000};
    std::vector<kovo::VoiceHandle> loops;
    for (int i = 0; i < 3; ++i)
    {
        loops.push_back(makeSmallLoop(*processor, capacities[i], static_cast<std::uint32_t>(i + 1)));
        pushLoopValues(loops.back(), valuesFor(i));
        fillWithSignal(loops.back());
    }
    KovoEditor editor(*processor);
    // Parameter 53 comes back below as dryDb. The commit hands the value on and the following
    // block lets the processor publish it.
    editor.setParameterValue(53, -14.0);
    editor.commitGlobalControls();
    block();

    const auto captured = editor.capturePreset();
    // A capture is not yet tied to a slot: its name carries the number after the sixteen slots,
    // whose last one is "Preset 16".
    EXPECT_EQ(captured.name, "Preset 17");
    EXPECT_DOUBLE_EQ(captured.globals.dryDb, -14.0);
    ASSERT_EQ(captured.loops.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const auto& loop = captured.loops[static_cast<std::size_t>(i)];
        // The preset stores the length of the whole buffer in seconds, not that of the playing
        // window: 120000 frames give 2.5 s, although that loop's window lasts only 0.75 s.
        EXPECT_NEAR(loop.allocationSeconds, capacities[i] / kTestRate, 1e-9);
        EXPECT_DOUBLE_EQ(loop.settings.pan, valuesFor(i).pan);
        EXPECT_EQ(loop.settings.tapeStopMode, i);
        EXPECT_NEAR(loop.settings.loopStartSeconds, valuesFor(i).loopStartSeconds, 1e-9);
        EXPECT_NEAR(loop.settings.loopLengthSeconds, valuesFor(i).loopLengthSeconds, 1e-9);
    }

    // No slot has been chosen, so the save goes to slot 0. The file is then read again and
    // compared with the editor's copy, which shows that both hold the same captured preset.
    ASSERT_TRUE(editor.saveSelectedPreset());
    EXPECT_EQ(lastPresetIndexOnDisk(), 0);
    EXPECT_EQ(slotText(loadPresetsFile(presetsFileIn(settings.get()))[0]), slotText(editor.getPresets()[0]));

    // Another instrument meanwhile: one loop of another size, other levels.
    removeAllLoops(*processor);
    makeSmallLoop(*processor, 48000);
    editor.setParameterValue(53, -40.0);
    editor.commitGlobalControls();
    block();

    // The instrument now has one loop of one second and a level of -40 dB, so what is found below
    // can only come from the slot.
    editor.applyPreset(0, true);
    block();
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const auto loop = handles[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        // Loops are made in the order of the preset and numbered from 1, so the handle at position
        // i has number i + 1.
        EXPECT_EQ(processor->getLoopNumber(loop), i + 1);
        const auto settingsNow = processor->getLoopSettings(loop);
        ASSERT_TRUE(settingsNow.has_value());
        const auto expected = valuesFor(i);
        EXPECT_DOUBLE_EQ(settingsNow->pan, expected.pan);
        EXPECT_DOUBLE_EQ(settingsNow->volumeDb, expected.volumeDb);
        EXPECT_DOUBLE_EQ(settingsNow->playbackRate, expected.playbackRate);
        EXPECT_DOUBLE_EQ(settingsNow->sendBus1, expected.sendBus1);
        EXPECT_EQ(settingsNow->tapeStopMode, expected.tapeStopMode);
        EXPECT_DOUBLE_EQ(settingsNow->postLowpassFrequencyHz, expected.postLowpassFrequencyHz);
        EXPECT_DOUBLE_EQ(settingsNow->noteAttackSeconds, expected.noteAttackSeconds);
        EXPECT_EQ(settingsNow->midiChannelMode, expected.midiChannelMode);
        EXPECT_DOUBLE_EQ(settingsNow->inputLivePercent, expected.inputLivePercent);
        // The settings are only what was asked for; the engine's bounds show the window in use.
        // They give start and end, so the length is their difference.
        const auto bounds = processor->getEngine().getLoopBoundsSeconds(loop);
        EXPECT_NEAR(bounds.start, expected.loopStartSeconds, 1e-9);
        EXPECT_NEAR(bounds.end - bounds.start, expected.loopLengthSeconds, 1e-9);

        // The buffer is as long as the captured one and holds no audio.
        const auto& left = leftSamplesOf(*processor, loop);
        EXPECT_EQ(left.size(), capacities[i]);
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](double s) { return s == 0.0; }));
    }
    // The level has to arrive twice: in the editor's cached copy and in the state the processor
    // publishes, which is an optional and is checked before it is read.
    EXPECT_DOUBLE_EQ(editor.getCachedGlobals().dryDb, -14.0);
    ASSERT_TRUE(processor->getPublishedGlobalControlState().dryDb.has_value());
    EXPECT_DOUBLE_EQ(*processor->getPublishedGlobalControlState().dryDb, -14.0);
    EXPECT_EQ(editor.getSelectedPresetIndex(), 0);
    EXPECT_EQ(lastPresetIndexOnDisk(), 0);
    // A lower bound, because the manager may have child components other than the loop views.
    EXPECT_GE(editor.getLoopManager().getNumChildComponents(), 3);
}

TEST_F(PresetOperationsTest, SteppingWrapsAroundTheSixteenSlots)
{
    KovoEditor editor(*processor);
    LogCapture log;
    editor.applyPreset(15, false);
    ASSERT_EQ(editor.getSelectedPresetIndex(), 15);
    // Stepping wraps in both directions, 15 + 1 to 0 and 0 - 1 to 15, and stores the index it
    // arrives at.
    editor.selectPresetRelative(+1);
    EXPECT_EQ(editor.getSelectedPresetIndex(), 0);
    EXPECT_EQ(lastPresetIndexOnDisk(), 0);
    editor.selectPresetRelative(-1);
    EXPECT_EQ(editor.getSelectedPresetIndex(), 15);
    EXPECT_EQ(lastPresetIndexOnDisk(), 15);
    EXPECT_TRUE(log.contains("[presets][debug] applying preset index=15 name=\"Preset 16\" loops=1"));
    // A step of zero leaves the selection where it is.
    editor.selectPresetRelative(0);
    EXPECT_EQ(editor.getSelectedPresetIndex(), 15);

    // Every slot holds one default loop, so each apply leaves exactly that loop.
    ASSERT_EQ(processor->getLoopHandles().size(), 1u);
    EXPECT_EQ(editor.selectedPresetName(), "Preset 16");
}

TEST_F(PresetOperationsTest, ANegativeIndexAppliesTheLastSlotWithoutRememberingIt)
{
    // Stored before the editor exists, because the editor takes its starting selection from it.
    // The value 4 differs from the slot applied below, so a write to the file would be seen.
    saveLastPresetIndex(settings.uiSettings(), 4);
    KovoEditor editor(*processor);
    ASSERT_EQ(editor.getSelectedPresetIndex(), 4);
    // The index -1 wraps to 15 and becomes the selection, while the file keeps 4.
    editor.applyPreset(-1, false);
    EXPECT_EQ(editor.getSelectedPresetIndex(), 15);
    EXPECT_EQ(lastPresetIndexOnDisk(), 4);
}

TEST(PresetSlotArithmeticTest, StepsFromAnySelection)
{
    struct Case
    {
        int selected;
        int delta;
        int expected;
    };
    // A selection inside 0..15 is added to and wrapped: 2 - 35 = -33, and -33 + 48 = 15. A
    // selection outside that range is not used as a number: from 16, a step forward gives 0 and
    // not 17 - 16 = 1, and from -1 a step back gives 15 and not 14.
    const Case cases[] = {
        {15, 1, 0}, {0, -1, 15},  {3, 2, 5},    {-1, 1, 0}, {-1, -1, 15},
        {16, 1, 0}, {16, -1, 15}, {2, -35, 15}, {5, 16, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativePresetTarget(c.selected, c.delta, 16), c.expected) << c.selected << " " << c.delta;
    EXPECT_EQ(wrapPresetIndex(-1, 16), 15);
    // Plain wrapping by the slot count: 33 - 2 * 16 = 1.
    EXPECT_EQ(wrapPresetIndex(33, 16), 1);
}

TEST_F(PresetOperationsTest, TheTempoIsClampedAndRoundedWhenASlotIsApplied)
{
    // The tempo is held within 1 to 300 and rounded to a whole number, with halves going to the
    // even neighbour: 99.5 becomes 100 and 98.5 becomes 98. Zero and negative tempos end at 1.
    const double stored[] = {0.0, 500.0, 99.5, 98.5, -120.0};
    const double applied[] = {1.0, 300.0, 100.0, 98.0, 1.0};
    auto presets = defaultSlots();
    // Slots 0 to 4 take one stored tempo each; slot 5 is used for the threshold.
    for (std::size_t i = 0; i < std::size(stored); ++i)
        presets[i].globals.lengthQuantizeBpm = stored[i];
    presets[5].globals.recordThresholdDb = 6.0;
    writePresetsFile(presets);

    KovoEditor editor(*processor);
    for (std::size_t i = 0; i < std::size(stored); ++i)
    {
        editor.applyPreset(static_cast<int>(i), false);
        EXPECT_DOUBLE_EQ(editor.getCachedGlobals().lengthQuantizeBpm, applied[i]) << stored[i];
    }
    block();
    ASSERT_TRUE(processor->getPublishedGlobalControlState().lengthQuantizeBpm.has_value());
    // One block runs after the whole series, so the published tempo is that of the last slot
    // applied, -120 held at 1.
    EXPECT_DOUBLE_EQ(*processor->getPublishedGlobalControlState().lengthQuantizeBpm, 1.0);
    editor.applyPreset(5, false);
    // The stored threshold of +6 dB is held at 0 dB.
    EXPECT_DOUBLE_EQ(editor.getCachedGlobals().recordThresholdDb, 0.0);
}

TEST_F(PresetOperationsTest, AnAllocationBeyondAnHourIsRefusedAndTheOtherLoopsAreMade)
{
    auto presets = defaultSlots();
    presets[2].loops.resize(3);
    // Two hours, for the middle loop of three, so the test sees that a refused loop does not stop
    // those after it.
    presets[2].loops[1].allocationSeconds = 7200.0;
    presets[2].loops[2].allocationSeconds = 0.5;
    writePresetsFile(presets);
    saveLastPresetIndex(settings.uiSettings(), 9);

    KovoEditor editor(*processor);
    LogCapture log;
    editor.applyPreset(2, true);
    // The apply still moves the selection to slot 2 when one of its loops is refused, but the
    // index on disk stays 9.
    EXPECT_EQ(editor.getSelectedPresetIndex(), 2);
    EXPECT_EQ(lastPresetIndexOnDisk(), 9);
    // The message contains a line break, so the captured lines are joined and searched for its
    // beginning.
    const auto lines = log.lines.joinIntoString("\n");
    EXPECT_TRUE(lines.contains("[presets] apply errors:\nloop[1]: failed to allocate loop "
                               "(reason=allocation-seconds-out-of-range"));
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 2u);
    // The refused loop leaves no gap: the third loop of the preset is the second handle, with 0.5
    // s * 48000 = 24000 samples.
    EXPECT_EQ(leftSamplesOf(*processor, handles[1]).size(), 24000u);
}

TEST_F(PresetOperationsTest, AFailedSaveKeepsTheSlotAsItWas)
{
    KovoEditor editor(*processor);
    // Two loops, where the default slot has one, so a slot overwritten by the failed save would
    // differ from the text kept in before.
    makeSmallLoop(*processor, 4800);
    makeSmallLoop(*processor, 9600);
    const auto before = slotText(editor.getPresets()[0]);
    LogCapture log;
    bool saved = true;
    {
        // The folder is unwritable only inside this block, so the later checks look at it with its
        // permissions restored. Where that cannot be arranged the test is skipped, since the save
        // would succeed.
        ScopedUnwritableFolder unwritable(settings.get().getFullPathName().toStdString());
        if (!unwritable.available())
            GTEST_SKIP() << "the folder cannot be made unwritable here";
        saved = editor.saveSelectedPreset();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(slotText(editor.getPresets()[0]), before);
    EXPECT_TRUE(log.contains("[presets] failed writing " + presetsFileIn(settings.get()).getFullPathName()));
    // Nothing had been saved before, so a failed write must not leave even a partial file behind.
    EXPECT_FALSE(presetsFileIn(settings.get()).exists());
}

TEST_F(PresetOperationsTest, CapturingNoLoopsStoresAnEmptyListThatLoadsAsOneDefaultLoop)
{
    removeAllLoops(*processor);
    KovoEditor editor(*processor);
    EXPECT_TRUE(editor.capturePreset().loops.empty());
    // Applying slot 6 selects it but also makes its default loop, which is why the loops are
    // removed a second time before saving.
    editor.applyPreset(6, false);
    removeAllLoops(*processor);
    ASSERT_TRUE(editor.saveSelectedPreset());
    EXPECT_EQ(editor.getSelectedPresetIndex(), 6);
    EXPECT_TRUE(editor.getPresets()[6].loops.empty());
    // The slot stays empty in memory, while reading the file puts one default loop of 60 seconds
    // in place of the empty list.
    const auto reread = loadPresetsFile(presetsFileIn(settings.get()));
    ASSERT_EQ(reread[6].loops.size(), 1u);
    EXPECT_DOUBLE_EQ(reread[6].loops[0].allocationSeconds, 60.0);
}

// The start-up decision of a new window: the last preset is applied on a fresh standalone instance only.
class StartupPresetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        auto presets = std::vector<Preset>();
        for (int slot = 0; slot < 16; ++slot)
            presets.push_back(makeDefaultPreset(slot));
        // Slot 3 has two loops where the others have one, so the loop count alone tells whether it
        // was applied.
        presets[3].loops.resize(2);
        presets[3].loops[0].allocationSeconds = 0.25;
        presets[3].loops[1].allocationSeconds = 0.5;
        ASSERT_TRUE(savePresetsFile(presetsFileIn(settings.get()), presets));
    }

    ScopedSettingsFolder settings;
    // A member, so it is already capturing when a test constructs its editor, which logs the
    // start-up decision in its constructor.
    LogCapture log;
};

TEST_F(StartupPresetTest, AppliesTheLastPresetOnAFreshInstance)
{
    saveLastPresetIndex(settings.uiSettings(), 3);
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    KovoEditor editor(*processor);
    EXPECT_TRUE(log.contains("[lifecycle] startup preset applying index=3"));
    EXPECT_EQ(editor.getSelectedPresetIndex(), 3);
    EXPECT_EQ(processor->getLoopHandles().size(), 2u);
    EXPECT_EQ(loadLastPresetIndex(settings.uiSettings()), 3);
}

TEST_F(StartupPresetTest, SkipsAfterAHostStateRestore)
{
    saveLastPresetIndex(settings.uiSettings(), 3);
    juce::MemoryBlock state;
    {
        auto source = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        // The first instance only supplies a state to restore; it is gone before the instance
        // under test is made.
        source->getStateInformation(state);
    }
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    // The restore has to come before the editor is opened, because the decision is made when the
    // editor is constructed.
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto loopsBefore = processor->getLoopHandles();
    KovoEditor editor(*processor);
    EXPECT_TRUE(log.contains(
        "[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on disk only)"));
    EXPECT_FALSE(log.containsPrefix("[presets][debug] applying preset"));
    EXPECT_EQ(editor.getSelectedPresetIndex(), 0);
    // The same handles as before: the restored loops were neither replaced nor added to.
    EXPECT_EQ(processor->getLoopHandles(), loopsBefore);
}

TEST_F(StartupPresetTest, SkipsWithoutAValidSavedIndex)
{
    // The two values just outside the valid range 0 to 15.
    for (const int index : {-1, 16})
    {
        // The capture is shared by both passes; without clearing, the message of the first pass
        // would satisfy the check in the second.
        log.lines.clear();
        saveLastPresetIndex(settings.uiSettings(), index);
        auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        KovoEditor editor(*processor);
        EXPECT_TRUE(
            log.contains("[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"))
            << index;
        EXPECT_EQ(editor.getSelectedPresetIndex(), 0);
    }
}
