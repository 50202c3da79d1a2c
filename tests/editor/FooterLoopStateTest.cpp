/*
 * Checks the footer's stored loop and global values: how writes are clamped and rounded, how kinds
 * map to fields, and how values travel to and from the processor's state. Loop tests write by kind
 * and read back by kind, with the recorded duration passed in on writes and clamps because the
 * values do not hold it. Merging and following return whether something changed, so those tests
 * repeat a call or alter one thing at a time.
 */
#include "footer/FooterLoopState.h"
#include "footer/FooterGlobals.h"
#include "footer/ParameterValueArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Sets just the window. The ten seconds are the duration that callers pass to the write itself.
FooterLoopValues tenSecondLoopWithLength(double length)
{
    FooterLoopValues values;
    values.loopLengthSeconds = length;
    values.loopStartSeconds = 0.0;
    return values;
}
} // namespace

TEST(FooterLoopStateTest, WritesAreClampedRoundedAndMarkTheWindow)
{
    // The two marks default to false, so rows for kinds other than length and start also check
    // that neither is set by accident.
    struct Case
    {
        int kind;
        double written;
        double stored;
        bool lengthChanged = false;
        bool startChanged = false;
    };
    // The start is limited by what the length leaves: 10 less 8 gives 2. Rounding differs by kind:
    // 2.5 goes to the even 2 for kinds 9 and 25, while 0.5 becomes 1 for the switch in kind 24.
    // Kind 45 keeps zero as it is but lifts 5 to 20, and a volume that is not a number falls to
    // the minimum.
    const Case cases[] = {
        {5, 5.0, 2.0, false, true}, // 10 s loop, 8 s of it taken by the length
        {4, 0.0, 0.005, true, false},
        {4, 20.0, 10.0, true, false},
        {12, 40.6, 41.0},
        {12, 100.0, 60.0},
        {9, 2.5, 2.0}, // ties to even
        {9, 7.0, 3.0},
        {25, 20.0, 17.0},
        {25, 2.5, 2.0},
        {24, 0.5, 1.0},
        {24, 0.49, 0.0},
        {45, 5.0, 20.0}, // the keep filter's lowest
        {45, 0.0, 0.0},
        {45, -10.0, 0.0},
        {43, 75.0, 60.0},
        {1, -500.0, -160.0},
        {1, 50.0, 12.0},
        {1, std::numeric_limits<double>::quiet_NaN(), -160.0},
        {46, 120.0, 100.0},
    };
    for (const auto& c : cases)
    {
        // Every row starts from fresh values, so a mark set by one row cannot hide in the next.
        auto values = tenSecondLoopWithLength(8.0);
        setFooterLoopStateValue(values, c.kind, c.written, 10.0, {}, std::nullopt);
        EXPECT_NEAR(*loopKindValue(values, c.kind, std::nullopt), c.stored, 1e-12) << c.kind << " " << c.written;
        EXPECT_EQ(values.lengthChanged, c.lengthChanged) << c.kind;
        EXPECT_EQ(values.startChanged, c.startChanged) << c.kind;
    }

    FooterLoopValues bass;
    // Kind 12 is written as a note but stored as a frequency. 40.6 rounds to note 41, about 87.3
    // Hz, and reading turns it back into the note.
    setFooterLoopStateValue(bass, 12, 40.6, 10.0, {}, std::nullopt);
    EXPECT_NEAR(bass.tapeBassFrequency, 440.0 * std::pow(2.0, (41.0 - 69.0) / 12.0), 1e-9);
    EXPECT_EQ(tapeBassNote(bass), 41);

    FooterQuantize quarterAt120;
    quarterAt120.mode = 4;
    FooterLoopValues reset;
    // The grid is half a second here. 0.2 s is 0.4 of a grid step and rounds to 0, while 1.3 s is
    // 2.6 steps and rounds to three, or 1.5 s.
    setFooterLoopStateValue(reset, 43, 0.2, 10.0, quarterAt120, std::nullopt);
    EXPECT_DOUBLE_EQ(reset.resetEverySeconds, 0.0);
    setFooterLoopStateValue(reset, 43, 1.3, 10.0, quarterAt120, std::nullopt);
    EXPECT_DOUBLE_EQ(reset.resetEverySeconds, 1.5);
}

TEST(FooterLoopStateTest, InputSlotsWriteTheirSourceLoopAndNothingWithoutOne)
{
    FooterLoopValues values;
    // Without a source loop the slot has no place to write to, so the value is dropped and reading
    // the slot gives nothing.
    setFooterLoopStateValue(values, 30, 40.0, 10.0, {}, std::nullopt);
    for (const double percent : values.loopInputPercentByLoopNumber)
        EXPECT_DOUBLE_EQ(percent, 0.0);
    EXPECT_EQ(loopKindValue(values, 30, std::nullopt), std::nullopt);

    setFooterLoopStateValue(values, 30, 40.4, 10.0, {}, 3);
    // Loop numbers count from one and the array from zero, so loop 3 is at index 2. The percentage
    // keeps its fraction.
    EXPECT_DOUBLE_EQ(values.loopInputPercentByLoopNumber[2], 40.4);
    EXPECT_EQ(loopKindValue(values, 30, 3), 40.4);
    // The array place comes from the source loop's number, not from the slot's kind. Loop 16 fills
    // the last place, and 250 is cut to 100.
    setFooterLoopStateValue(values, 28, 250.0, 10.0, {}, 16);
    EXPECT_DOUBLE_EQ(values.loopInputPercentByLoopNumber[15], 100.0);
    // Kind 47 has no loop value, so it reads as nothing.
    EXPECT_EQ(loopKindValue(values, 47, std::nullopt), std::nullopt);
}

