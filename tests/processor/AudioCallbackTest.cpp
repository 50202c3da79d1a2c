/*
 * Drives the processor's processBlock with small buffers and checks what notes, mono input, host
 * parameters, the play head, oscillators and a new sample rate do to its loops. The fixture holds
 * one stopped loop with a tone. Control values are queued and reach the voice in the next block,
 * so a test sets them, renders and then reads the voice, the published state or the stored
 * settings. Oscillator tests share a global clock that they move by hand, so results don't depend
 * on real time. Loop buffers are filled or read while processing is suspended.
 */
#include "ControlKinds.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

// A processor with one loop of one second holding a tone, stopped, answering MIDI on every channel.
struct AudioCallbackTest : testing::Test
{
    // Removes the loops the processor starts with, so that the one made here is the only one. The
    // tests go on using the handle taken before prepareToPlay, which relies on preparing at 48000
    // Hz leaving it valid; a change to 44100 Hz needs a new lookup by loop number.
    AudioCallbackTest()
    {
        removeAllLoops(processor);
        loop = makeSmallLoop(processor, 48000);
        // A tone: the post high-pass filter would take a steady level away.
        fillLoop(loop, [](std::size_t i) { return 0.5 * std::sin(kTwoPi * 441.0 * static_cast<double>(i) / 48000.0); });
        processor.prepareToPlay(48000.0, 512);
    }

    // Calls the signal once for each of 48000 frames and loads the result on both sides, so the
    // loop must have been made with that length. A failed ASSERT here leaves only this helper, not
    // the calling test.
    template <typename Signal> void fillLoop(VoiceHandle handle, Signal signal)
    {
        std::vector<double> samples(48000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = signal(i);
        // Keeps blocks from running while the loop's audio is replaced. The buffer below holds raw
        // pointers into the vector, which therefore has to outlive the load call.
        ProcessingSuspension suspension(processor);
        const kovo::LoopAudioBuffer audio{samples.data(), samples.data(), 48000, 0.0};
        ASSERT_EQ(processor.getEngine().loadLoopAudio(handle, audio), kovo::Status::ok);
    }

    // As the editor does it: the loop's whole control state, queued and applied by the next block.
    void setValues(VoiceHandle handle, const LoopControlValues& values)
    {
        processor.setLoopControlState(handle, makeDefaultLoopSettings(values));
        render(64);
    }

    // Runs one block with silent input and returns the output, which processBlock writes into the
    // same buffer. The events are copied first because processBlock takes a MIDI buffer it may
    // change, while callers pass a const one.
    juce::AudioBuffer<float> render(int frames, const juce::MidiBuffer& midi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        buffer.clear();
        auto events = midi;
        processor.processBlock(buffer, events);
        return buffer;
    }

    // Builds the three bytes by hand so that a test can send values outside MIDI's range, such as
    // a velocity of 200. Channels count from 1: channel 16 gives the status byte 0x9F for a note
    // on and 0x8F for a note off.
    static juce::MidiBuffer noteAt(int position, int channel, int note, int velocity, bool on = true)
    {
        juce::MidiBuffer midi;
        const juce::uint8 bytes[] = {static_cast<juce::uint8>((on ? 0x90 : 0x80) | (channel - 1)),
                                     static_cast<juce::uint8>(note), static_cast<juce::uint8>(velocity)};
        midi.addEvent(bytes, 3, position);
        return midi;
    }

    // Dereferences the engine's answer without a check, so the handle must name a loop that
    // exists.
    const kovo::TapeVoice& voice(VoiceHandle handle) { return *processor.getEngine().voiceForTesting(handle); }

    KovoProcessor processor;
    VoiceHandle loop;
};

// Sets attack, release and fade to zero, so a note is at its level from its first sample and no
// ramp blurs where it begins. The default mode, 1, answers channel 1 as well as channel 16, as the
// mode table below shows.
LoopControlValues instantNotes(int channelMode = 1)
{
    LoopControlValues values;
    values.noteAttackSeconds = 0.0;
    values.noteReleaseSeconds = 0.0;
    values.fadeTimeSeconds = 0.0;
    values.midiChannelMode = channelMode;
    return values;
}
} // namespace

