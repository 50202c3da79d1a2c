/*
 * Drives the footer model through key steps, background drags, typed values and LFO handling, and
 * checks where each change ends up. A test selects a loop, or nothing to reach the global
 * parameters, changes a value through the model and reads the model back at once. The model only
 * queues its changes, so checks on the engine or the processor's settings come after runBlocks.
 * Time is the fixture's clockSeconds, which a test moves by hand instead of waiting.
 */
#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"
#include "footer/ParameterValueArithmetic.h"

#include <cmath>

using kovo::VoiceHandle;

namespace
{
namespace k = control_kind;

// Adds nothing to the shared fixture but a suite name. Each test gets a fresh instance, so the
// clock starts at 1000.0 and no loops or gestures carry over.
class FooterSteppingTest : public kovo::test::FooterFixture
{
};
} // namespace

TEST_F(FooterSteppingTest, KeyStepsAccelerateOnTheModelsClock)
{
    // Presses 0.1 s apart in one direction grow by a quarter step each: 1.0, 1.25, 1.5, 1.75, 2.0.
    for (int press = 0; press < 5; ++press, clockSeconds += 0.1)
        EXPECT_DOUBLE_EQ(footer->accelerateKeyStep(1.0, 1), 1.0 + 0.25 * press);
    // The loop has already moved the clock 0.1 s past the last press, so the next one comes 0.3 s
    // after it and in the other direction. It starts again at a plain step.
    clockSeconds += 0.2;
    EXPECT_DOUBLE_EQ(footer->accelerateKeyStep(-1.0, -1), -1.0);
}

TEST_F(FooterSteppingTest, PresetAndQuantiserStepsCount)
{
    select(std::nullopt);
    footer->setSelectedGlobalParameter(0);
    // Preset steps go out one at a time through the hook: 2.5 becomes two calls of 1, and the half
    // is dropped.
    footer->adjustSelectedParameter(2.5);
    EXPECT_EQ(presetSteps, (std::vector<int>{1, 1}));
    footer->adjustSelectedParameter(-1.0);
    EXPECT_EQ(presetSteps.back(), -1);

    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kQuantizeResolution));
    footer->adjustSelectedParameter(4.0);
    EXPECT_EQ(footer->getCachedGlobals().lengthQuantizeMode, 4);
    // The 0.0 passed in does not decide the text for this kind: it follows the cached mode, which
    // is 4 here.
    EXPECT_EQ(footer->parameterValueText(k::kQuantizeResolution, 0.0), "1/4");
    // 4 + 9 would be 13; the mode stops at 6, its last value.
    footer->adjustSelectedParameter(9.0);
    EXPECT_EQ(footer->getCachedGlobals().lengthQuantizeMode, 6);
    runBlocks(1);
    EXPECT_EQ(processor->getGlobalSettings().lengthQuantizeMode, 6);

    // With quantisation on, Quantize BPM is in the walk; off, it is not.
    footer->setSelectedGlobalParameter(1);
    footer->stepGlobalParameter(1);
    EXPECT_EQ(footer->selectedParameterKind(), k::kQuantizeBpm);
    footer->setParameterValue(k::kQuantizeResolution, 0.0);
    // Turning quantisation off takes the selected Quantize BPM out of the walk, so the selection
    // has to be moved to a parameter that is still in it before stepping on.
    footer->normaliseGlobalSelection();
    EXPECT_EQ(footer->selectedParameterKind(), k::kQuantizeResolution);
    footer->stepGlobalParameter(1);
    EXPECT_EQ(footer->selectedParameterKind(), k::kGlobalLfo);
}

