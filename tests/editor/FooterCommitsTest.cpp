/*
 * Follows edits made in the footer on their way to the audio engine and back. A write changes the
 * footer's own copy first, a commit or a step hands it to the processor, and the engine shows it
 * once runBlocks() has run. publishControlState() must follow the blocks before published state is
 * read, since that state is a snapshot. The footer also keeps a copy of its values for each loop,
 * so selecting another loop swaps which copy is being edited. Gesture counts use host parameter 0
 * for pan and 1 for volume.
 */
#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"
#include "footer/ParameterValueArithmetic.h"

#include <cmath>

using kovo::VoiceHandle;

namespace
{
namespace k = control_kind;

class FooterCommitsTest : public kovo::test::FooterFixture
{
};
} // namespace

TEST_F(FooterCommitsTest, SteppingTheSelectedLoopsVolumeReachesTheEngineAfterTheNextBlock)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kVolume);
    ASSERT_EQ(footer->selectedParameterKind(), k::kVolume);
    ASSERT_DOUBLE_EQ(infoOf(loop).volumeDb, 0.0);

    // No block runs between the two steps, so the second has to build on the footer's own value of
    // 1 dB. Building on the engine's value, still 0, would end at 1 dB and not 2.
    footer->adjustSelectedParameter(1.0);
    footer->adjustSelectedParameter(1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 2.0);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, 0.0); // nothing touches the engine from the message thread

    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, 2.0);
    processor->publishControlState();
    EXPECT_EQ(processor->getPublishedActiveLoop(), loop);
    EXPECT_NEAR(processor->getVolumeParameterValue(), 2.0f, 1e-4); // the host sees it too
    // Each step is a complete gesture, begun and ended by itself, so two steps count two of each.
    // A drag instead holds one gesture open over many moves.
    EXPECT_EQ(gestures.begunCount(1), 2);
    EXPECT_EQ(gestures.endedCount(1), 2);
}

TEST_F(FooterCommitsTest, AGlobalChangeArrivesAsOneWholeGlobalControlState)
{
    addLoop(1, 4.0);
    select(std::nullopt);
    // Deselecting the loop comes first, so that the selected parameter is taken from the global
    // set.
    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kDry));
    ASSERT_EQ(footer->selectedParameterKind(), k::kDry);
    const double before = footer->parameterValue(k::kDry);

    footer->adjustSelectedParameter(-3.0);
    // Compared with the value read before the step, so the test does not depend on the default dry
    // level.
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kDry), before - 3.0);
    runBlocks(1);
    processor->publishControlState();

    const auto published = processor->getPublishedGlobalControlState();
    const GlobalSettingsPatch& patch = published;
    EXPECT_EQ(patch.dryDb, before - 3.0);
    // Every field travels, changed or not.
    EXPECT_TRUE(patch.inputDb && patch.wetDb && patch.lengthQuantizeMode && patch.rateScaleMode &&
                patch.lengthQuantizeBpm && patch.reverbPredelayMs && patch.reverbInputAmountPercent &&
                patch.reverbInputLowpassHz && patch.reverbInputHighpassHz && patch.reverbDampingHz &&
                patch.reverbModFrequencyHz && patch.reverbModDepthMs && patch.reverbShimmerPercent &&
                patch.recordChainEnabled && patch.autoTruncationEnabled && patch.recordThresholdDb);
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().dryDb, before - 3.0);
    EXPECT_TRUE(gestures.begun.empty()); // global kinds have no host parameter
}

TEST_F(FooterCommitsTest, SwitchingTheSelectedLoopKeepsEachLoopsOwnValues)
{
    const auto first = addLoop(1, 4.0);
    const auto second = addLoop(2, 6.0);
    select(first);
    footer->setParameterValue(k::kVolume, -6.0);
    // Setting a value changes only the footer; this call passes the loop's controls on. It has to
    // come before the next select(), while the first loop is still the selected one.
    footer->commitSelectedLoopControls();

    select(second);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 0.0);
    footer->setParameterValue(k::kPan, 0.5);
    footer->setParameterValue(k::kRate, -0.5);
    footer->commitSelectedLoopControls();
    ASSERT_TRUE(placed.has_value());

    // No block has run yet, so the engine cannot be the source of the -6 dB expected here. The pan
    // and rate just set on the second loop must not show up either.
    select(first);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), -6.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kPan), 0.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRate), 1.0);
    EXPECT_DOUBLE_EQ(placed->second, -6.0); // the view is placed at the loop's own volume

    // This single block applies the commits of both loops, so a later commit must not replace an
    // earlier one that is still waiting.
    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(first).volumeDb, -6.0);
    EXPECT_DOUBLE_EQ(infoOf(second).pan, 0.5);
    EXPECT_DOUBLE_EQ(infoOf(second).volumeDb, 0.0);
    processor->publishControlState();
    // The active loop is the one selected last, not the one edited last.
    EXPECT_EQ(processor->getPublishedActiveLoop(), first);

    select(second);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kPan), 0.5);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRate), -0.5);
}