// The loop is stopped and the input silent, so anything heard comes from the note alone. Samples 0
// to 299 must be exactly zero, not merely quiet; the 212 samples from 300 on cover almost two
// periods of the tone, about 109 samples each, so a peak must fall among them.
TEST_F(AudioCallbackTest, ANoteSplitsTheBlockAtItsSample)
{
    setValues(loop, instantNotes());
    const auto out = render(512, noteAt(300, 1, 60, 100));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out.getSample(0, i), 0.0f) << i;
    float loudest = 0.0f;
    for (int i = 300; i < 512; ++i)
        loudest = std::max(loudest, std::abs(out.getSample(0, i)));
    EXPECT_GT(loudest, 0.05f);
    EXPECT_EQ(voice(loop).getNoteHeads().slot(60).stage != kovo::NoteStage::Idle, true);
}

// Mode 0 answers no channel and mode 1 answers both ends of the channel range. Above that, the
// cases place a mode one above its channel: 3 hears channel 2 but not 3, and 17 hears channel 16.
// Mode 40 lies past the last channel and acts like 17.
TEST_F(AudioCallbackTest, NotesFollowTheChannelModes)
{
    struct Case
    {
        int mode, channel;
        bool sounds;
    };
    const Case cases[] = {{0, 1, false}, {1, 1, true},   {1, 16, true},  {3, 2, true},
                          {3, 3, false}, {17, 16, true}, {40, 16, true}, {40, 15, false}};
    // Each case plays a fresh note, 21 to 28, so a note left over from an earlier case can't make
    // the checked slot active.
    int note = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channel " << c.channel);
        setValues(loop, instantNotes(c.mode));
        render(64, noteAt(10, c.channel, ++note, 90));
        EXPECT_EQ(voice(loop).getNoteHeads().slot(static_cast<std::uint8_t>(note)).active, c.sounds);
    }
}

TEST_F(AudioCallbackTest, NoteEventsKeepTheirByteRules)
{
    setValues(loop, instantNotes());
    // A velocity byte beyond MIDI's range still starts the note.
    render(64, noteAt(0, 1, 64, 200));
    EXPECT_TRUE(voice(loop).getNoteHeads().slot(64).active);
    // Velocity 0 releases it.
    render(64, noteAt(0, 1, 64, 0));
    // With a release time of zero the voice may be releasing or already idle after this block, so
    // the test rules out the two held stages and doesn't name the one it expects.
    EXPECT_NE(voice(loop).getNoteHeads().slot(64).stage, kovo::NoteStage::Attack);
    EXPECT_NE(voice(loop).getNoteHeads().slot(64).stage, kovo::NoteStage::Sustain);

    // Note numbers above 127 and other messages do nothing.
    juce::MidiBuffer others;
    // 0xC8 is 200, above the highest note number of 127, so it must not be used as an index into
    // the note slots.
    const juce::uint8 badNote[] = {0x90, 0xC8, 100};
    others.addEvent(badNote, 3, 0);
    others.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0);
    others.addEvent(juce::MidiMessage::pitchWheel(1, 0x2000), 0);
    const auto before = voice(loop).getSoundingNoteCount();
    render(64, others);
    // The count may fall while note 64 finishes its release, but none of these messages may raise
    // it.
    EXPECT_LE(voice(loop).getSoundingNoteCount(), before);
    // Note 64 is left out because the steps above played it and its slot may still be in use.
    for (int note = 0; note < 128; ++note)
        if (note != 64)
        {
            EXPECT_FALSE(voice(loop).getNoteHeads().slot(static_cast<std::uint8_t>(note)).active) << note;
        }

    // Events outside the block are handled at its edges.
    juce::MidiBuffer edges;
    const juce::uint8 early[] = {0x90, 70, 100};
    const juce::uint8 late[] = {0x90, 71, 100};
    // Position -20 lies before the 64-frame block and 5000 far behind it. Both notes must be
    // active after this single block, so neither event is dropped or held back for a later one.
    edges.addEvent(early, 3, -20);
    edges.addEvent(late, 3, 5000);
    render(64, edges);
    EXPECT_TRUE(voice(loop).getNoteHeads().slot(70).active);
    EXPECT_TRUE(voice(loop).getNoteHeads().slot(71).active);
}

