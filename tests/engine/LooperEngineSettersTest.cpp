/*
 * Checks what the engine's setters do with values outside their ranges, with NaN and with handles
 * that name no loop, and when a new value can first be seen. The tests prepare an engine through
 * EngineFixture, create loops, call setters with their handles and read the result from the voice
 * behind the handle or from the engine's getters. Settings such as pan reach the voice during the
 * call, whereas a window change is queued and needs one process() before it takes effect. Where
 * many inputs share one procedure, a table of lambdas holds the calls and the expected results.
 * The fixture runs at 48000 frames per second, so 4800 frames are 0.1 s.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kovo
{
namespace
{
using testing::EngineFixture;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Out-of-range values are not errors for these setters: the call answers ok and the nearest limit
// is stored. A rate of 10 becomes 4, and +20 dB is held at +12 dB, which reads back as the gain
// 10^(12/20) = 3.981. A NaN is accepted by some of them too, as "off" for the keep cutoff and as
// 0.7071 for the high-pass Q, unlike the setters in the next test.
TEST(LooperEngineSettersTest, ClampEachSettingIntoItsRange)
{
    struct Case
    {
        const char* name;
        // The lambdas in the table take auto parameters; storing them in this type is what fixes
        // those to LooperEngine& and VoiceHandle.
        std::function<Status(LooperEngine&, VoiceHandle)> set;
        std::function<double(const TapeVoice&)> read;
        // In the unit of the getter, not of the setter: the volume cases set decibels and read a
        // linear gain, so minus infinity dB is expected as 0.0.
        double expected;
    };
    const Case cases[] = {
        {"rate above 4", [](auto& e, auto h) { return e.setRate(h, 10.0); },
         [](const TapeVoice& v) { return v.getRate(); }, 4.0},
        {"rate below -4", [](auto& e, auto h) { return e.setRate(h, -9.0); },
         [](const TapeVoice& v) { return v.getRate(); }, -4.0},
        {"volume +20 dB", [](auto& e, auto h) { return e.setVolumeDb(h, 20.0, 0.0); },
         [](const TapeVoice& v) { return v.getVolumeGain(); }, 3.9810717055349722},
        {"volume -inf", [](auto& e, auto h) { return e.setVolumeDb(h, -kInf, 0.0); },
         [](const TapeVoice& v) { return v.getVolumeGain(); }, 0.0},
        {"pan past right", [](auto& e, auto h) { return e.setPan(h, 3.0, 0.0); },
         [](const TapeVoice& v) { return v.getPan(); }, 1.0},
        {"fade past 10 s", [](auto& e, auto h) { return e.setFadeTimeSeconds(h, 30.0); },
         [](const TapeVoice& v) { return v.getFadeTimeSeconds(); }, 10.0},
        {"keep cutoff negative is off", [](auto& e, auto h) { return e.setBufferKeepFilterCutoffHz(h, -1.0); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 0.0},
        {"keep cutoff NaN is off", [](auto& e, auto h) { return e.setBufferKeepFilterCutoffHz(h, kNaN); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 0.0},
        {"keep cutoff 5 Hz", [](auto& e, auto h) { return e.setBufferKeepFilterCutoffHz(h, 5.0); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 20.0},
        {"high-pass above 0.45 of the rate", [](auto& e, auto h) { return e.setPostHighpassHz(h, 30000.0); },
         [](const TapeVoice& v) { return v.getPostHighpassHz(); }, 18000.0},
        {"high-pass below 10 Hz", [](auto& e, auto h) { return e.setPostHighpassHz(h, 5.0); },
         [](const TapeVoice& v) { return v.getPostHighpassHz(); }, 10.0},
        {"high-pass Q NaN", [](auto& e, auto h) { return e.setPostHighpassQ(h, kNaN); },
         [](const TapeVoice& v) { return v.getPostHighpassQ(); }, 0.7071067811865476},
        {"low-pass Q 50", [](auto& e, auto h) { return e.setPostLowpassQ(h, 50.0); },
         [](const TapeVoice& v) { return v.getPostLowpassQ(); }, 10.0},
        {"bass boost 30 dB", [](auto& e, auto h) { return e.setTapeBassBoostDb(h, 30.0); },
         [](const TapeVoice& v) { return v.getTapeStage().getBassBoostDb(); }, 24.0},
        {"bass frequency below C1", [](auto& e, auto h) { return e.setTapeBassFrequencyHz(h, 10.0); },
         [](const TapeVoice& v) { return v.getTapeStage().getBassFrequencyHz(); }, 32.70319566257483},
        {"bass Q 9", [](auto& e, auto h) { return e.setTapeBassQ(h, 9.0); },
         [](const TapeVoice& v) { return v.getTapeStage().getBassQ(); }, 4.0},
        {"bias -5", [](auto& e, auto h) { return e.setTapeBias(h, -5.0); },
         [](const TapeVoice& v) { return v.getTapeStage().getBias(); }, -2.0},
        {"pregain 20", [](auto& e, auto h) { return e.setTapePregain(h, 20.0); },
         [](const TapeVoice& v) { return v.getTapeStage().getPregain(); }, 16.0},
        {"keep cutoff 30 kHz", [](auto& e, auto h) { return e.setBufferKeepFilterCutoffHz(h, 30000.0); },
         [](const TapeVoice& v) { return v.getBufferKeepFilterCutoffHz(); }, 20000.0},
    };
    for (const auto& c : cases)
    {
        // A new engine and loop for each case, so no setting made by an earlier row can influence
        // a later one.
        EngineFixture f;
        const auto loop = f.createLoop(4800, 0.1);
        EXPECT_EQ(c.set(*f.engine, loop), Status::ok) << c.name;
        // No block is processed between the setter and this read, so the row also shows that the
        // clamped value is in the voice as soon as the call returns.
        EXPECT_DOUBLE_EQ(c.read(*f.engine->voiceForTesting(loop)), c.expected) << c.name;
    }
}

// A refused call must leave the old value standing. The test therefore first sets values it can
// recognise, then sends NaN in different argument positions and compares at the end.
TEST(LooperEngineSettersTest, RefuseValuesThatAreNotNumbersAndChangeNothing)
{
    EngineFixture f;
    const auto loop = f.createLoop(4800, 0.1);
    ASSERT_EQ(f.engine->setPan(loop, 0.25, 0.0), Status::ok);
    ASSERT_EQ(f.engine->setVolumeDb(loop, -6.0, 0.0), Status::ok);
    const auto* voice = f.engine->voiceForTesting(loop);
    // The gain is kept as the voice reports it, so the later comparison can be exact without
    // working out -6 dB again.
    const auto volume = voice->getVolumeGain();

    EXPECT_EQ(f.engine->setPan(loop, kNaN, 0.0), Status::invalid_argument);
    // The pan itself is valid here and only the last argument is NaN. The call must be refused as
    // a whole: if 0.5 were stored before the second check, the pan read below would no longer be
    // 0.25.
    EXPECT_EQ(f.engine->setPan(loop, 0.5, kNaN), Status::invalid_argument);
    EXPECT_EQ(f.engine->setVolumeDb(loop, kNaN, 0.0), Status::invalid_argument);
    EXPECT_EQ(f.engine->setRate(loop, kNaN), Status::invalid_argument);
    // One bad channel is enough to refuse the pair, even though the right gain of 0.5 is valid.
    EXPECT_EQ(f.engine->setLiveInputGain(loop, kNaN, 0.5), Status::invalid_argument);
    EXPECT_EQ(voice->getPan(), 0.25);
    EXPECT_EQ(voice->getVolumeGain(), volume);
}

TEST(LooperEngineSettersTest, RecordLengthAndFeedGainRefusals)
{
    EngineFixture f;
    const auto a = f.createLoop(4800, 0.1);
    const auto b = f.createLoop(4800, 0.1);
    // A record length of zero frames is refused, while 480 frames, a tenth of this loop's buffer,
    // is accepted.
    EXPECT_EQ(f.engine->setRecordLengthFrames(a, 0), Status::invalid_argument);
    EXPECT_EQ(f.engine->setRecordLengthFrames(a, 480), Status::ok);
    // A loop may not feed itself, so the same handle as source and target is an invalid argument
    // although the handle is valid. Between two different loops a gain of 2.0, above unity, is
    // accepted.
    EXPECT_EQ(f.engine->setLoopFeedGain(a, a, 1.0, 1.0), Status::invalid_argument);
    EXPECT_EQ(f.engine->setLoopFeedGain(a, b, 2.0, 0.5), Status::ok);
    // This handle was put together by hand and not returned by createLoop, so the answer is about
    // the handle and not about the gains.
    EXPECT_EQ(f.engine->setLoopFeedGain(a, VoiceHandle::make(9, 1), 1.0, 1.0), Status::invalid_voice_id);
}

// Covers the three ways to move a window. Bounds in seconds are refused when reversed, empty or
// below zero, while normalised bounds are first brought into 0 to 1 and refused only if they are
// in the wrong order.
TEST(LooperEngineSettersTest, WindowSettersQueueTheRightWindow)
{
    struct Case
    {
        const char* name;
        std::function<Status(LooperEngine&, VoiceHandle)> set;
        Status expected;
        // A refused case expects the starting window of 2.0 to 4.0 again, which proves that
        // nothing was queued by the failed call.
        double start, end; // seconds, after one block
    };
    // A 10 s buffer whose window is [2 s, 4 s) and whose recorded window is the whole buffer.
    const Case cases[] = {
        {"bounds equal", [](auto& e, auto h) { return e.setLoopBoundsSeconds(h, 1.0, 1.0); }, Status::invalid_argument,
         2.0, 4.0},
        {"bounds before zero", [](auto& e, auto h) { return e.setLoopBoundsSeconds(h, -0.001, 1.0); },
         Status::invalid_argument, 2.0, 4.0},
        {"length past the buffer", [](auto& e, auto h) { return e.setLoopLengthSeconds(h, 8.5); },
         Status::invalid_argument, 2.0, 4.0},
        {"length keeps the start", [](auto& e, auto h) { return e.setLoopLengthSeconds(h, 3.0); }, Status::ok, 2.0,
         5.0},
        {"start keeps the length inside", [](auto& e, auto h) { return e.setLoopStartSeconds(h, 9.0); }, Status::ok,
         8.0, 10.0},
        {"normalised reversed", [](auto& e, auto h) { return e.setLoopBoundsNormalised(h, 0.5, 0.25); },
         Status::invalid_argument, 2.0, 4.0},
        {"normalised clamped to the range", [](auto& e, auto h) { return e.setLoopBoundsNormalised(h, -1.0, 2.0); },
         Status::ok, 0.0, 10.0},
        {"normalised quarter", [](auto& e, auto h) { return e.setLoopBoundsNormalised(h, 0.25, 0.5); }, Status::ok, 2.5,
         5.0},
    };
    // The numbers follow from the window [2, 4) in a 10 s buffer. A length of 8.5 would end at
    // 10.5 and is refused, while 3.0 keeps the start and gives 2 to 5. A start of 9.0 keeps the
    // length of 2, would end at 11 and is pulled back to 8 to 10. Normalised 0.25 to 0.5 is 2.5 to
    // 5 s.
    for (const auto& c : cases)
    {
        EngineFixture f;
        const auto loop = f.createLoop(480000, 10.0);
        std::vector<double> audio(480000, 0.0);
        ASSERT_EQ(f.engine->loadLoopAudio(loop, {audio.data(), audio.data(), 480000, 0.0}), Status::ok);
        ASSERT_EQ(f.engine->setLoopBoundsSeconds(loop, 2.0, 4.0), Status::ok);
        // Applies the starting window before the case runs; the length and start setters work from
        // the current window, so it has to be in place first.
        f.process();
        EXPECT_EQ(c.set(*f.engine, loop), c.expected) << c.name;
        // The setter only queues its change, so the bounds are read after one more block.
        f.process();
        const auto bounds = f.engine->getLoopBoundsSeconds(loop);
        EXPECT_DOUBLE_EQ(bounds.start, c.start) << c.name;
        EXPECT_DOUBLE_EQ(bounds.end, c.end) << c.name;
    }
}

// Each value in the patch counts only if its flag is set. The right input gain has a flag of its
// own, so the left gain of 0.25 must survive, as must the pan, which the patch does not mention.
TEST(LooperEngineSettersTest, LoopSettingsPatchAppliesOnlyPresentGroups)
{
    EngineFixture f;
    const auto loop = f.createLoop(4800, 0.1);
    ASSERT_EQ(f.engine->setLiveInputGain(loop, 0.25, 0.75), Status::ok);
    ASSERT_EQ(f.engine->setPan(loop, 0.5, 0.0), Status::ok);

    LoopSettingsPatch patch;
    patch.hasLiveInputGainRight = true;
    patch.liveInputGainRight = 0.5;
    patch.hasTapeStopMode = true;
    patch.tapeStopMode = 7; // unknown modes become none
    patch.hasVolume = true;
    patch.volumeDb = -kInf;
    ASSERT_EQ(f.engine->applyLoopSettings(loop, patch), Status::ok);

    const auto gains = f.engine->getLiveInputGain(loop);
    EXPECT_EQ(gains.left, 0.25);
    EXPECT_EQ(gains.right, 0.5);
    const auto* voice = f.engine->voiceForTesting(loop);
    EXPECT_EQ(voice->getPan(), 0.5);
    EXPECT_EQ(voice->getVolumeGain(), 0.0);
    EXPECT_EQ(voice->getTapeStopMode(), TapeStopMode::None);
    EXPECT_EQ(f.engine->applyLoopSettings(VoiceHandle::make(7, 1), LoopSettingsPatch{}), Status::ok)
        << "an empty patch answers 0 without any test";
    // The same handle is refused once the patch has something to apply, so an ok from an empty
    // patch says nothing about whether the loop exists.
    EXPECT_EQ(f.engine->applyLoopSettings(VoiceHandle::make(7, 1), patch), Status::invalid_voice_id);
}

TEST(LooperEngineSettersTest, GlobalSettersNeedAPreparedEngine)
{
    // Constructed but never prepared, unlike the engine inside the fixture, which accepts the same
    // call below.
    LooperEngine unprepared;
    EXPECT_EQ(unprepared.setGlobalFlag(1), Status::invalid_state);
    EngineFixture f;
    EXPECT_EQ(f.engine->setGlobalFlag(1), Status::ok);
    EXPECT_EQ(f.engine->getGlobalFlag(), 1);
}
// What other threads read of a loop (its readout) follows the setters at once, at the end of a batch, or, for a
// batch ended before a block, at the end of that block; the voice itself has the values at once in every case.
TEST(LooperEngineSettersTest, ReadoutsFollowSettersAtOnceAfterABatchOrAfterTheNextBlock)
{
    struct Case
    {
        const char* name;
        // Run directly before and after the setter. The first case leaves both empty, so the
        // setter stands alone.
        std::function<void(LooperEngine&)> begin, end;
        bool seenBeforeTheBlock;
    };
    const Case cases[] = {
        {"alone", [](LooperEngine&) {}, [](LooperEngine&) {}, true},
        {"in a batch", [](LooperEngine& e) { e.beginSettingsBatch(); }, [](LooperEngine& e) { e.endSettingsBatch(); },
         true},
        {"in a batch ended before a block", [](LooperEngine& e) { e.beginSettingsBatch(); },
         [](LooperEngine& e) { e.endSettingsBatchBeforeBlock(); }, false},
    };
    for (const auto& c : cases)
    {
        EngineFixture f(64);
        const auto loop = f.createLoop(4800, 0.1);
        c.begin(*f.engine);
        ASSERT_EQ(f.engine->setPan(loop, 0.5, 0.0), Status::ok);
        c.end(*f.engine);
        EXPECT_DOUBLE_EQ(f.engine->voiceForTesting(loop)->getPan(), 0.5) << c.name;
        // 0.0 is the pan of the new loop. In the third case the readout must still show it here,
        // although the voice already has 0.5 on the line before.
        EXPECT_DOUBLE_EQ(f.engine->getLoopInfo(loop).pan, c.seenBeforeTheBlock ? 0.5 : 0.0) << c.name;
        // After this block the three cases must agree, whichever way the batch was ended.
        ASSERT_EQ(f.process(), Status::ok);
        EXPECT_DOUBLE_EQ(f.engine->getLoopInfo(loop).pan, 0.5) << c.name;
    }
}

// The window and reference range alone are what getLoopInfo reports of them: the window before and after a queued
// change reaches the voice, and the recorded window once a take has ended.
TEST(LooperEngineSettersTest, WindowAndRangeAloneMatchTheLoopInfo)
{
    EngineFixture f(64);
    const auto loop = f.createLoop(48000, 0.5);
    // Compares the small query with the full one at one moment. A failed ASSERT leaves only this
    // lambda, not the test, so the label tells which of the calls went wrong.
    const auto expectMatch = [&](const char* when)
    {
        const auto info = f.engine->getLoopInfo(loop);
        const auto range = f.engine->getLoopRangeSeconds(loop);
        ASSERT_EQ(range.status, Status::ok) << when;
        EXPECT_DOUBLE_EQ(range.windowEndSeconds - range.windowStartSeconds, info.loopLengthSeconds) << when;
        EXPECT_DOUBLE_EQ(range.rangeStartSeconds, info.rangeStartSeconds) << when;
        EXPECT_DOUBLE_EQ(range.rangeEndSeconds, info.rangeEndSeconds) << when;
    };
    expectMatch("fresh");
    ASSERT_EQ(f.engine->transport(loop, TransportCommand::PlayAndRecord), Status::ok);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(f.process(0.2, 0.2), Status::ok);
    ASSERT_EQ(f.engine->transport(loop, TransportCommand::RecordOff), Status::ok);
    // Silent blocks after RecordOff give the take time to end before the two answers are compared.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(f.process(), Status::ok);
    expectMatch("after a take");
    ASSERT_EQ(f.engine->setLoopBoundsSeconds(loop, 0.1, 0.3), Status::ok);
    expectMatch("with a window change queued");
    ASSERT_EQ(f.process(), Status::ok);
    expectMatch("after the change");
    const auto moved = f.engine->getLoopRangeSeconds(loop);
    // The window is now 0.3 - 0.1 = 0.2 s long, while the range keeps the 0.5 s the loop was
    // created with. The tolerance absorbs the rounding of decimal fractions.
    EXPECT_NEAR(moved.windowEndSeconds - moved.windowStartSeconds, 0.2, 1e-9);
    EXPECT_NEAR(moved.rangeEndSeconds - moved.rangeStartSeconds, 0.5, 1e-9) << "the range stays the recorded window";
    EXPECT_EQ(f.engine->getLoopRangeSeconds(VoiceHandle::none()).status, Status::invalid_voice_id);
}
} // namespace
} // namespace kovo
