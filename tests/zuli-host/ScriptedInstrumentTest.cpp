/*
 * Runs short scripts against the k table and compares what they print with the processor's control
 * state and settings and with the engine's own account of the loop. Voice work such as play and
 * jump shows at once, while values set through the control state reach the voice in a block, so
 * tests render blocks before they look at the engine. Script ids and the processor's loop numbers
 * are separate counts that can drift apart. The last test moves the audio callback to a thread of
 * its own, where the script's work has to wait for blocks.
 */
#include "ScriptedInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace kovo::test
{
namespace
{
using Lines = std::vector<std::string>;

std::vector<int> loopNumbersOf(const KovoProcessor& processor)
{
    std::vector<int> numbers;
    // A handle without a number shows up as -1, so it fails the comparison instead of going
    // unnoticed.
    for (const auto handle : processor.getLoopHandles())
        numbers.push_back(processor.getLoopNumber(handle).value_or(-1));
    return numbers;
}

kovo::VoiceHandle onlyLoop(const KovoProcessor& processor)
{
    const auto handles = processor.getLoopHandles();
    // A function that returns a value cannot use ASSERT, so it throws, which googletest reports as
    // a failure. It also keeps front() from being called on an empty list.
    if (handles.size() != 1)
        throw std::runtime_error("expected exactly one loop, found " + std::to_string(handles.size()));
    return handles.front();
}
} // namespace

TEST_F(ScriptedInstrumentTest, ScriptsCreateSetPlayJumpRecordAndDeleteTheProcessorsLoops)
{
    // One print call makes one entry of printed, with its arguments joined by tabs.
    EXPECT_EQ(run("local id = k.create{seconds = 2, db = -6, pan = 0.5, rate = 0.5, rv_send = 0.25}\n"
                  "print(id)\n"
                  "print(k.play(id, true))")
                  .printed,
              (Lines{"1", "true"}));
    ASSERT_EQ(loopNumbersOf(*processor), std::vector<int>{1});
    const auto loop = onlyLoop(*processor);

    // The script's values sit in the control state until a block carries them to the voice, so the
    // engine is read after one.
    renderBlock();
    auto& engine = processor->getEngine();
    auto info = engine.getLoopInfo(loop);
    EXPECT_NEAR(info.loopLengthSeconds, 2.0, 1e-9);
    // The two seconds asked for are only the loop's window; the buffer behind it is much longer.
    EXPECT_NEAR(info.bufferSeconds, 80.0, 1e-9);
    EXPECT_TRUE(info.isPlaying);
    EXPECT_DOUBLE_EQ(info.rate, 0.5);
    EXPECT_DOUBLE_EQ(info.pan, 0.5);
    EXPECT_NEAR(info.volumeDb, -6.0, 1e-9);

    // The processor's own accounts of the loop follow: its control state and its kept settings.
    const auto controls = processor->getPublishedLoopControlState(loop);
    ASSERT_TRUE(controls.has_value());
    EXPECT_DOUBLE_EQ(controls->playbackRate, 0.5);
    EXPECT_DOUBLE_EQ(controls->pan, 0.5);
    EXPECT_DOUBLE_EQ(controls->volumeDb, -6.0);
    EXPECT_DOUBLE_EQ(controls->sendBus1, 0.25);
    const auto settings = processor->getLoopSettings(loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_DOUBLE_EQ(settings->volumeDb, -6.0);
    EXPECT_DOUBLE_EQ(settings->playbackRate, 0.5);
    EXPECT_NEAR(settings->loopLengthSeconds, 2.0, 1e-9);

    // Three seconds into a two-second loop is its middle.
    EXPECT_EQ(run("print(k.jump(1, 3))").printed, Lines{"true"});
    EXPECT_NEAR(engine.getLoopInfo(loop).phase, 0.5, 1e-9);
    // jumpn takes the phase itself and not seconds, so 0.25 arrives unchanged. No block is needed
    // between the jump and the check.
    EXPECT_EQ(run("print(k.jumpn(1, 0.25))").printed, Lines{"true"});
    EXPECT_NEAR(engine.getLoopInfo(loop).phase, 0.25, 1e-9);

    // Lua prints floats with a fraction and integers without one, hence "1" for the id but "2.0"
    // for the seconds.
    EXPECT_EQ(run("local s = k.get(1)\n"
                  "print(s.loop_id, s.playing, s.recording, s.seconds, s.alloc_seconds, s.db, s.rate, s.rv_send)")
                  .printed,
              Lines{"1\ttrue\tfalse\t2.0\t80.0\t-6.0\t0.5\t0.25"});

    EXPECT_EQ(run("print(k.record(1, true))").printed, Lines{"true"});
    EXPECT_TRUE(engine.getLoopInfo(loop).isRecording);
    renderBlock();
    EXPECT_EQ(run("print(k.record(1, false))").printed, Lines{"true"});
    EXPECT_FALSE(engine.getLoopInfo(loop).isRecording);

    EXPECT_EQ(run("print(k.play(1, false))").printed, Lines{"true"});
    EXPECT_FALSE(engine.getLoopInfo(loop).isPlaying);

    // A lookup that fails returns nil and a message, which print joins with a tab.
    EXPECT_EQ(run("print(k.delete(1))\nprint(#k.list())\nprint(k.get(1))").printed,
              (Lines{"true", "0", "nil\tinvalid loop_id"}));
    EXPECT_TRUE(processor->getLoopHandles().empty());
    // The old handle is still held here; the engine must answer it with an error status once the
    // loop is gone.
    EXPECT_NE(engine.getLoopInfo(loop).status, kovo::Status::ok);
}

TEST_F(ScriptedInstrumentTest, LoopIdsStayInStepWithLoopsMadeAndDeletedElsewhere)
{
    const auto first = processor->addLoop();
    const auto second = processor->addLoop();
    ASSERT_TRUE(first && second);
    // Neither loop was made by a script, yet both must have ids by the time the script lists them.
    EXPECT_EQ(run("print(table.concat(k.list(), ' '))").printed, Lines{"1 2"});

    ASSERT_TRUE(processor->addLoop());
    EXPECT_EQ(run("print(table.concat(k.list(), ' '))").printed, Lines{"1 2 3"});

    ASSERT_TRUE(processor->deleteLoop(*first));
    // Ids are not reused. With 1 deleted from 1, 2 and 3, the next loop gets 4, so a script that
    // still holds id 1 meets an error and not a stranger's loop.
    EXPECT_EQ(run("print(table.concat(k.list(), ' '))\n"
                  "print(k.get(1))\n"
                  "print(k.create{seconds = 1})\n"
                  "print(table.concat(k.list(), ' '))")
                  .printed,
              (Lines{"2 3", "nil\tinvalid loop_id", "4", "2 3 4"}));
    // The script's loop is the processor's: the lowest free number, 1.
    EXPECT_EQ(loopNumbersOf(*processor), (std::vector<int>{1, 2, 3}));
    // Deleting the first loop does not renumber the others.
    EXPECT_EQ(processor->getLoopNumber(*second), 2);
}

TEST_F(ScriptedInstrumentTest, OneReverbValueLeavesEveryOtherGlobalSettingAsItWas)
{
    // Several settings are moved first, so a script write that carried default values along with
    // the reverb value would show up as a change.
    GlobalSettingsPatch user;
    user.inputDb = -3.0;
    user.dryDb = -9.0;
    user.wetDb = -2.0;
    user.reverbDampingHz = 5000.0;
    user.reverbModDepthMs = 2.5;
    processor->applyGlobalSettings(user);
    auto& engine = processor->getEngine();
    // The engine's input level is set directly as well, so the check after the blocks can tell
    // whether a push has overwritten it.
    ASSERT_EQ(engine.setInputDb(-3.0), kovo::Status::ok);
    // Settings the test did not choose itself are compared with this copy, which keeps their
    // default values out of the test.
    const auto before = processor->getGlobalSettings();

    EXPECT_EQ(run("print(k.set{rv_shimmer = 50})").printed, Lines{"true"});
    // Rendering several blocks gives the pushes of the control state their chance to disturb the
    // other settings.
    for (int block = 0; block < 3; ++block)
        renderBlock();

    const auto after = processor->getGlobalSettings();
    EXPECT_DOUBLE_EQ(after.reverbShimmerPercent, 50.0);
    EXPECT_DOUBLE_EQ(after.inputDb, before.inputDb);
    EXPECT_DOUBLE_EQ(after.dryDb, before.dryDb);
    EXPECT_DOUBLE_EQ(after.wetDb, before.wetDb);
    EXPECT_DOUBLE_EQ(after.reverbPredelayMs, before.reverbPredelayMs);
    EXPECT_DOUBLE_EQ(after.reverbInputAmountPercent, before.reverbInputAmountPercent);
    EXPECT_DOUBLE_EQ(after.reverbInputLowpassHz, before.reverbInputLowpassHz);
    EXPECT_DOUBLE_EQ(after.reverbInputHighpassHz, before.reverbInputHighpassHz);
    EXPECT_DOUBLE_EQ(after.reverbDampingHz, 5000.0);
    EXPECT_DOUBLE_EQ(after.reverbModFrequencyHz, before.reverbModFrequencyHz);
    EXPECT_DOUBLE_EQ(after.reverbModDepthMs, 2.5);
    EXPECT_DOUBLE_EQ(engine.getInputDb().db, -3.0);

    // The global control state carries the new value, and only it, for the audio thread's next push.
    const auto global = processor->getPublishedGlobalControlState();
    ASSERT_TRUE(global.reverbShimmerPercent.has_value());
    EXPECT_DOUBLE_EQ(*global.reverbShimmerPercent, 50.0);
    EXPECT_FALSE(global.inputDb.has_value());

    // A value beyond the engine's range is kept and reported as given; a NaN changes nothing.
    EXPECT_EQ(run("print(k.set{rv_predelay = 500})\n"
                  "print(k.get().rv_predelay, k.get().rv_shimmer)\n"
                  "print(k.set{in_db = 0/0})")
                  .printed,
              (Lines{"true", "500.0\t50.0", "nil\tinvalid_argument"}));
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().reverbPredelayMs, 500.0);
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().inputDb, before.inputDb);
}

