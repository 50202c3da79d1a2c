/*
 * Checks the global settings of a KovoProcessor from the outside: values go in through a
 * GlobalSettingsPatch or a direct setter and are read back with getGlobalSettings. A patch carries
 * only the fields it was given, so the tests look both at what changes and at what must stay.
 * Out-of-range numbers are expected to be stored clamped, not refused. The mode helpers are free
 * functions tested without a processor, and the last test follows one switch through to the
 * engine.
 */
#include "GlobalSettings.h"

#include "KovoProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Used only as an input: NaN compares unequal even to itself, so an expected value of NaN could
// never pass EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(GlobalSettingsTest, ANewProcessorStartsWithTheDefaultSettings)
{
    KovoProcessor processor;
    const auto s = processor.getGlobalSettings();
    EXPECT_EQ(s.inputDb, -6.0);
    EXPECT_EQ(s.dryDb, -6.0);
    EXPECT_EQ(s.wetDb, -6.0);
    EXPECT_EQ(s.lengthQuantizeMode, 0);
    EXPECT_EQ(s.rateScaleMode, 0);
    EXPECT_EQ(s.lengthQuantizeBpm, 120.0);
    EXPECT_EQ(s.reverbPredelayMs, 0.0);
    EXPECT_EQ(s.reverbInputAmountPercent, 0.0);
    EXPECT_EQ(s.reverbInputLowpassHz, 15000.0);
    EXPECT_EQ(s.reverbInputHighpassHz, 40.0);
    EXPECT_EQ(s.reverbDampingHz, 6000.0);
    EXPECT_EQ(s.reverbModFrequencyHz, 0.3);
    EXPECT_EQ(s.reverbModDepthMs, 4.0);
    EXPECT_EQ(s.reverbShimmerPercent, 0.0);
    EXPECT_FALSE(s.recordChainEnabled);
    EXPECT_FALSE(s.autoTruncationEnabled);
    EXPECT_EQ(s.recordThresholdDb, -120.0);
}

TEST(GlobalSettingsTest, TempoIsClampedAndRoundedToAWholeNumberWithTiesToEven)
{
    struct Case
    {
        double given, stored;
    };
    const Case cases[] = {{0, 1},       {-5, 1},      {1000, 300},
                          {120.5, 120}, {121.5, 122}, {99.4, 99},
                          {300.4, 300}, {kNaN, 120},  {std::numeric_limits<double>::infinity(), 300}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.given);
        // A fresh processor for each row keeps one row's tempo from leaking into the next. The NaN
        // row therefore ends at 120, the tempo a new processor starts with.
        KovoProcessor processor;
        GlobalSettingsPatch patch;
        patch.lengthQuantizeBpm = c.given;
        processor.applyGlobalSettings(patch);
        EXPECT_EQ(processor.getGlobalSettings().lengthQuantizeBpm, c.stored);
    }
}

TEST(GlobalSettingsTest, RecordThresholdIsClampedBetweenOffAndZeroDecibels)
{
    struct Case
    {
        double given, stored;
    };
    const Case cases[] = {{3, 0}, {0, 0}, {-60, -60}, {-200, -120}, {-120, -120}, {kNaN, -40}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.given);
        KovoProcessor processor;
        // Starting from -40, which is neither a limit nor the default of -120, lets the NaN row
        // show that the earlier threshold is kept rather than reset or clamped.
        processor.setRecordThresholdDb(-40.0);
        GlobalSettingsPatch patch;
        patch.recordThresholdDb = c.given;
        processor.applyGlobalSettings(patch);
        EXPECT_EQ(processor.getGlobalSettings().recordThresholdDb, c.stored);

        // The direct setter must follow the same rules as the patch, so the same row runs again on
        // a second processor.
        KovoProcessor direct;
        direct.setRecordThresholdDb(-40.0);
        direct.setRecordThresholdDb(c.given);
        EXPECT_EQ(direct.getGlobalSettings().recordThresholdDb, c.stored);
    }
}