TEST_F(FooterCommitsTest, WritesAreClampedToTheLoopAndReachTheProcessorInTheirUnits)
{
    const auto loop = addLoop(1, 10.0);
    const auto other = addLoop(2, 2.0);
    select(loop);
    ASSERT_DOUBLE_EQ(footer->selectedLoopDurationSeconds(), 10.0);

    // The length goes first because it limits the start: 8 of 10 seconds leave starts from 0 to 2,
    // so the 5 below is cut to 2.
    footer->setParameterValue(k::kLoopLength, 8.0);
    footer->setParameterValue(k::kLoopStart, 5.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopStart), 2.0); // 8 s of the 10 are taken
    EXPECT_TRUE(footer->getFooterLoop().startChanged);
    // A length of zero is raised to the minimum of 5 ms. The start stays at 2 seconds, as the
    // engine's window confirms further down.
    footer->setParameterValue(k::kLoopLength, 0.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 0.005);

    // The bass frequency is held as a whole note number, so 40.6 rounds to 41. The processor gets
    // hertz: 440 * 2^((41 - 69) / 12), about 87.3.
    footer->setParameterValue(k::kBassFrequency, 40.6);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kBassFrequency), 41.0);
    // Input slots count the loops other than the selected one, starting at 28, and are not tied to
    // loop numbers.
    const auto inputSlot = 28; // the first other loop: loop 2
    footer->setParameterValue(inputSlot, 35.0);
    footer->commitSelectedLoopControls();
    runBlocks(2);
    processor->publishControlState();

    const auto state = processor->getPublishedLoopControlState(loop);
    ASSERT_TRUE(state.has_value());
    EXPECT_NEAR(state->tapeBassFrequency, 440.0 * std::pow(2.0, (41.0 - 69.0) / 12.0), 1e-9);
    // Here the index is the loop number minus one, so loop 2 is at index 1. The engine then holds
    // the 35 percent as a gain of 0.35 from the other loop into the selected one.
    EXPECT_DOUBLE_EQ(state->loopInputPercentByLoopNumber[1], 35.0);
    EXPECT_NEAR(processor->getEngine().getLoopFeedGain(other, loop).left, 0.35, 1e-9);
    const auto window = processor->getEngine().getLoopBoundsSeconds(loop);
    EXPECT_NEAR(window.start, 2.0, 1e-4);
    EXPECT_NEAR(window.end - window.start, 0.005, 1e-4);
    EXPECT_EQ(footer->parameterDisplayName(inputSlot), "Input Loop 2");
}

TEST_F(FooterCommitsTest, AnInputSlotWithoutASourceLoopChangesNothingAndIsSkipped)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    // Taken before the write so that the whole input table can be compared, which would also catch
    // a write that landed on a wrong loop.
    const auto before = footer->footerToLoopState();
    footer->setParameterValue(29, 50.0); // the second other loop: there is none
    const auto after = footer->footerToLoopState();
    EXPECT_EQ(before.loopInputPercentByLoopNumber, after.loopInputPercentByLoopNumber);
    // With no source loop to supply a number, the slot is named by its position: 29 is the second
    // slot after 28.
    EXPECT_EQ(footer->parameterDisplayName(29), "Input Loop 2");

    footer->setSelectedLoopParameter(29);
    // Returns true because the selection had to be changed: an empty slot cannot stay selected,
    // and volume takes its place.
    EXPECT_TRUE(footer->validateSelectedLoopParameter());
    EXPECT_EQ(footer->selectedParameterKind(), k::kVolume);
    // The live input comes just before the loop input slots, so one step forward has to pass slots
    // 28 to 42 in a single move.
    footer->setSelectedLoopParameter(*footerParameterToLoopParameter(k::kInputLive));
    footer->selectAdjacentLoopParameter(1); // past all fifteen empty slots
    EXPECT_EQ(footer->selectedParameterKind(), k::kVolume);
}