TEST_F(ScriptedInstrumentTest, LoopPropertiesWriteOnlyWhatTheRequestNames)
{
    // A loop made and set in the editor.
    const auto loop = processor->addLoop();
    ASSERT_TRUE(loop);
    // The setter takes a whole state, so the test starts from the published one and changes three
    // fields, leaving the rest as they were.
    auto state = processor->getPublishedLoopControlState(*loop);
    ASSERT_TRUE(state.has_value());
    state->pan = 0.3;
    state->volumeDb = -4.0;
    state->fadeTimeSeconds = 0.2;
    processor->setLoopControlState(*loop, *state);
    renderBlock();

    // Only the rate is named. A write built from defaults would lose the pan of 0.3, the volume of
    // -4 dB or the fade of 0.2 s.
    EXPECT_EQ(run("print(k.set(1, {rate = 0.5}))").printed, Lines{"true"});
    for (int block = 0; block < 3; ++block)
        renderBlock();

    const auto settings = processor->getLoopSettings(*loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_DOUBLE_EQ(settings->playbackRate, 0.5);
    EXPECT_DOUBLE_EQ(settings->pan, 0.3);
    EXPECT_DOUBLE_EQ(settings->volumeDb, -4.0);
    EXPECT_DOUBLE_EQ(settings->fadeTimeSeconds, 0.2);
    // Neither the editor's step nor the script touched this gain, so it must still be 1.
    EXPECT_DOUBLE_EQ(settings->inputWriteGain, 1.0);
    // The voice is checked too, since kept settings alone would not show a wrong value pushed to
    // the engine.
    const auto info = processor->getEngine().getLoopInfo(*loop);
    EXPECT_DOUBLE_EQ(info.rate, 0.5);
    EXPECT_DOUBLE_EQ(info.pan, 0.3);
    EXPECT_NEAR(info.volumeDb, -4.0, 1e-9);
}

TEST_F(ScriptedInstrumentTest, ScriptValuesSurviveTheControlPushesOfARunningOscillator)
{
    ASSERT_EQ(run("print(k.create{seconds = 4})").printed, Lines{"1"});
    const auto loop = onlyLoop(*processor);
    // Three changes in one chunk, long before the control state is published again: none may be lost.
    EXPECT_EQ(run("print(k.set(1, {db = -12}))\n"
                  "print(k.set(1, {pan_lfo_active = true}))\n"
                  "print(k.set(1, {pan_lfo_min = -1, pan_lfo_max = 1, pan_lfo_period = 4}))")
                  .printed,
              (Lines{"true", "true", "true"}));
    // No block runs between the three changes and this loop, so each change has to build on the
    // one before it while that is still waiting.
    for (int block = 0; block < 10; ++block)
        renderBlock();

    const auto controls = processor->getPublishedLoopControlState(loop);
    ASSERT_TRUE(controls.has_value());
    // Index 0 is the pan oscillator.
    const auto& pan = controls->lfos[0];
    EXPECT_TRUE(pan.enabled);
    EXPECT_TRUE(pan.initialized);
    EXPECT_DOUBLE_EQ(pan.min, -1.0);
    EXPECT_DOUBLE_EQ(pan.max, 1.0);
    EXPECT_DOUBLE_EQ(pan.period, 4.0);
    EXPECT_DOUBLE_EQ(controls->volumeDb, -12.0);
    // The oscillator pushes the loop's values every block; the script's volume is among them.
    EXPECT_NEAR(processor->getEngine().getLoopInfo(loop).volumeDb, -12.0, 1e-9);
    EXPECT_EQ(run("local s = k.get(1) print(s.db, s.pan_lfo_active, s.pan_lfo_period)").printed,
              Lines{"-12.0\ttrue\t4.0"});
}

// An audio block may publish the control state between a script's change being queued and its drain; that
// snapshot does not carry the change, and the script's next change must still build on it.
TEST_F(ScriptedInstrumentTest, ASnapshotPublishedBeforeTheDrainDoesNotLoseTheScriptsLastChange)
{
    ASSERT_EQ(run("print(k.create{seconds = 4})").printed, Lines{"1"});
    const auto loop = onlyLoop(*processor);
    // This block settles the new loop, so the changes below are the only ones still waiting.
    renderBlock();
    EXPECT_EQ(run("print(k.set(1, {db = -12, pan = -0.5}))").printed, Lines{"true"});
    // Publishing by hand plays the part of the audio block: no block has run since the script's
    // change, so the snapshot still holds the old volume and pan. If the next change started from
    // that snapshot, naming only the rate would bring them back.
    processor->publishControlStateSnapshot();
    EXPECT_EQ(run("print(k.set(1, {rate = 2}))").printed, Lines{"true"});
    for (int block = 0; block < 3; ++block)
        renderBlock();

    const auto controls = processor->getPublishedLoopControlState(loop);
    ASSERT_TRUE(controls.has_value());
    EXPECT_DOUBLE_EQ(controls->volumeDb, -12.0);
    EXPECT_DOUBLE_EQ(controls->pan, -0.5);
    EXPECT_DOUBLE_EQ(controls->playbackRate, 2.0);
}

TEST_F(ScriptedInstrumentTest, ALoopMadeWithoutAFadeKeepsTheProcessorsCrossfade)
{
    // The two loops differ only in the fade, so the first shows what a script gets when it leaves
    // the fade out.
    EXPECT_EQ(run("print(k.create{seconds = 2})\nprint(k.create{seconds = 2, fade = 0.3})").printed, (Lines{"1", "2"}));
    for (int block = 0; block < 3; ++block)
        renderBlock();
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 2u);
    auto& engine = processor->getEngine();
    // The fade is read from the voice itself, because that is the value used when the loop plays.
    EXPECT_DOUBLE_EQ(engine.voiceForTesting(handles[0])->getFadeTimeSeconds(), 0.1);
    EXPECT_DOUBLE_EQ(engine.voiceForTesting(handles[1])->getFadeTimeSeconds(), 0.3);
    // An explicit fade of 0 is the script's to choose.
    EXPECT_EQ(run("print(k.set(1, {fade = 0}))").printed, Lines{"true"});
    // The new fade travels with the control state, so it needs a block before the voice has it.
    renderBlock();
    EXPECT_DOUBLE_EQ(engine.voiceForTesting(handles[0])->getFadeTimeSeconds(), 0.0);
}

