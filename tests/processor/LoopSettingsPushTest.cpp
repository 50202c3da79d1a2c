/*
 * Pushes control values to one loop and compares what the engine's voice received with what the
 * processor stored. The two may differ: fades and tape gain are adapted for the engine, while the
 * settings keep the caller's value. The fixture's push applies and publishes the values under one
 * suspension, and the tests then read the published settings and the voice.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;
using kovo::test::renderSilentBlock;

namespace
{
// Compares unequal to everything, itself included, so a stored NaN has to be checked with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LoopSettingsPushTest : testing::Test
{
    LoopSettingsPushTest()
    {
        removeAllLoops(processor);
        // Four seconds of buffer with the window over the first two.
        loop = *processor.createLoop(4 * 48000, nullptr, 2.0, 0.0);
        processor.publishControlState();
    }

    // As a structural change does it: pushed and published before audio resumes.
    bool push(const LoopControlValues& values, WindowUpdate update, bool applySettings, juce::String* text = nullptr)
    {
        // The suspension is held until the function returns, so audio cannot resume between
        // applying the values and publishing them.
        ProcessingSuspension suspension(processor);
        const bool ok = processor.applyLoopControlState(loop, values, update, applySettings, text);
        processor.publishControlState();
        return ok;
    }

    // Looks the voice up on each call and reads the values the engine really uses, as opposed to
    // the stored settings.
    const kovo::TapeVoice& voice() { return *processor.getEngine().voiceForTesting(loop); }

    KovoProcessor processor;
    VoiceHandle loop;
};
} // namespace

TEST_F(LoopSettingsPushTest, TooShortLoopsArePushedAndStoredAtFiveMilliseconds)
{
    LoopControlValues values;
    // One millisecond is below the shortest length, so 0.005 s must arrive in both places. The
    // settings store the raised length, not the one asked for.
    values.loopLengthSeconds = 0.001;
    ASSERT_TRUE(push(values, WindowUpdate::Length, false));
    renderSilentBlock(processor.getEngine());
    const auto settings = processor.getLoopSettings(loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_NEAR(settings->loopLengthSeconds, 0.005, 1e-12);
    EXPECT_NEAR(processor.getEngine().getLoopLengthSeconds(loop).seconds, 0.005, 1e-12);
}

TEST_F(LoopSettingsPushTest, FadesNeverExceedAQuarterOfTheLoop)
{
    struct Case
    {
        double fade, engineFade, stored;
    };
    // The window is 2 s long, so the engine's limit is 2.0 / 4 = 0.5 s. A fade of 5 s is cut to
    // that, and NaN or a negative fade becomes 0. The stored column keeps the value as given.
    const Case cases[] = {{5.0, 0.5, 5.0}, {0.2, 0.2, 0.2}, {kNaN, 0.0, kNaN}, {-1.0, 0.0, -1.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fade);
        LoopControlValues values;
        values.fadeTimeSeconds = c.fade;
        ASSERT_TRUE(push(values, WindowUpdate::None, true));
        EXPECT_DOUBLE_EQ(voice().getFadeTimeSeconds(), c.engineFade);
        const auto stored = processor.getLoopSettings(loop)->fadeTimeSeconds;
        EXPECT_TRUE(stored == c.stored || (std::isnan(stored) && std::isnan(c.stored)));
    }
}

TEST_F(LoopSettingsPushTest, VolumesReachTheEngineSanitised)
{
    struct Case
    {
        double db, engineGain;
    };
    // The top is 12 dB, so 20 dB gives a gain of 10^(12/20), about 3.98. -170 dB counts as silence
    // with gain 0, NaN as 0 dB with gain 1, and -6 dB passes unchanged at about 0.5.
    const Case cases[] = {
        {-170.0, 0.0}, {20.0, std::pow(10.0, 12.0 / 20.0)}, {kNaN, 1.0}, {-6.0, std::pow(10.0, -0.3)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        LoopControlValues values;
        values.volumeDb = c.db;
        ASSERT_TRUE(push(values, WindowUpdate::None, true));
        EXPECT_NEAR(voice().getVolumeGain(), c.engineGain, 1e-12);
    }
}

TEST_F(LoopSettingsPushTest, PushesTapeGainPlusOneAndCopiesTheModesIntoTheEntry)
{
    LoopControlValues values;
    values.tapePregain = 0.0;
    values.midiChannelMode = 30;
    values.noteMode = 1;
    values.tapeStopMode = 7;
    ASSERT_TRUE(push(values, WindowUpdate::None, true));
    // The engine's gain is the setting plus one, so a setting of 0 arrives as 1.0.
    EXPECT_EQ(voice().getTapeStage().getPregain(), 1.0);
    const auto settings = processor.getLoopSettings(loop);
    // Modes are limited before they are stored: 30 becomes 17 and 7 becomes 3. The entry must hold
    // the limited MIDI mode too.
    EXPECT_EQ(settings->midiChannelMode, 17);
    EXPECT_EQ(settings->tapeStopMode, 3);
    ProcessingSuspension suspension(processor);
    EXPECT_EQ(processor.findLoopEntry(loop)->midiChannelMode, 17);
    EXPECT_EQ(processor.findLoopEntry(loop)->noteMode, 1);
}

TEST_F(LoopSettingsPushTest, AFailedWindowPushKeepsTheStoredSettings)
{
    LoopControlValues values;
    values.pan = 0.5;
    values.loopStartSeconds = -1.0;
    juce::String text;
    EXPECT_FALSE(push(values, WindowUpdate::Start, true, &text));
    // The text lists one result for each engine call. The negative start makes loopWindow the one
    // result here that is not zero.
    EXPECT_EQ(text, "update=0 loopWindow=1 rate=0 fade=0 postRoll=0 send1=0 tapeBias=0 tapePregain=0 "
                    "tapeBassFrequency=0 tapeBassBoost=0 tapeBassQ=0 postLpfHz=0 postLpfQ=0 postHpfHz=0 postHpfQ=0");
    // The pan of 0.5 came with the same push, yet the stored pan stays 0.0: one failed call keeps
    // the new settings from being stored.
    EXPECT_EQ(processor.getLoopSettings(loop)->pan, 0.0);
}

TEST_F(LoopSettingsPushTest, AStaleHandleFailsEveryEngineCall)
{
    // The slot is right but the generation is one too high, so the handle names no existing loop.
    const VoiceHandle stale = VoiceHandle::make(loop.slotIndex(), loop.generation() + 1);
    juce::String text;
    ProcessingSuspension suspension(processor);
    EXPECT_FALSE(
        processor.applyLoopControlState(stale, LoopControlValues{}, WindowUpdate::StartAndLength, true, &text));
    // The results after the first are 2 where the failed window push above gave 1, so a stale
    // handle can be told from a refused value.
    EXPECT_TRUE(text.startsWith("update=2 loopWindow=2 rate=2"));
    EXPECT_FALSE(processor.getLoopSettings(stale).has_value());
}

TEST_F(LoopSettingsPushTest, UpdatesStoreTheirFieldsWithoutTouchingTheEngine)
{
    LoopSettingsUpdate update;
    update.midiChannelMode = 3;
    update.playbackRate = -0.5;
    {
        ProcessingSuspension suspension(processor);
        processor.updateLoopSettings(loop, update);
        // The entry changes at once, before anything is published. The settings are read further
        // down, after publishControlState.
        EXPECT_EQ(processor.findLoopEntry(loop)->midiChannelMode, 3);
    }
    processor.publishControlState();
    EXPECT_EQ(processor.getLoopSettings(loop)->playbackRate, -0.5);
    // The stored rate is now -0.5 while the voice still runs at 1.0, because an update alone
    // pushes nothing to the engine.
    EXPECT_EQ(voice().getRate(), 1.0);
}