TEST_F(FooterSteppingTest, LoopLengthsStepAtTheKneeAndAtTheBarGrid)
{
    const auto loop = addLoop(1, 8.0);
    select(loop);
    selectLoopParameterOfKind(k::kLoopLength);
    // A step that would cross 2.0 s stops on it, so 1.999 gives exactly 2.0. The step after that
    // is 0.1 s.
    footer->setParameterValue(k::kLoopLength, 1.999);
    footer->adjustSelectedParameter(1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 2.0);
    footer->adjustSelectedParameter(1.0);
    EXPECT_NEAR(footer->parameterValue(k::kLoopLength), 2.1, 1e-12);
    // Three steps of 0.1 s would reach 8.25, past the end of the 8 s buffer.
    footer->setParameterValue(k::kLoopLength, 7.95);
    footer->adjustSelectedParameter(3.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 8.0); // the loop's room

    footer->setParameterValue(k::kQuantizeResolution, 4.0); // 1/4 at 120 BPM: 0.5 s
    footer->setParameterValue(k::kLoopLength, 1.3);
    // With quantisation on, a step lands on the 0.5 s grid: 1.3 plus one unit would be 1.8, but
    // the result is 2.0, which is four units and so reads as 4 beats.
    footer->adjustSelectedParameter(1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 2.0);
    EXPECT_EQ(footer->parameterValueText(k::kLoopLength, 2.0), "4.000 beats");

    selectLoopParameterOfKind(k::kResetEvery);
    // 0.2 s is 0.4 of a unit and rounds to zero. Zero is also the floor, so a step down stays
    // there and a step up gives one whole unit.
    footer->setParameterValue(k::kResetEvery, 0.2);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kResetEvery), 0.0); // below half a unit
    footer->adjustSelectedParameter(-1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kResetEvery), 0.0);
    footer->adjustSelectedParameter(1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kResetEvery), 0.5);

    runBlocks(2);
    const auto window = processor->getEngine().getLoopBoundsSeconds(loop);
    EXPECT_NEAR(window.end - window.start, 2.0, 1e-4);
}

TEST_F(FooterSteppingTest, RatesStepOnTheChosenScaleAndBassNotesOneAtATime)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    footer->setParameterValue(k::kRateScale, 1.0);
    selectLoopParameterOfKind(k::kRate);
    // On scale 1 the first step up from a rate of 1.0 is two semitones, a factor of about 1.122.
    footer->adjustSelectedParameter(1.0);
    EXPECT_NEAR(footer->parameterValue(k::kRate), std::pow(2.0, 2.0 / 12.0), 1e-12);
    footer->setParameterValue(k::kRateScale, 0.0);
    // Back to 1.0 first, so that the step on scale 0 is measured from a known rate: a tenth of a
    // semitone, about 1.0058.
    footer->setParameterValue(k::kRate, 1.0);
    footer->adjustSelectedParameter(1.0);
    EXPECT_NEAR(footer->parameterValue(k::kRate), std::pow(2.0, 0.1 / 12.0), 1e-12);
    runBlocks(1);
    // The rate's host parameter acts too, at its step of 0.0001.
    EXPECT_NEAR(infoOf(loop).rate, std::pow(2.0, 0.1 / 12.0), 0.5e-4);

    selectLoopParameterOfKind(k::kBassFrequency);
    // The start is not set here, so the expected 37.0 depends on the value a fresh loop has.
    footer->adjustSelectedParameter(3.5);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kBassFrequency), 37.0);

    selectLoopParameterOfKind(k::kRecordKeepFrequency);
    footer->adjustSelectedParameter(-1.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRecordKeepFrequency), 20000.0);
    // One step above 20000 is the open end of the range, shown as a word instead of a frequency.
    footer->adjustSelectedParameter(1.0);
    EXPECT_EQ(footer->parameterValueText(k::kRecordKeepFrequency, footer->parameterValue(k::kRecordKeepFrequency)),
              "All");
}

TEST_F(FooterSteppingTest, ABackgroundDragSetsTheSelectedParameterFromItsHeight)
{
    const auto loop = addLoop(1, 8.0);
    select(loop);
    selectLoopParameterOfKind(k::kVolume);
    // Positions run downwards: 0.0 is the high end of the range, so a smaller position means a
    // larger value.
    footer->setSelectedParameterFromPosition(0.25);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 6.0);
    ASSERT_TRUE(placed.has_value());
    EXPECT_DOUBLE_EQ(placed->second, 6.0);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, 6.0);

    valueEditorOpen = true;
    // While the value editor is open a drag is ignored; otherwise this one would have raised the
    // volume from 6.0.
    footer->setSelectedParameterFromPosition(0.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 6.0);
    valueEditorOpen = false;

    selectLoopParameterOfKind(k::kLoopLength);
    footer->setSelectedParameterFromPosition(0.7); // the knee
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 2.0);
    // The footer shows the new length during the drag; the engine's window is checked only after
    // the drag is finished and blocks have run.
    footer->finishParameterDrag();
    runBlocks(2);
    const auto window = processor->getEngine().getLoopBoundsSeconds(loop);
    EXPECT_NEAR(window.end - window.start, 2.0, 1e-4);

    selectLoopParameterOfKind(k::kRate);
    footer->setSelectedParameterFromPosition(0.3781);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kRate), 1.0);

    select(std::nullopt);
    footer->setSelectedGlobalParameter(0);
    footer->setSelectedParameterFromPosition(0.0); // the preset is never dragged
    EXPECT_EQ(presetIndex, 0);
    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kWet));
    footer->setSelectedParameterFromPosition(0.0);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().wetDb, 24.0);
}