TEST_F(ScriptedInstrumentTest, AFailedCreateLeavesNoLoopBehind)
{
    // An 80-second buffer with its window from 10 s cannot hold 100 s.
    EXPECT_EQ(run("print(k.create{seconds = 100})\nprint(#k.list())\nprint(k.create{seconds = 1})").printed,
              (Lines{"nil\tinvalid_argument", "0", "2"}));
    EXPECT_EQ(loopNumbersOf(*processor), std::vector<int>{1});
}

TEST_F(ScriptedInstrumentTest, EdgeValuesOfLoopOperationsMeetTheEngine)
{
    ASSERT_EQ(run("print(k.create{seconds = 4})").printed, Lines{"1"});
    const auto loop = onlyLoop(*processor);
    renderBlock();
    auto& engine = processor->getEngine();
    // The cases run in order on one loop and each leaves its state to the next: the refused jumpn
    // expects the 0.25 that the jump before it set.
    struct Case
    {
        const char* code;
        Lines printed;
        double phase; // NaN: not looked at
    };
    // NaN marks a phase to skip, as no real phase can equal it.
    const double any = std::nan("");
    // Jumps wrap around the four-second loop: -6 s lands at 2 s, phase 0.5, and 5 s lands at 1 s,
    // phase 0.25. A NaN jump goes to the start, while a phase of 1.5 is refused and not wrapped. A
    // loop's volume is held at -160 dB from below and a NaN volume reads back as 0, unlike the NaN
    // input level that k.set refuses for the global settings.
    const Case cases[] = {
        {"print(k.jump(1, 0/0))", {"true"}, 0.0},
        {"print(k.jump(1, -6))", {"true"}, 0.5},
        {"print(k.jump(1, 5))", {"true"}, 0.25},
        {"print(k.jumpn(1, 1.5))", {"nil\tinvalid_argument"}, 0.25},
        {"print(k.set(1, {db = -200})) print(k.get(1).db)", {"true", "-160.0"}, any},
        {"print(k.set(1, {db = 0/0})) print(k.get(1).db)", {"true", "0.0"}, any},
        {"print(k.set(1, {seconds = 0}))", {"nil\tinvalid_argument"}, any},
        {"print(k.bpm(140)) print(k.get().bpm)", {"140.0", "140.0"}, any},
        {"print(k.bpm(0))", {"nil\tbpm must be > 0"}, any},
        {"print(k.set(7, {db = -1}))", {"nil\tinvalid loop_id"}, any},
    };
    for (const auto& c : cases)
    {
        // Names the script in a failure, since all cases share the same check lines.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code).printed, c.printed);
        // NaN is unequal even to itself, so the marker has to be tested with isnan.
        if (!std::isnan(c.phase))
        {
            EXPECT_NEAR(engine.getLoopInfo(loop).phase, c.phase, 1e-9);
        }
    }
    // A volume at or below -160 dB silences the loop.
    EXPECT_EQ(run("k.set(1, {db = -200})").error, "");
    // The script reads exactly -160 back, but the engine may hold a lower value, so only the upper
    // bound is checked.
    EXPECT_LE(engine.getLoopInfo(loop).volumeDb, -160.0);
}