TEST_F(AudioCallbackTest, MonoInputFeedsBothSidesOfTheEngine)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::mono());
    // The layout is changed before prepareToPlay, so that the processor is prepared for one
    // channel in and one out.
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(processor.startRecording(loop));

    juce::AudioBuffer<float> buffer(1, 512);
    for (int block = 0; block < 8; ++block)
    {
        // The input is written anew for each block because processBlock has replaced it with
        // output. The sine's phase counts on over the blocks: block 1 starts at sample 512, so the
        // recorded signal has no jump at block edges.
        for (int i = 0; i < 512; ++i)
            buffer.setSample(0, i, 0.4f * static_cast<float>(std::sin(0.05 * (block * 512 + i))));
        juce::MidiBuffer none;
        processor.processBlock(buffer, none);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
    }
    // The entry's buffers are what recording writes to, so processing is suspended before they are
    // read.
    ProcessingSuspension suspension(processor);
    const auto* entry = processor.findLoopEntry(loop);
    double energy = 0.0;
    for (std::size_t i = 0; i < entry->left.size(); ++i)
    {
        ASSERT_EQ(entry->left[i], entry->right[i]) << i;
        energy += entry->left[i] * entry->left[i];
    }
    // Two silent sides would be equal too, so this makes sure that something was recorded. For
    // scale, 4096 samples of a sine of amplitude 0.4 add up to about 328 at full level.
    EXPECT_GT(energy, 1.0);
}

// Plays blocks of four and eight times the 512 frames announced in prepareToPlay. Sound is looked
// for near the start, in the middle and near the end, so a processor that filled only the first
// 512 frames would fail.
TEST_F(AudioCallbackTest, BlocksLongerThanTheEngineBlockStayAudible)
{
    setValues(loop, instantNotes());
    ASSERT_EQ(processor.getEngine().transport(loop, kovo::TransportCommand::Play), kovo::Status::ok);
    for (int frames : {2048, 4096})
    {
        SCOPED_TRACE(frames);
        const auto out = render(frames);
        for (int from : {256, 1500, frames - 300})
        {
            float loudest = 0.0f;
            // 200 samples hold more than one period of the 441 Hz tone, so a peak must show
            // wherever the stretch begins. The last stretch ends 100 samples before the block
            // does.
            for (int i = from; i < from + 200; ++i)
                loudest = std::max(loudest, std::abs(out.getSample(0, i)));
            EXPECT_GT(loudest, 0.05f) << from;
        }
    }
}

// Gives a second loop its own pan, window, oscillator and transport state, then changes the rate
// from 48000 to 44100 Hz. What is given in seconds must stay the same, while frame counts change.
TEST_F(AudioCallbackTest, ANewDeviceRateKeepsEveryLoopsAudioAndTimes)
{
    const auto second = makeSmallLoop(processor, 48000);
    fillLoop(second, [](std::size_t i) { return 0.5 * std::sin(kTwoPi * 441.0 * static_cast<double>(i) / 48000.0); });
    LoopControlState state;
    state.pan = 0.3;
    state.loopStartSeconds = 0.25;
    state.loopLengthSeconds = 0.5;
    state.windowStartChanged = state.windowLengthChanged = true;
    state.lfos[8] = LfoState{true, true, 0.0, 0.5, 8.0, 0.0};
    processor.setLoopControlState(second, state);
    processor.setActiveLoop(second);
    render(64);
    processor.publishControlState();
    ASSERT_EQ(processor.getEngine().transport(second, kovo::TransportCommand::Play), kovo::Status::ok);
    // The loop is found again by this number after the rate change, since its old handle may no
    // longer name it.
    const auto numberBefore = processor.getLoopNumber(second);

    processor.prepareToPlay(44100.0, 512);
    auto& engine = processor.getEngine();
    EXPECT_EQ(engine.getSampleRate(), 44100.0);
    const auto moved = processor.findLoopByNumber(static_cast<unsigned>(*numberBefore));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(processor.getLoopHandles().size(), 2u);
    const auto bounds = engine.getLoopBoundsSeconds(*moved);
    // Times are allowed to be off by one frame at the new rate: 0.25 s is frame 11025 and 0.75 s
    // is frame 33075.
    EXPECT_NEAR(bounds.start, 0.25, 1.0 / 44100.0);
    EXPECT_NEAR(bounds.end, 0.75, 1.0 / 44100.0);
    EXPECT_TRUE(engine.getLoopInfo(*moved).isPlaying);
    EXPECT_NEAR(engine.getLoopInfo(*moved).bufferSeconds, 1.0, 1.0 / 44100.0);
    // The samples themselves were converted to 44100 Hz, so the loop plays at a ratio of 1 and
    // needs no correction of 48000/44100.
    EXPECT_DOUBLE_EQ(engine.getLoopInfo(*moved).rateRatio, 1.0);
    EXPECT_EQ(processor.getLoopSettings(*moved)->pan, 0.3);
    EXPECT_EQ(processor.getPublishedActiveLoop(), moved);
    const auto carried = processor.getPublishedLoopControlState(*moved);
    ASSERT_TRUE(carried.has_value());
    EXPECT_TRUE(carried->lfos[8].enabled);
    EXPECT_EQ(carried->lfos[8].period, 8.0);

    // The sine is at the same pitch, now counted at 44100 Hz.
    ProcessingSuspension suspension(processor);
    const auto* entry = processor.findLoopEntry(*moved);
    ASSERT_EQ(entry->left.size(), 44100u);
    double worst = 0.0;
    // Leaves out a tenth of a second, 4410 frames, at each end, where the conversion has no
    // neighbouring samples on one side. In between, the worst single error counts, not the
    // average.
    for (std::size_t i = 4410; i < 39690; ++i)
        worst = std::max(worst, std::abs(entry->left[i] - 0.5 * std::sin(kTwoPi * 441.0 * i / 44100.0)));
    EXPECT_LT(worst, 1e-3);
}

