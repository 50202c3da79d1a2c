/*
 * Pins down how loop settings are limited on their way in: single values through the clamp
 * functions, a whole set from control values, and partial updates applied to existing settings.
 * NaN and infinity appear throughout, because ordinary comparisons with NaN are false and a plain
 * range check can let it through.
 */
#include "LoopSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(LoopSettingsTest, VolumeClampsKeepNaNAndInfinityOutOfTheEngine)
{
    struct Case
    {
        double db, sanitized, clamped;
    };
    // The two functions differ at the bottom: at -160 dB and below, sanitizing gives minus
    // infinity while clamping stops at -160. Just above that both pass the value on. NaN becomes 0
    // dB in both, and 12 dB is the ceiling.
    const Case cases[] = {
        {kNaN, 0.0, 0.0},
        {-160.0, -kInf, -160.0},
        {-170.0, -kInf, -160.0},
        {-kInf, -kInf, -160.0},
        {-159.9999999, -159.9999999, -159.9999999},
        {-6.0, -6.0, -6.0},
        {12.5, 12.0, 12.0},
        {20.0, 12.0, 12.0},
        {kInf, 12.0, 12.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(sanitizeVolumeDb(c.db), c.sanitized);
        EXPECT_EQ(clampVolumeDb(c.db), c.clamped);
    }
}

TEST(LoopSettingsTest, LoopLengthsAndFadesStayUsable)
{
    EXPECT_EQ(clampLoopLengthSeconds(0.001), 0.005);
    // NaN and infinity both fall to the 5 ms minimum; infinity is not treated as a very long loop.
    EXPECT_EQ(clampLoopLengthSeconds(kNaN), 0.005);
    EXPECT_EQ(clampLoopLengthSeconds(kInf), 0.005);
    EXPECT_EQ(clampLoopLengthSeconds(2.0), 2.0);

    // A 5 s fade in a 2 s loop comes back as 0.5 s, a quarter of the loop. For 100 s a quarter
    // would be 25 s, but the result is 10 s, so an absolute limit applies as well.
    EXPECT_EQ(boundedFadeSeconds(5.0, 2.0), 0.5);
    EXPECT_EQ(boundedFadeSeconds(0.1, 2.0), 0.1);
    EXPECT_EQ(boundedFadeSeconds(kNaN, 2.0), 0.0);
    EXPECT_EQ(boundedFadeSeconds(50.0, 100.0), 10.0);
    EXPECT_EQ(boundedFadeSeconds(-1.0, 2.0), 0.0);
}

TEST(LoopSettingsTest, SettingsFromControlValuesClampTheModes)
{
    LoopControlValues values;
    values.tapeStopMode = 9;
    values.midiChannelMode = -2;
    values.noteMode = 4;
    values.recordMode = -1;
    values.inputLivePercent = 180.0;
    values.volumeDb = 40.0;
    values.loopInputPercentByLoopNumber[3] = 25.0;

    const auto settings = loopSettingsFromControlState(values);
    EXPECT_EQ(settings.tapeStopMode, 3);
    EXPECT_EQ(settings.midiChannelMode, 0);
    EXPECT_EQ(settings.noteMode, 1);
    EXPECT_EQ(settings.recordMode, 0);
    EXPECT_EQ(settings.inputLivePercent, 100.0);
    // The volume is carried over unclamped here, although clampVolumeDb would turn 40 into 12.
    EXPECT_EQ(settings.volumeDb, 40.0);
    EXPECT_EQ(settings.loopInputPercentByLoopNumber[3], 25.0);
    EXPECT_EQ(settings.panSlewSeconds, 0.05);
    EXPECT_EQ(settings.volumeSlewSeconds, 0.05);
}

TEST(LoopSettingsTest, UpdatesStoreOnlyPresentFields)
{
    LoopSettings settings;
    settings.pan = 0.3;
    LoopSettingsUpdate update;
    update.volumeDb = -12.0;
    update.bufferKeepFilterCutoffHz = 5.0;
    update.midiChannelMode = 40;
    update.dawSyncEnabled = true;
    applyLoopSettingsUpdate(settings, update);

    EXPECT_EQ(settings.pan, 0.3);
    EXPECT_EQ(settings.volumeDb, -12.0);
    EXPECT_EQ(settings.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_EQ(settings.midiChannelMode, 17);
    EXPECT_TRUE(settings.dawSyncEnabled);

    // Resetting the update empties its fields, so the second call touches the cutoff alone. NaN
    // ends up as 0, not as the 20 Hz minimum that 5 Hz was raised to.
    update = {};
    update.bufferKeepFilterCutoffHz = kNaN;
    applyLoopSettingsUpdate(settings, update);
    EXPECT_EQ(settings.bufferKeepFilterCutoffHz, 0.0);
}