TEST_F(FooterCommitsTest, AHostParameterGestureIsBegunAndEndedOncePerLoopDrag)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    for (int move = 0; move < 12; ++move)
    {
        clockSeconds += 0.016;
        footer->dragSelectedLoopPanVolume(-0.5 + 0.05 * move, -12.0 + move);
        // Called with the time of the move just made, so the idle time is zero and the gesture
        // stays open through all twelve moves.
        footer->finishIdlePanVolumeDrags(clockSeconds);
    }
    EXPECT_EQ(gestures.begunCount(0), 1);
    EXPECT_EQ(gestures.begunCount(1), 1);
    EXPECT_EQ(gestures.endedCount(0), 0);

    // The idle time counts from the last move: 0.19 seconds of rest keep the gesture open and 0.2
    // seconds end it, for pan and volume together.
    footer->finishIdlePanVolumeDrags(clockSeconds + 0.19);
    EXPECT_EQ(gestures.endedCount(0), 0);
    footer->finishIdlePanVolumeDrags(clockSeconds + 0.2);
    EXPECT_EQ(gestures.endedCount(0), 1);
    EXPECT_EQ(gestures.endedCount(1), 1);
    EXPECT_TRUE(footer->getPanVolumeDrags().empty());

    runBlocks(1);
    // The host parameters act too, and they carry the values as floats.
    EXPECT_NEAR(infoOf(loop).pan, 0.05, 1e-7);
    EXPECT_NEAR(infoOf(loop).volumeDb, -1.0, 1e-6);
    EXPECT_NEAR(processor->getPanParameterValue(), 0.05f, 1e-3);

    // A second drag is a second gesture.
    clockSeconds += 1.0;
    // A volume that is not a number becomes 0 dB and does not keep the -1 dB from before. Minus
    // infinity becomes the floor of -160 dB below.
    footer->dragSelectedLoopPanVolume(0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 0.0);
    footer->dragSelectedLoopPanVolume(0.0, -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), -160.0);
    // The two moves above have no idle check between them, so they share the second gesture.
    EXPECT_EQ(gestures.begunCount(0), 2);
}

TEST_F(FooterCommitsTest, DeletingALoopWhileItIsDraggedEndsTheGesture)
{
    const auto loop = addLoop(1, 4.0);
    const auto other = addLoop(2, 4.0);
    select(loop);
    footer->dragSelectedLoopPanVolume(0.3, -3.0);
    ASSERT_EQ(gestures.begunCount(0), 1);

    // The loop goes away with its gesture still open. Nothing advances the clock, so the end
    // events checked below cannot come from the idle timeout.
    ASSERT_TRUE(processor->deleteLoop(loop));
    select(other);
    EXPECT_EQ(gestures.endedCount(0), 1);
    EXPECT_EQ(gestures.endedCount(1), 1);
    EXPECT_TRUE(footer->getPanVolumeDrags().empty());
    // The footer's stored copy for the deleted loop is dropped along with the drag.
    EXPECT_EQ(footer->getFooterLoopStates().count(voiceHandleKey(loop)), 0u);
}

TEST_F(FooterCommitsTest, TheGlobalLfoSwitchActsOnThePanAndVolumeOfEveryLoop)
{
    const auto first = addLoop(1, 4.0);
    const auto second = addLoop(2, 4.0);
    select(first);
    footer->setParameterValue(k::kVolume, -6.0);
    footer->commitSelectedLoopControls();
    select(std::nullopt);
    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kGlobalLfo));

    // No loop is selected, yet the switch has to reach both of them, so it cannot work through the
    // selected loop's values alone.
    footer->setParameterValue(k::kGlobalLfo, 1.0);
    runBlocks(1);
    processor->publishControlState();
    for (const auto handle : {first, second})
    {
        const auto state = processor->getPublishedLoopControlState(handle);
        ASSERT_TRUE(state.has_value());
        EXPECT_TRUE(state->lfos[k::kPan].enabled && state->lfos[k::kPan].initialized);
        EXPECT_TRUE(state->lfos[k::kVolume].enabled && state->lfos[k::kVolume].initialized);
    }
    const auto firstState = processor->getPublishedLoopControlState(first);
    // The range is centred on the loop's own volume: -6 dB minus and plus 3.6 dB gives -9.6 and
    // -2.4.
    EXPECT_NEAR(firstState->lfos[k::kVolume].min, -9.6, 1e-9);
    EXPECT_NEAR(firstState->lfos[k::kVolume].max, -2.4, 1e-9);

    // Once more on: nothing changes.
    const auto period = firstState->lfos[k::kVolume].period;
    footer->setParameterValue(k::kGlobalLfo, 1.0);
    runBlocks(1);
    processor->publishControlState();
    EXPECT_DOUBLE_EQ(processor->getPublishedLoopControlState(first)->lfos[k::kVolume].period, period);

    footer->setParameterValue(k::kGlobalLfo, 0.0);
    runBlocks(1);
    processor->publishControlState();
    for (const auto handle : {first, second})
    {
        const auto state = processor->getPublishedLoopControlState(handle);
        EXPECT_FALSE(state->lfos[k::kPan].enabled);
        EXPECT_FALSE(state->lfos[k::kVolume].enabled);
        EXPECT_TRUE(state->lfos[k::kVolume].initialized); // the range is kept for next time
    }
    EXPECT_EQ(footer->parameterValueText(k::kGlobalLfo, footer->parameterValue(k::kGlobalLfo)), "OFF");
}