namespace
{
// The clock function takes no arguments, so its time lives in a global that outlasts a test. A
// test that installs the clock sets the time before its first block and hands back nullptr at its
// end.
double testClockSeconds = 0.0;
double testClock()
{
    return testClockSeconds;
}
} // namespace

// Runs one oscillator on the loop's pan and one on the global wet level, and checks both at chosen
// times against a sine around the middle of each range.
TEST_F(AudioCallbackTest, OscillatorsMoveTheirControlsAsTheClockRuns)
{
    processor.setControlClockForTesting(testClock);
    LoopControlState state = makeDefaultLoopSettings(*processor.buildLoopControlState(loop));
    state.lfos[0] = LfoState{true, true, -1.0, 1.0, 4.0, 0.0};
    processor.setLoopControlState(loop, state);
    GlobalControlState global;
    global.lfos[54] = LfoState{true, true, -30.0, -10.0, 2.0, 0.0};
    processor.setGlobalControlState(global);

    struct Step
    {
        double seconds, pan, wetDb;
    };
    // Pan swings between -1 and 1 every 4 s: 1 s is a quarter period and gives 1, and 4.5 s is an
    // eighth into the second period and gives sin(45°) = 0.7071. The wet level swings between -30
    // and -10 dB every 2 s, so whole seconds fall on its middle, -20, and 4.5 s on its top, -10.
    const Step steps[] = {{1.0, 1.0, -20.0}, {2.0, 0.0, -20.0}, {3.0, -1.0, -20.0}, {4.5, 0.7071067811865476, -10.0}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.seconds);
        testClockSeconds = step.seconds;
        render(64);
        EXPECT_NEAR(voice(loop).getPan(), step.pan, 1e-9);
        EXPECT_NEAR(processor.getEngine().getWetDb().db, step.wetDb, 1e-9);
    }
    testClockSeconds += 1.0;
    render(64);
    EXPECT_NEAR(processor.getPublishedLoopControlState(loop)->pan, voice(loop).getPan(), 1e-12);
    EXPECT_TRUE(processor.getPublishedGlobalControlState().wetDb.has_value());
    processor.setControlClockForTesting(nullptr);
}

// While an oscillator runs, a block pushes only what oscillators moved since the loop's last push; these are the
// values such a push must not lose.
TEST_F(AudioCallbackTest, ValuesOscillatorsNoLongerMoveStayWhereTheyWereLeft)
{
    processor.setControlClockForTesting(testClock);
    testClockSeconds = 1.0;
    LoopControlState state = makeDefaultLoopSettings(*processor.buildLoopControlState(loop));
    state.lfos[control_kind::kPan] = LfoState{true, true, -1.0, 1.0, 4.0, 0.0};
    state.lfos[control_kind::kRate] = LfoState{true, true, 0.5, 1.5, 3.0, 0.0};
    processor.setLoopControlState(loop, state);
    // Three blocks at 1.4, 1.8 and 2.2 s let both oscillators move their values, so the rate has
    // left its starting point before it is switched off.
    for (int i = 0; i < 3; ++i)
    {
        testClockSeconds += 0.4;
        render(64);
    }
    // Publishing first makes the copy below hold the values the oscillators have reached, as an
    // editor would see them.
    processor.publishControlState();
    // The editor switches the rate's oscillator off, sending the values it last saw.
    auto stopped = *processor.getPublishedLoopControlState(loop);
    stopped.lfos[control_kind::kRate].enabled = false;
    processor.setLoopControlState(loop, stopped);
    testClockSeconds += 0.4;
    render(64);
    const double keptRate = voice(loop).getRate();
    // Switching the oscillator off must leave the rate at the value sent along with it, not return
    // it to where it stood before the oscillator started.
    EXPECT_DOUBLE_EQ(keptRate, stopped.playbackRate);
    // Pan keeps moving in each of these blocks, so pushes continue. The rate must stay the same in
    // the voice and also in the stored settings, where a push of pan alone could otherwise leave
    // an older rate.
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const double pan = voice(loop).getPan();
        testClockSeconds += 0.3;
        render(64);
        EXPECT_NE(voice(loop).getPan(), pan);
        EXPECT_DOUBLE_EQ(voice(loop).getRate(), keptRate);
        processor.publishControlState();
        EXPECT_DOUBLE_EQ(processor.getLoopSettings(loop)->playbackRate, keptRate);
        EXPECT_DOUBLE_EQ(processor.getLoopSettings(loop)->pan, voice(loop).getPan());
    }
    processor.setControlClockForTesting(nullptr);
}