TEST_F(ScriptedInstrumentTest, TheStartOscillatorStaysInsideTheRecordedRange)
{
    // A loop made elsewhere with its window from 2 to 4 s of a 6-second buffer.
    juce::String error;
    // The buffer's length is in frames; the window's length and then its start follow in seconds.
    const auto loop = processor->createLoop(6 * 48000, &error, 2.0, 2.0);
    ASSERT_TRUE(loop) << error;
    // No block has run since the loop was made, so its state is published by hand before the
    // script works on it.
    processor->publishControlState();
    // The limits are given in reverse and lie outside the window: 5 comes down to 4, 1 goes up to
    // 2, and they are stored in ascending order.
    EXPECT_EQ(run("print(k.set(1, {start_lfo_min = 5, start_lfo_max = 1}))\n"
                  "local s = k.get(1) print(s.start_lfo_min, s.start_lfo_max)")
                  .printed,
              (Lines{"true", "2.0\t4.0"}));
    renderBlock();
    const auto controls = processor->getPublishedLoopControlState(*loop);
    ASSERT_TRUE(controls.has_value());
    // Index 5 is the start oscillator.
    EXPECT_DOUBLE_EQ(controls->lfos[5].min, 2.0);
    EXPECT_DOUBLE_EQ(controls->lfos[5].max, 4.0);
    // Giving limits sets the oscillator up without switching it on.
    EXPECT_TRUE(controls->lfos[5].initialized);
    EXPECT_FALSE(controls->lfos[5].enabled);
}