TEST(FooterLoopStateTest, LoadedValuesKeepTheWindowInsideTheLoop)
{
    FooterLoopValues values;
    // The length is raised to 0.005 first, and the start may then be at most 10 less 0.005, or
    // 9.995. Limiting the start by the unclamped length would give a different result.
    values.loopLengthSeconds = 0.001;
    values.loopStartSeconds = 9.999;
    values.resetEverySeconds = -1.0;
    values.resetToPercent = 300.0;
    values.inputLivePercent = -5.0;
    values.tapeStopMode = 9;
    values.midiChannelMode = -2;
    values.lengthChanged = true;
    clampFooterLoopValues(values, 10.0);
    EXPECT_DOUBLE_EQ(values.loopLengthSeconds, 0.005);
    EXPECT_DOUBLE_EQ(values.loopStartSeconds, 9.995);
    EXPECT_DOUBLE_EQ(values.resetEverySeconds, 0.0);
    EXPECT_DOUBLE_EQ(values.resetToPercent, 100.0);
    EXPECT_DOUBLE_EQ(values.inputLivePercent, 0.0);
    EXPECT_EQ(values.tapeStopMode, 3);
    EXPECT_EQ(values.midiChannelMode, 0);
    // Clamping leaves the changed mark as it was.
    EXPECT_TRUE(values.lengthChanged);

    // A length cut to the full 10 s leaves no room for a later start, so the start of 9.995 falls
    // back to 0.
    values.loopLengthSeconds = 80.0;
    clampFooterLoopValues(values, 10.0);
    EXPECT_DOUBLE_EQ(values.loopLengthSeconds, 10.0);
    EXPECT_DOUBLE_EQ(values.loopStartSeconds, 0.0);
}

TEST(FooterLoopStateTest, EntriesTravelToAndFromTheProcessorsControlState)
{
    FooterLoopState entry;
    entry.pan = -0.5;
    entry.loopLengthSeconds = 4.0;
    entry.lengthChanged = true;
    entry.loopInputPercentByLoopNumber[4] = 25.0;
    entry.lfos[1].enabled = true;
    entry.lfos[1].min = -9.0;
    // Note 45 is two octaves below note 69 at 440 Hz, so the state should carry 110 Hz.
    setFooterLoopStateValue(entry, 12, 45.0, 60.0, {}, std::nullopt);

    const auto state = toLoopControlState(entry);
    EXPECT_DOUBLE_EQ(state.pan, -0.5);
    EXPECT_DOUBLE_EQ(state.loopLengthSeconds, 4.0);
    EXPECT_TRUE(state.windowLengthChanged);
    EXPECT_FALSE(state.windowStartChanged);
    // The conversion carries the window marks across but does not mark the state as dirty.
    EXPECT_FALSE(state.dirty);
    EXPECT_DOUBLE_EQ(state.loopInputPercentByLoopNumber[4], 25.0);
    EXPECT_NEAR(state.tapeBassFrequency, 110.0, 1e-9);
    EXPECT_TRUE(state.lfos[1].enabled);
    EXPECT_DOUBLE_EQ(state.lfos[1].min, -9.0);

    LoopControlState published = state;
    // 100 Hz lies at about note 43.35, so merging snaps it to note 43, about 98 Hz.
    published.tapeBassFrequency = 100.0; // a script's frequency between notes
    published.windowLengthChanged = false;
    published.volumeDb = -3.0;
    FooterLoopState merged = entry;
    // The result is false although the volume, the bass and the length mark all differ. It turns
    // true further down, when an LFO changes.
    EXPECT_FALSE(mergePublishedLoopControlState(published, merged));
    EXPECT_EQ(tapeBassNote(merged), 43);
    EXPECT_NEAR(merged.tapeBassFrequency, midiNoteToFrequency(43), 1e-9);
    EXPECT_FALSE(merged.lengthChanged);
    EXPECT_DOUBLE_EQ(merged.volumeDb, -3.0);

    published.lfos[7].initialized = true;
    EXPECT_TRUE(mergePublishedLoopControlState(published, merged));
    EXPECT_TRUE(merged.lfos[7].initialized);
    EXPECT_FALSE(mergePublishedLoopControlState(published, merged));

    LoopSettings settings;
    settings.playbackRate = -2.0;
    // 65 Hz is about note 35.9, which rounds to 36.
    settings.tapeBassFrequency = 65.0;
    FooterLoopValues overlaid;
    // Laying settings over the values must not clear a mark for a changed window.
    overlaid.startChanged = true;
    overlayLoopSettings(overlaid, settings);
    EXPECT_DOUBLE_EQ(overlaid.playbackRate, -2.0);
    EXPECT_EQ(tapeBassNote(overlaid), 36);
    EXPECT_TRUE(overlaid.startChanged);
}