TEST_F(AudioCallbackTest, AWindowChangedInTheEngineStillBoundsTheFadeWhileAnOscillatorRuns)
{
    processor.setControlClockForTesting(testClock);
    testClockSeconds = 1.0;
    LoopControlState state = makeDefaultLoopSettings(*processor.buildLoopControlState(loop));
    state.fadeTimeSeconds = 0.2;
    state.lfos[control_kind::kPan] = LfoState{true, true, -1.0, 1.0, 4.0, 0.0};
    processor.setLoopControlState(loop, state);
    render(64);
    testClockSeconds += 0.1;
    render(64);
    // The window is still the full second, whose quarter is 0.25 s, so the wanted fade of 0.2 s
    // fits and is kept whole.
    EXPECT_DOUBLE_EQ(voice(loop).getFadeTimeSeconds(), 0.2);

    // A cut through the engine's queue, which its next block carries out: from the block after it, a fade takes at
    // most a quarter of the new window.
    ASSERT_EQ(processor.getEngine().setLoopBoundsSeconds(loop, 0.0, 0.4), kovo::Status::ok);
    testClockSeconds += 0.1;
    render(64);
    ASSERT_NEAR(processor.getEngine().getLoopLengthSeconds(loop).seconds, 0.4, 1e-9);
    testClockSeconds += 0.1;
    render(64);
    // A quarter of 0.4 s is 0.1 s, which now cuts the wanted 0.2 s. The fade control itself was
    // not touched, so a push that looks only at what oscillators moved would miss this.
    EXPECT_DOUBLE_EQ(voice(loop).getFadeTimeSeconds(), 0.1);
    processor.setControlClockForTesting(nullptr);
}

// The grid writes a loop's stored settings directly; the next push of the live record stores that record whole again,
// as every push did before a push learnt to store only what oscillators moved.
TEST_F(AudioCallbackTest, SettingsWrittenBesideThePushAreStoredWholeByTheNextPush)
{
    processor.setControlClockForTesting(testClock);
    testClockSeconds = 1.0;
    LoopControlState state = makeDefaultLoopSettings(*processor.buildLoopControlState(loop));
    state.sendBus1 = 0.25;
    state.lfos[control_kind::kPan] = LfoState{true, true, -1.0, 1.0, 4.0, 0.0};
    processor.setLoopControlState(loop, state);
    // The first block applies the whole state, and the one after it runs with only the oscillator
    // moving. The direct write below thus comes at a time when pushes would store little more than
    // pan.
    render(64);
    testClockSeconds += 0.1;
    render(64);
    {
        // The inner braces end the suspension before the next block is rendered.
        ProcessingSuspension suspension(processor);
        LoopSettingsUpdate update;
        update.sendBus1 = 0.75;
        processor.updateLoopSettings(loop, update);
        EXPECT_DOUBLE_EQ(processor.getLoopSettings(loop)->sendBus1, 0.75);
    }
    testClockSeconds += 0.1;
    render(64);
    processor.publishControlState();
    // The live record still holds 0.25 and wins over the 0.75 written beside it.
    EXPECT_DOUBLE_EQ(processor.getLoopSettings(loop)->sendBus1, 0.25);
    processor.setControlClockForTesting(nullptr);
}