TEST_F(ScriptedInstrumentTest, AScriptReadsTheRatePanAndVolumeTheLoopPlaysWhicheverSurfaceSetThem)
{
    const auto loop = processor->addLoop();
    ASSERT_TRUE(loop);
    const std::string read = "local s = k.get(1) print(s.rate, s.pan, s.db, s.fade, s.pre, s.rec, s.seconds)";

    // The window: its control state reaches the voice with the next block.
    auto state = processor->getPublishedLoopControlState(*loop);
    ASSERT_TRUE(state.has_value());
    state->pan = -0.75;
    state->volumeDb = -9.0;
    state->playbackRate = 2.0;
    processor->setLoopControlState(*loop, *state);
    renderBlock();
    EXPECT_EQ(run(read).printed, Lines{"2.0\t-0.75\t-9.0\t0.0\t1.0\t1.0\t60.0"});

    // The grid's keys set the voice itself on the audio thread: a rate, then a pan and a volume.
    kovo::MonomeRuntimeState grid;
    // Stands in for a connected 16 by 8 grid, so queued keys act on the loop without a device.
    grid.ownsRuntime = true;
    grid.connected = true;
    grid.cols = 16;
    grid.rows = 8;
    processor->getGridController().useDeviceStateForTesting(grid);
    renderBlock();
    // A tap queues the press and the release together, then renders the block in which both are
    // handled.
    const auto tap = [this](int x, int y)
    {
        processor->queueGridInput(x, y, true);
        processor->queueGridInput(x, y, false);
        renderBlock();
    };
    // Both sides are written with nine significant digits, so they can be compared as text. The
    // engine's volume is clamped first because the script reads a clamped one.
    const auto played = [this, &loop]
    {
        const auto info = processor->getEngine().getLoopInfo(*loop);
        char text[96];
        std::snprintf(text, sizeof text, "%.9g\t%.9g\t%.9g", info.rate, info.pan, clampVolumeDb(info.volumeDb));
        return Lines{text};
    };
    // The doubled backslashes leave \t for Lua to read inside its own string.
    const std::string readPlayed = "local s = k.get(1) print(string.format('%.9g\\t%.9g\\t%.9g', s.rate, s.pan, s.db))";
    // The mode's enum value is the row of its key in column 0.
    tap(0, static_cast<int>(GridTileMode::rate));
    tap(7, 0);
    // The first rate key leaves 2, the value already set through the control state; the next key
    // turns it to -2. A script answered from the control state would still print 2.
    ASSERT_DOUBLE_EQ(processor->getEngine().getLoopInfo(*loop).rate, 2.0);
    tap(1, 7);
    EXPECT_EQ(run(readPlayed).printed, played());
    EXPECT_EQ(run(readPlayed).printed, Lines{"-2\t-0.75\t-9"});
    tap(0, static_cast<int>(GridTileMode::pan_volume));
    tap(6, 1);
    const auto levels = processor->getEngine().getLoopInfo(*loop);
    // Makes sure the key moved both values. If it had not, a read of the old control state would
    // pass the next check as well.
    ASSERT_NE(levels.pan, -0.75);
    ASSERT_NE(levels.volumeDb, -9.0);
    EXPECT_EQ(run(readPlayed).printed, played());

    // A ramp time given alone keeps the pan and volume that sound.
    EXPECT_EQ(run("print(k.set(1, {pan_slew = 0.2, db_slew = 0.3}))").printed, Lines{"true"});
    renderBlock();
    const auto ramped = processor->getEngine().getLoopInfo(*loop);
    EXPECT_DOUBLE_EQ(ramped.pan, levels.pan);
    EXPECT_NEAR(ramped.volumeDb, levels.volumeDb, 1e-9);
    EXPECT_EQ(run(readPlayed).printed, played());
}