TEST(FooterLoopStateTest, GlobalValuesReadAndWriteByKind)
{
    // Pins the defaults the footer starts with before any settings reach it.
    CachedGlobals globals;
    EXPECT_DOUBLE_EQ(globals.inputDb, -6.0);
    EXPECT_DOUBLE_EQ(globals.reverbInputAmountPercent, 100.0);
    EXPECT_DOUBLE_EQ(globals.reverbInputLowpassHz, 18000.0);
    EXPECT_DOUBLE_EQ(globals.reverbInputHighpassHz, 20.0);
    EXPECT_DOUBLE_EQ(globals.reverbModFrequencyHz, 0.7);
    EXPECT_DOUBLE_EQ(globals.reverbModDepthMs, 8.0);
    EXPECT_DOUBLE_EQ(globals.recordThresholdDb, -120.0);
    EXPECT_FALSE(globals.globalLfoEnabled);

    struct Case
    {
        int kind;
        double written;
        double read;
    };
    // 2.5 becomes 2 for kind 48, yet 90.5 becomes 91 for the tempo, so the two do not share one
    // rule for ties. Kinds 49 and 64 are switches that turn on from 0.5.
    const Case cases[] = {
        {48, 2.5, 2.0},     {49, 0.5, 1.0},       {50, -30.0, -30.0}, {51, 90.5, 91.0}, {52, 3.0, 3.0},
        {53, -12.0, -12.0}, {54, 0.0, 0.0},       {55, 20.0, 20.0},   {56, 50.0, 50.0}, {57, 9000.0, 9000.0},
        {58, 200.0, 200.0}, {59, 3000.0, 3000.0}, {60, 1.5, 1.5},     {61, 2.25, 2.25}, {63, 3.0, 3.0},
        {64, 0.7, 1.0},     {65, 150.0, 150.0},
    };
    for (const auto& c : cases)
    {
        // The rows write into the same object, so the patch built below holds the results of the
        // whole table.
        setGlobalKindValue(globals, c.kind, c.written);
        EXPECT_EQ(globalKindValue(globals, c.kind), c.read) << c.kind;
    }
    EXPECT_EQ(globalKindValue(globals, 62), 0.0); // the switch is the caller's
    EXPECT_EQ(globalKindValue(globals, 47), std::nullopt);
    EXPECT_EQ(globalKindValue(globals, 3), std::nullopt);

    const auto patch = completeGlobalSettingsPatch(globals);
    EXPECT_EQ(patch.lengthQuantizeMode, std::uint8_t{2});
    EXPECT_EQ(patch.lengthQuantizeBpm, 91.0);
    EXPECT_EQ(patch.reverbShimmerPercent, 150.0);
    EXPECT_EQ(patch.recordChainEnabled, true);
    EXPECT_EQ(patch.recordThresholdDb, -30.0);

    GlobalSettings overlaid;
    GlobalSettingsPatch partial;
    // Just one field is present, so the overlay must leave the others, such as the dry level, at
    // their defaults.
    partial.wetDb = -1.0;
    overlayPresentGlobalSettings(overlaid, partial);
    EXPECT_DOUBLE_EQ(overlaid.wetDb, -1.0);
    EXPECT_DOUBLE_EQ(overlaid.dryDb, GlobalSettings{}.dryDb);
}

TEST(FooterLoopStateTest, FollowingTheLiveSettingsReportsOnlyRealChanges)
{
    CachedGlobals footer;
    GlobalSettings live = footer;
    EXPECT_FALSE(followGlobalSettings(footer, live));
    // A difference of 1e-7 dB is below what counts as a change.
    live.inputDb += 1e-7;
    EXPECT_FALSE(followGlobalSettings(footer, live));
    live.lengthQuantizeBpm = 120.4; // rounds to the tempo the footer has
    EXPECT_FALSE(followGlobalSettings(footer, live));
    EXPECT_DOUBLE_EQ(footer.lengthQuantizeBpm, 120.0);
    // The earlier differences stay in the live settings without being reported, so this true comes
    // from the scale mode alone. Each later change is likewise made after the previous one has
    // been taken over.
    live.rateScaleMode = 2;
    EXPECT_TRUE(followGlobalSettings(footer, live));
    EXPECT_EQ(footer.rateScaleMode, 2);
    live.autoTruncationEnabled = true;
    EXPECT_TRUE(followGlobalSettings(footer, live));
    live.reverbDampingHz = 5000.0;
    EXPECT_TRUE(followGlobalSettings(footer, live));
    EXPECT_DOUBLE_EQ(footer.reverbDampingHz, 5000.0);
}