TEST_F(AudioCallbackTest, HostParametersMoveTheActiveLoopAfterTheirBaseline)
{
    processor.setActiveLoop(loop);
    processor.setParameterFromUi(0, 0.25f);
    render(64);
    // The first block of a new active loop only takes the baseline.
    EXPECT_EQ(voice(loop).getPan(), 0.0);

    processor.setParameterFromUi(0, 0.5f);
    processor.setParameterFromUi(10, 48.0f);
    render(64);
    EXPECT_NEAR(voice(loop).getPan(), 0.5, 1e-6);
    processor.publishControlState();
    // Parameter 10 is given as a note number and stored as a frequency: 440 * 2^((48 - 69) / 12)
    // is about 130.81 Hz.
    EXPECT_NEAR(processor.getLoopSettings(loop)->tapeBassFrequency, 130.8127826502993, 1e-9);
    EXPECT_NEAR(processor.getPublishedLoopControlState(loop)->pan, 0.5, 1e-6);
}

namespace
{
// A play head the test can switch between playing, stopped and unknown. Unknown is told by an
// empty position, which differs from a known position that isn't playing.
class SwitchablePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!known)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
    bool known = true;
    bool playing = false;
};
} // namespace

TEST_F(AudioCallbackTest, LoopsWithDawSyncFollowTheHostsPlayAndStop)
{
    const auto other = makeSmallLoop(processor, 48000);
    LoopControlValues synced = *processor.buildLoopControlState(loop);
    synced.dawSyncEnabled = true;
    setValues(loop, synced);
    SwitchablePlayHead head;
    processor.setPlayHead(&head);
    auto& engine = processor.getEngine();

    head.playing = true;
    render(64);
    EXPECT_FALSE(engine.getLoopInfo(loop).isPlaying) << "the first known state moves nothing";
    // Going through a known stop gives the processor a change from stopped to playing, and that
    // change starts the loop.
    head.playing = false;
    render(64);
    head.playing = true;
    render(64);
    EXPECT_TRUE(engine.getLoopInfo(loop).isPlaying);
    EXPECT_FALSE(engine.getLoopInfo(other).isPlaying);
    head.playing = false;
    render(64);
    EXPECT_FALSE(engine.getLoopInfo(loop).isPlaying);

    // Losing the position forgets the host's state.
    head.known = false;
    render(64);
    head.known = true;
    head.playing = true;
    render(64);
    // The host plays again, but after the gap this counts as a first known state, so it starts
    // nothing.
    EXPECT_FALSE(engine.getLoopInfo(loop).isPlaying);
    // The processor keeps a plain pointer to the play head, which is a local variable and goes
    // away before the fixture's processor does.
    processor.setPlayHead(nullptr);
}

// Structural changes on this thread while another thread runs the audio callback the way the framework's players
// do: under the callback lock, skipping blocks while processing is suspended.
TEST_F(AudioCallbackTest, LoopChangesNeverMeetARunningBlock)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            while (!stop.load())
            {
                buffer.clear();
                juce::MidiBuffer midi;
                // The lock is taken before the suspension is checked and held through the block.
                // With the check outside it, processing could be suspended between the check and
                // the call, and a block would run during a change.
                const juce::ScopedLock lock(processor.getCallbackLock());
                if (!processor.isSuspended())
                {
                    processor.processBlock(buffer, midi);
                    ++blocks;
                }
            }
        });
    for (int round = 0; round < 20; ++round)
    {
        const auto added = processor.createLoop(4800);
        ASSERT_TRUE(added.has_value());
        processor.publishControlState();
        const auto copy = processor.duplicateLoop(*added);
        ASSERT_TRUE(copy.has_value());
        LoopControlState state;
        state.pan = 0.1 * round;
        // The state is only queued here, so it may still be waiting when the copy is deleted a few
        // lines below.
        processor.setLoopControlState(*copy, state);
        EXPECT_TRUE(processor.deleteLoop(*added));
        EXPECT_EQ(processor.getLoopNumber(*copy).has_value(), true);
        EXPECT_TRUE(processor.deleteLoop(*copy));
    }
    // Waiting for three more blocks shows that the audio thread still gets through after the
    // changes and wasn't left suspended.
    const int before = blocks.load();
    while (blocks.load() < before + 3)
        std::this_thread::yield();
    stop = true;
    audio.join();
    // Each round deletes both loops it made, so only the fixture's loop is left.
    EXPECT_EQ(processor.getLoopHandles().size(), 1u);
}