TEST_F(ScriptedInstrumentTest, DuplicatesCarryTheScriptsValuesAndGetTheNextId)
{
    ASSERT_EQ(run("print(k.create{seconds = 3, db = -5, rate = -1})").printed, Lines{"1"});
    // The new window reaches the voice with the next block, and the copy is made from the voice.
    renderBlock();
    // The negative rate shows that the copy keeps the direction of play too.
    EXPECT_EQ(run("print(k.duplicate(1))\n"
                  "local s = k.get(2) print(s.seconds, s.db, s.rate)\n"
                  "print(table.concat(k.list(), ' '))")
                  .printed,
              (Lines{"2", "3.0\t-5.0\t-1.0", "1 2"}));
    EXPECT_EQ(loopNumbersOf(*processor), (std::vector<int>{1, 2}));
    EXPECT_EQ(run("print(k.duplicate(9))").printed, Lines{"nil\tinvalid loop_id"});
}

TEST_F(ScriptedInstrumentTest, ClearingALoopErasesItsRecordedAudio)
{
    juce::String error;
    // The window covers the whole buffer: 0.1 s from its start is all 4800 frames.
    const auto loop = processor->createLoop(4800, &error, 0.1, 0.0);
    ASSERT_TRUE(loop) << error;
    processor->publishControlState();
    // This is a reference to the loop's own samples, so the fill below stands in for a recording
    // and the final check sees what k.clear did to the same memory.
    auto& samples = leftSamplesOf(*processor, *loop);
    std::fill(samples.begin(), samples.end(), 0.5);
    EXPECT_EQ(run("print(k.clear(1))").printed, Lines{"true"});
    // Erased samples are exactly zero, so no tolerance is needed.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](double s) { return s == 0.0; }));
}