TEST(GlobalSettingsTest, APatchChangesOnlyItsPresentFields)
{
    KovoProcessor processor;
    GlobalSettingsPatch patch;
    patch.dryDb = -12.0;
    patch.rateScaleMode = 2;
    patch.reverbDampingHz = 3000.0;
    patch.recordChainEnabled = true;
    patch.autoTruncationEnabled = true;
    processor.applyGlobalSettings(patch);

    // Starting from default settings and repeating the five edits makes the untouched fields
    // compare against their defaults.
    auto expected = GlobalSettings{};
    expected.dryDb = -12.0;
    expected.rateScaleMode = 2;
    expected.reverbDampingHz = 3000.0;
    expected.recordChainEnabled = true;
    expected.autoTruncationEnabled = true;
    const auto s = processor.getGlobalSettings();
    EXPECT_EQ(s.inputDb, expected.inputDb);
    EXPECT_EQ(s.dryDb, expected.dryDb);
    EXPECT_EQ(s.wetDb, expected.wetDb);
    EXPECT_EQ(s.rateScaleMode, expected.rateScaleMode);
    EXPECT_EQ(s.lengthQuantizeMode, expected.lengthQuantizeMode);
    EXPECT_EQ(s.reverbDampingHz, expected.reverbDampingHz);
    EXPECT_EQ(s.reverbModDepthMs, expected.reverbModDepthMs);
    EXPECT_TRUE(s.recordChainEnabled);
    EXPECT_TRUE(s.autoTruncationEnabled);
    EXPECT_EQ(s.recordThresholdDb, expected.recordThresholdDb);

    // An empty patch has no present fields, so the earlier -12 dB must survive it.
    processor.applyGlobalSettings(GlobalSettingsPatch{});
    EXPECT_EQ(processor.getGlobalSettings().dryDb, -12.0);
    processor.setRecordChainEnabled(false);
    processor.setAutoTruncationEnabled(false);
    EXPECT_FALSE(processor.getGlobalSettings().recordChainEnabled);
    EXPECT_FALSE(processor.getGlobalSettings().autoTruncationEnabled);
}

TEST(GlobalSettingsTest, LengthQuantizeModesHaveFractionsNamesAndClamps)
{
    struct Case
    {
        std::uint8_t mode;
        double fraction;
        const char* name;
    };
    // From mode 1 to 6 the fraction doubles at each step, from 1/32 to 1; mode 3 gives 0.03125 * 4
    // = 0.125. These are powers of two, exact in a double, so plain equality holds. Mode 0 and
    // anything above 6 read as unquantized.
    const Case cases[] = {
        {0, 0.0, "UNQUANTIZED"}, {1, 0.03125, "1/32"},     {2, 0.0625, "1/16"}, {3, 0.125, "1/8"},
        {4, 0.25, "1/4"},        {5, 0.5, "1/2"},          {6, 1.0, "1"},       {7, 0.0, "UNQUANTIZED"},
        {9, 0.0, "UNQUANTIZED"}, {255, 0.0, "UNQUANTIZED"}};
    for (const auto& c : cases)
    {
        // Without the cast, a std::uint8_t would be printed as a character in the failure message.
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(lengthQuantizeFraction(c.mode), c.fraction);
        EXPECT_STREQ(lengthQuantizeModeName(c.mode), c.name);
    }
    // Clamping differs from the lookups above: 7 becomes 6, a whole length, whereas looking up 7
    // directly gives unquantized.
    EXPECT_EQ(clampLengthQuantizeMode(-3), 0);
    EXPECT_EQ(clampLengthQuantizeMode(4), 4);
    EXPECT_EQ(clampLengthQuantizeMode(7), 6);
    // An unsigned 200 must clamp to the top; read as a signed byte it would be -56 and end at 0.
    EXPECT_EQ(clampLengthQuantizeMode(static_cast<std::uint8_t>(200)), 6);
}

TEST(GlobalSettingsTest, RateScaleModesHaveNamesAndClamps)
{
    struct Case
    {
        std::uint8_t mode;
        const char* name;
    };
    // Modes past 3 take the name of mode 0, while the clamp below brings them to 3.
    const Case cases[] = {{0, "0.1 semitone"},   {1, "Major scale"},  {2, "Minor scale"},
                          {3, "Music Interval"}, {7, "0.1 semitone"}, {255, "0.1 semitone"}};
    for (const auto& c : cases)
        EXPECT_STREQ(rateScaleModeName(c.mode), c.name) << static_cast<int>(c.mode);
    EXPECT_EQ(clampRateScaleMode(-1), 0);
    EXPECT_EQ(clampRateScaleMode(2), 2);
    EXPECT_EQ(clampRateScaleMode(4), 3);
    EXPECT_EQ(clampRateScaleMode(static_cast<std::uint8_t>(9)), 3);
}

TEST(GlobalSettingsTest, TheRecordChainSwitchReachesTheEngineFlag)
{
    KovoProcessor processor;
    // The flag is read before any change, so the later 1 is known to come from the patch.
    // Switching off goes through the direct setter, which covers both ways to the engine.
    EXPECT_EQ(processor.getEngine().getGlobalFlag(), 0);
    GlobalSettingsPatch patch;
    patch.recordChainEnabled = true;
    processor.applyGlobalSettings(patch);
    EXPECT_EQ(processor.getEngine().getGlobalFlag(), 1);
    EXPECT_TRUE(processor.getGlobalSettings().recordChainEnabled);
    processor.setRecordChainEnabled(false);
    EXPECT_EQ(processor.getEngine().getGlobalFlag(), 0);
    EXPECT_FALSE(processor.getGlobalSettings().recordChainEnabled);
}