TEST_F(FooterCommitsTest, TheFirstLoadOfALoopTakesItsPublishedStateAndLiveSettings)
{
    const auto loop = addLoop(1, 5.0);
    LoopControlValues values;
    values.loopLengthSeconds = 5.0;
    values.playbackRate = -2.0;
    values.tapeBassFrequency = 100.0;
    auto state = makeDefaultLoopSettings(values);
    state.lfos[k::kReverbSend].initialized = true;
    state.lfos[k::kReverbSend].max = 0.25;
    // The state must be set, taken in by a block and published before select(), because the first
    // selection is what loads it into the footer.
    processor->setLoopControlState(loop, state);
    runBlocks(1);
    processor->publishControlState();

    select(loop);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRate), -2.0);
    // 100 Hz lies at 69 + 12 * log2(100 / 440), about 43.35, and is rounded to note 43.
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kBassFrequency), 43.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 5.0);
    EXPECT_DOUBLE_EQ(footer->getLfoStates()[k::kReverbSend].max, 0.25);
    // The sign of the rate stands for direction and does not enter the interval: a speed of 2 is
    // one octave, 12 semitones up.
    EXPECT_EQ(footer->parameterValueText(k::kRate, footer->parameterValue(k::kRate)), "-2.00 (+12.0 st)");
}

TEST_F(FooterCommitsTest, WithoutASelectedLoopLoopEditsStayInTheFooter)
{
    const auto loop = addLoop(1, 4.0);
    select(std::nullopt);
    footer->setParameterValue(k::kVolume, -20.0);
    // With nothing selected, both this call and the store below have no loop to write to. They
    // must leave the engine and the per-loop copies alone.
    footer->commitSelectedLoopControls();
    footer->storeSelectedLoopState();
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), -20.0);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, 0.0);
    EXPECT_TRUE(footer->getFooterLoopStates().empty());
}

TEST_F(FooterCommitsTest, ADragAfterAnotherSurfaceChangedTheLoopKeepsThatChange)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    // A typed value is committed without a separate call. It is then settled against the published
    // state, so no edit of the footer's own is pending when the outside change arrives.
    footer->applyTypedValue(k::kVolume, -3.0);
    runBlocks(1);
    processor->publishControlState();
    footer->settleEdits(*processor->loadPublishedControlState());

    // A script sets the rate; the footer's tick takes it in.
    auto state = *processor->getPublishedLoopControlState(loop);
    state.playbackRate = -1.5;
    processor->setLoopControlState(loop, state);
    runBlocks(1);
    processor->publishControlState();
    // Settling comes before following: the footer first compares its edits with what was
    // published, then followLoop() brings in the new rate.
    footer->settleEdits(*processor->loadPublishedControlState());
    footer->followLoop(loop, *processor->getLoopSettings(loop));
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRate), -1.5);

    // The drag names only pan and volume. If the footer still held the old rate of 1, committing
    // its controls would undo the script's change.
    footer->dragSelectedLoopPanVolume(0.4, -3.0);
    runBlocks(1);
    EXPECT_NEAR(infoOf(loop).rate, -1.5, 1e-9);
    EXPECT_NEAR(infoOf(loop).pan, 0.4, 1e-6); // also as the host's float parameter
}