// The audio callback runs on a thread of its own here, as with a device: voice work waits for its next block.
TEST_F(ScriptedInstrumentTest, WithAudioRunningVoiceWorkHappensInTheNextBlock)
{
    // Preparing comes before the audio thread starts and releasing after it is joined, so neither
    // overlaps a block.
    processor->prepareToPlay(kTestRate, 480);
    std::atomic<bool> playing{true};
    std::atomic<int> blocks{0};
    // The thread uses this test's locals by reference and must be joined before they go. An ASSERT
    // between here and the join would return early and destroy a running std::thread, which
    // terminates the process, so only EXPECT is used there.
    std::thread audio(
        [&]
        {
            // The thread has a runner of its own and leaves the fixture's to the test thread.
            BlockRunner device(*processor);
            while (playing)
            {
                device.run(480, nullptr);
                // Counted when the block has ended, so a block in progress is not in the number
                // yet.
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // The script creates, plays, sets and jumps in one chunk, so each step has to cope with blocks
    // that run between them.
    const auto printed = run("local id = k.create{seconds = 2, pan = -0.5}\n"
                             "print(k.play(id, true), k.set(id, {rate = 2}), k.jumpn(id, 0.5))")
                             .printed;
    // What the script changed last reaches the voice in a block that starts after it returned.
    const int returnedAt = blocks.load();
    // Two more blocks are needed, not one. If 10 had ended when the script returned, the 11th may
    // already have been under way; the 12th surely started afterwards.
    EXPECT_TRUE(pumpUntil([&] { return blocks.load() >= returnedAt + 2; }));
    playing = false;
    // With the thread joined, the engine is read below while no block can change it.
    audio.join();
    processor->releaseResources();

    // All three results come from one print, so a refused step would appear as nil in its place.
    EXPECT_EQ(printed, Lines{"true\ttrue\ttrue"});
    const auto info = processor->getEngine().getLoopInfo(onlyLoop(*processor));
    // The new length was queued in the very block that first pushed the new loop's control state.
    EXPECT_NEAR(info.loopLengthSeconds, 2.0, 1e-9);
    EXPECT_TRUE(info.isPlaying);
    EXPECT_DOUBLE_EQ(info.rate, 2.0);
    EXPECT_DOUBLE_EQ(info.pan, -0.5);
}
} // namespace kovo::test