TEST_F(FooterSteppingTest, TypedValuesAreClampedAndCommittedByKind)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    footer->applyTypedValue(k::kTapeStop, 2.0); // not typable
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kTapeStop), 0.0);
    footer->applyTypedValue(k::kVolume, 40.0);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), 12.0);
    EXPECT_DOUBLE_EQ(placed->second, 12.0);
    // applyTypedValue takes the stored value, not the text, so the text is parsed first. A typed
    // x1.5 is stored as 0.5.
    footer->applyTypedValue(k::kTapeGain, *footer->parseEditedValue(k::kTapeGain, "x1.5", 0.0));
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kTapeGain), 0.5);
    // Input is a global parameter, yet it is set while a loop is selected: the kind passed in
    // decides the target, not the selection.
    footer->applyTypedValue(k::kInput, -12.0);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, 12.0);
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().inputDb, -12.0);
    // A typed value makes one complete host gesture, however it was entered.
    EXPECT_EQ(gestures.begunCount(*hostParameterIndexOf(k::kTapeGain)), 1);
}

TEST_F(FooterSteppingTest, ADraggedLoopsRunningPanLfoRestsAndResumesFromTheDropPoint)
{
    const auto loop = addLoop(1, 4.0);
    select(loop);
    selectLoopParameterOfKind(k::kPan);
    footer->toggleLfoOnSelectedParameter();
    ASSERT_TRUE(footer->isLfoEnabled(k::kPan));
    // A copy, because the drag below changes the live LFO state and the old range is needed for
    // comparison.
    const auto range = footer->findSelectedFooterLoopState()->lfos[k::kPan];
    ASSERT_NEAR(range.max - range.min, 0.4, 1e-9);

    clockSeconds += 1.0;
    footer->dragSelectedLoopPanVolume(0.8, -3.0);
    EXPECT_FALSE(footer->isLfoEnabled(k::kPan)); // resting while dragged
    clockSeconds += 0.1;
    footer->dragSelectedLoopPanVolume(0.9, -3.0);
    // The time is passed in and the clock stays put: 0.1 s after the last move is too soon to end
    // the drag, 0.2 s is enough.
    footer->finishIdlePanVolumeDrags(clockSeconds + 0.1);
    EXPECT_FALSE(footer->isLfoEnabled(k::kPan));

    const double dropped = clockSeconds + 0.2;
    // On resuming, the range is stretched just far enough to take in the drop point: the minimum
    // stays and the maximum becomes 0.9. The phase is set so that the LFO starts from 0.9 and the
    // loop does not jump.
    footer->finishIdlePanVolumeDrags(dropped);
    const auto resumed = footer->findSelectedFooterLoopState()->lfos[k::kPan];
    EXPECT_TRUE(resumed.enabled);
    EXPECT_NEAR(resumed.min, range.min, 1e-12);
    EXPECT_NEAR(resumed.max, 0.9, 1e-12);
    EXPECT_NEAR(lfoValueAt(resumed, dropped), 0.9, 1e-9);
    EXPECT_FALSE(footer->findSelectedFooterLoopState()->lfos[k::kVolume].enabled); // it was off before

    runBlocks(1);
    // The published state is a snapshot, so it has to be published again after the block before
    // the resumed LFO can be seen in it.
    processor->publishControlState();
    EXPECT_TRUE(processor->getPublishedLoopControlState(loop)->lfos[k::kPan].enabled);
}
