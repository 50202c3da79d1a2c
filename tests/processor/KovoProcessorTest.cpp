/*
 * Drives KovoProcessor through its public interface as a host or editor would, checking the
 * parameter table, bus layouts, engine preparation, gestures, clamping, rendering and ownership of
 * the grid runtime. The tests share no fixture; each builds its own processors and destroys them
 * before it ends. That matters for the last test, because the grid has one owner among live
 * processors and one left over could hold the claim. The later tests use bare parameter indices,
 * which mean the row positions in expectedParameters, so reordering that table changes what they
 * exercise.
 */
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using kovo::test::makeProcessor;

namespace
{
struct ExpectedParameter
{
    juce::String identifier;
    juce::String name;
    // Rows are filled by position in this order, so loop_bass_freq with 24, 60, 1, 36 runs from 24
    // to 60 in steps of 1 and starts at 36.
    float minimum, maximum, step, defaultValue;
};

// The host-parameter table as the instrument publishes it, written out independently of the processor's own.
std::vector<ExpectedParameter> expectedParameters()
{
    // Shared by the three Q defaults. They are compared exactly, so the processor must hold this
    // very float and not a value rounded differently.
    const float q = 0.70710677f;
    // A row's position is its parameter index. These 28 rows take 0 to 27, which puts pan at 0,
    // volume at 1, rate at 7 and the post high-pass frequency at 15.
    std::vector<ExpectedParameter> table = {
        {"loop_pan", "Pan", -1, 1, 0.001f, 0},
        {"loop_volume_db", "Volume", -160, 12, 0.01f, 0},
        {"loop_start_seconds", "Start", 0, 60, 0.0001f, 0},
        {"loop_length_seconds", "Length", 0.005f, 60, 0.0001f, 60},
        {"loop_record_new", "Record New", 0, 1, 0.001f, 1},
        {"loop_record_keep", "Record Keep", 0, 1, 0.001f, 1},
        {"loop_reverb_send", "Reverb", 0, 1, 0.001f, 0},
        {"loop_rate", "Rate", -4, 4, 0.0001f, 1},
        {"loop_tape_bias", "Tape Bias", -2, 2, 0.001f, 0},
        {"loop_tape_gain", "Tape Gain", 0, 16, 0.001f, 0},
        {"loop_bass_freq", "Bass Freq", 24, 60, 1, 36},
        {"loop_bass_boost", "Bass Boost", 0, 24, 0.01f, 0},
        {"loop_bass_q", "Bass Q", 0.25f, 4, 0.001f, q},
        {"loop_post_lpf_hz", "Post LPF", 20, 18000, 0.1f, 18000},
        {"loop_post_lpf_q", "Post LPF Q", 0, 1, 0.001f, q},
        {"loop_post_hpf_hz", "Post HPF", 20, 18000, 0.1f, 10},
        {"loop_post_hpf_q", "Post HPF Q", 0, 1, 0.001f, q},
        {"loop_note_attack", "Note Attack", 0, 20, 0.001f, 2},
        {"loop_note_decay", "Note Decay", 0, 20, 0.001f, 0.05f},
        {"loop_note_sustain", "Note Sustain", 0, 1, 0.001f, 1},
        {"loop_note_release", "Note Release", 0, 20, 0.001f, 2},
        {"loop_note_start_percent", "Note Start %", 0, 100, 0.01f, 0},
        {"loop_fade_time_seconds", "Fade Time", 0, 10, 0.001f, 0.1f},
        {"loop_tape_stop_mode", "Tape Stop", 0, 3, 1, 0},
        {"loop_daw_sync_enabled", "DAW Sync", 0, 1, 1, 0},
        {"loop_midi_channel_mode", "MIDI CH", 0, 17, 1, 0},
        {"loop_note_mode", "Note Mode", 0, 1, 1, 0},
        {"loop_record_mode", "Record Mode", 0, 1, 1, 0},
    };
    // Slot k lands at index 27 + k, so slot 1 is parameter 28 and slot 15 is parameter 42.
    // Numbering starts at 1 in both the identifier and the visible name.
    for (int k = 1; k <= 15; ++k)
        table.push_back({"loop_input_slot_" + juce::String(k), "Input Loop " + juce::String(k), 0, 100, 0.01f, 0});
    // The last four rows take 43 to 46, which makes loop_input_live at 46 the highest valid index
    // and 47 the first invalid one in the tests below.
    table.push_back({"loop_reset_every_seconds", "Reset Every", 0, 60, 0.0001f, 0});
    table.push_back({"loop_reset_to_percent", "Reset To", 0, 100, 0.01f, 0});
    table.push_back({"loop_record_keep_freq", "Record Keep Freq", 0, 20000, 0.1f, 0});
    table.push_back({"loop_input_live", "Input Live", 0, 100, 0.01f, 100});
    return table;
}

} // namespace

TEST(KovoProcessorTest, RegistersTheFortySevenHostParametersOfTheTableInIndexOrder)
{
    KovoProcessor processor;
    const auto expected = expectedParameters();
    const auto& registered = processor.getParameters();
    // Both sizes must hold before the loop, which is bounded by the registered list but also
    // indexes the expected one. An ASSERT ends the test here instead of letting it read past the
    // end.
    ASSERT_EQ(expected.size(), 47u);
    ASSERT_EQ(registered.size(), 47);

    for (int i = 0; i < registered.size(); ++i)
    {
        const auto& e = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(e.identifier);
        // On/off and mode entries such as loop_daw_sync_enabled must be float parameters too, with
        // a step of 1. Another parameter class gives null here, and the next line stops before it
        // is dereferenced.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(registered[i]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterIndex(), i);
        EXPECT_EQ(parameter->getParameterID(), e.identifier);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_EQ(parameter->getName(100), e.name);
        EXPECT_EQ(parameter->getLabel(), "");
        const auto& range = parameter->getNormalisableRange();
        // Exact comparison works because the table holds floats, so both sides went through the
        // same rounding of the decimal literal.
        EXPECT_EQ(range.start, e.minimum);
        EXPECT_EQ(range.end, e.maximum);
        EXPECT_EQ(range.interval, e.step);
        EXPECT_EQ(range.skew, 1.0f);
        EXPECT_FALSE(range.symmetricSkew);
        // The default is read twice, from the JUCE parameter and through the processor's own
        // lookup by index, so the two routes cannot drift apart.
        EXPECT_EQ(parameter->get(), e.defaultValue);
        EXPECT_EQ(processor.getParameterValue(i), e.defaultValue);
    }
}

// Index 15 has a default of 10 but a range starting at 20. The plain value stays at 10 until
// something is written, and from then on clamping keeps it at 20 or above.
TEST(KovoProcessorTest, PostHighPassReadsItsDeclaredDefaultBelowItsRangeUntilFirstSet)
{
    KovoProcessor processor;
    auto* hpf = dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[15]);
    ASSERT_NE(hpf, nullptr);
    EXPECT_EQ(hpf->get(), 10.0f);
    // The default reported to hosts is normalised to 0..1. Since 10 lies below the start of 20 it
    // clamps to 0, which a host maps back to 20. The cast is needed because AudioParameterFloat
    // keeps its override private.
    EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(hpf)->getDefaultValue(), 0.0f); // hosts see the start
    processor.setParameterFromUi(15, 5.0f);
    EXPECT_EQ(hpf->get(), 20.0f);
}

TEST(KovoProcessorTest, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* label;
        // One entry per bus, so an empty list means a layout without any bus, which differs from
        // one bus that is disabled.
        std::vector<Set> inputs, outputs;
        bool accepted;
    };
    // Matching sides are necessary but not sufficient: LCR, quadraphonic and disabled pairs are
    // equal and still refused.
    const Case cases[] = {
        {"mono in, mono out", {Set::mono()}, {Set::mono()}, true},
        {"stereo in, stereo out", {Set::stereo()}, {Set::stereo()}, true},
        {"mono in, stereo out", {Set::mono()}, {Set::stereo()}, false},
        {"stereo in, mono out", {Set::stereo()}, {Set::mono()}, false},
        {"LCR both sides", {Set::createLCR()}, {Set::createLCR()}, false},
        {"quadraphonic both sides", {Set::quadraphonic()}, {Set::quadraphonic()}, false},
        {"disabled buses", {Set::disabled()}, {Set::disabled()}, false},
        {"no main buses", {}, {}, false},
    };
    KovoProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.inputs)
            layout.inputBuses.add(s);
        for (const auto& s : c.outputs)
            layout.outputBuses.add(s);
        // JUCE first compares the number of buses with the processor's own and asks the
        // processor's rule when they match, so the row without buses is refused on the count
        // alone.
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted);
    }
}

TEST(KovoProcessorTest, DeclaresStereoBusesMidiInputAndOneUnnamedProgram)
{
    KovoProcessor processor;
    // The flag selects the direction, true for input and false for output. These two asserts guard
    // the getBus calls below, which would return null for a missing bus.
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabled());
    EXPECT_TRUE(processor.getBus(false, 0)->isEnabled());

    EXPECT_EQ(processor.getName(), "Kovo");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    // With a single program, selecting index 3 and renaming index 0 must both leave the state
    // untouched, as the two checks that follow confirm.
    processor.setCurrentProgram(3);
    processor.changeProgramName(0, "renamed");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");
}

TEST(KovoProcessorTest, FactoryBuildsAnAlignedProcessorWithThePreparedEngine)
{
    // Declared before the processor so that it is already capturing when the constructor logs, and
    // still alive when the destructor does.
    kovo::test::LogCapture log;
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    ASSERT_NE(processor, nullptr);
    // The address has to be a multiple of 64, which the factory's allocation must provide.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor.get()) % 64u, 0u);

    auto& kovo = dynamic_cast<KovoProcessor&>(*processor);
    // The engine is ready straight after construction, at 48000 Hz and 1024 frames, before any
    // host has called prepareToPlay.
    EXPECT_TRUE(kovo.isEngineReady());
    EXPECT_EQ(kovo.getEngine().getSampleRate(), 48000.0);
    EXPECT_EQ(kovo.getEngine().getBlockSize(), 1024u);
    EXPECT_TRUE(log.contains("[lifecycle] processor ctor complete"));

    // A device at another rate moves the engine to that rate; the block size stays the first preparation's.
    kovo.prepareToPlay(44100.0, 512);
    EXPECT_EQ(kovo.getEngine().getSampleRate(), 44100.0);
    EXPECT_EQ(kovo.getEngineSampleRate(), 44100.0);
    EXPECT_EQ(kovo.getEngine().getBlockSize(), 1024u);
    EXPECT_TRUE(log.contains("[lifecycle] prepareToPlay wrapper=undefined sampleRate=44100.000 block=512"));

    // Destroys the processor early so its destructor messages can be checked. The kovo reference
    // dangles from here on and must not be used.
    processor.reset();
    EXPECT_TRUE(log.contains("[lifecycle] processor dtor begin"));
    EXPECT_TRUE(log.contains("[lifecycle] processor dtor complete"));
}

TEST(KovoProcessorTest, ParameterGesturesReachOnlyHostParameters)
{
    struct Case
    {
        const char* label;
        std::function<void(KovoProcessor&)> act;
        // Parameter indices whose gesture start the listener should see, in order; empty when the
        // call must be ignored.
        std::vector<int> begun;
    };
    const Case cases[] = {
        {"index 0", [](KovoProcessor& p) { p.beginParameterGesture(0); }, {0}},
        {"index 46", [](KovoProcessor& p) { p.beginParameterGesture(46); }, {46}},
        {"index 47", [](KovoProcessor& p) { p.beginParameterGesture(47); }, {}},
        {"index 1000", [](KovoProcessor& p) { p.beginParameterGesture(1000); }, {}},
        {"negative index", [](KovoProcessor& p) { p.beginParameterGesture(-1); }, {}},
        {"pan and volume", [](KovoProcessor& p) { p.beginPanVolumeGesture(); }, {0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A new processor and recorder per case keep one case's open gestures out of the next
        // one's record.
        KovoProcessor processor;
        kovo::test::GestureRecorder recorder;
        processor.addListener(&recorder);
        c.act(processor);
        EXPECT_EQ(recorder.begun, c.begun);
        // JUCE holds listeners as raw pointers, and the recorder, declared later, is destroyed
        // before the processor, so it has to be detached first.
        processor.removeListener(&recorder);
    }

    KovoProcessor processor;
    kovo::test::GestureRecorder recorder;
    processor.addListener(&recorder);
    processor.beginPanVolumeGesture();
    processor.endPanVolumeGesture();
    // Ending an invalid index must add nothing, so the record below holds just pan and volume, pan
    // first.
    processor.endParameterGesture(47);
    EXPECT_EQ(recorder.ended, (std::vector<int>{0, 1}));
    processor.removeListener(&recorder);
}

TEST(KovoProcessorTest, ParameterValuesFromTheEditorAreClampedToTheirRange)
{
    struct Case
    {
        int index;
        float value;
        float expected;
    };
    // Values outside a range move to the nearer end: 80 on index 10 becomes 60, and 0 on index 3
    // becomes 0.005. Not-a-number leaves pan at its default of 0.
    const Case cases[] = {
        {0, 0.25f, 0.25f},     {0, 5.0f, 1.0f},
        {1, -500.0f, -160.0f}, {7, -2.5f, -2.5f},
        {10, 80.0f, 60.0f},    {46, 50.0f, 50.0f},
        {3, 0.0f, 0.005f},     {0, std::numeric_limits<float>::quiet_NaN(), 0.0f}, // not a value: ignored
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.index) + " <- " + juce::String(c.value));
        KovoProcessor processor;
        processor.setParameterFromUi(c.index, c.value);
        EXPECT_NEAR(processor.getParameterValue(c.index), c.expected, 1e-4f);
    }

    KovoProcessor processor;
    // Writes to 47 and -1 are dropped, and reading 47 gives 0 instead of failing.
    processor.setParameterFromUi(47, 1.0f);
    processor.setParameterFromUi(-1, 1.0f);
    EXPECT_EQ(processor.getParameterValue(47), 0.0f);
    // The pair is clamped separately: pan keeps -0.5 while a volume of 20 stops at 12.
    processor.setPanVolumeFromUi(-0.5f, 20.0f);
    EXPECT_NEAR(processor.getPanParameterValue(), -0.5f, 1e-4f);
    EXPECT_NEAR(processor.getVolumeParameterValue(), 12.0f, 1e-4f);
}

TEST(KovoProcessorTest, RendersBlocksOfEverySize)
{
    struct Case
    {
        const char* label;
        juce::AudioChannelSet layout;
        int frames;
    };
    const Case cases[] = {
        {"stereo, 256 frames", juce::AudioChannelSet::stereo(), 256},
        {"mono, 512 frames", juce::AudioChannelSet::mono(), 512},
        {"stereo, 2048 frames", juce::AudioChannelSet::stereo(), 2048},
        {"stereo, 4096 frames announced as 512", juce::AudioChannelSet::stereo(), 4096},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KovoProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.layout);
        layout.outputBuses.add(c.layout);
        // The layout is set before preparation because the processor starts out stereo, and the
        // mono case needs one channel on each side when it is prepared.
        ASSERT_TRUE(processor.setBusesLayout(layout));
        // Each case announces 512 frames, so the table covers blocks smaller than, equal to and up
        // to eight times the announced size.
        processor.prepareToPlay(48000.0, 512);

        const int channels = c.layout.size();
        juce::AudioBuffer<float> buffer(channels, c.frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                buffer.setSample(ch, i, 0.5f * std::sin(0.01f * static_cast<float>(i + 100 * ch)));
        juce::MidiBuffer midi;
        // Comparing the clock before and after makes the check independent of its starting value.
        // A 4096-frame block must advance it by exactly 4096, so no frames are dropped or counted
        // twice.
        const auto clockBefore = processor.getEngine().getSampleClock();
        processor.processBlock(buffer, midi);

        const auto advanced = processor.getEngine().getSampleClock() - clockBefore;
        EXPECT_EQ(advanced, static_cast<std::uint64_t>(c.frames));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                EXPECT_TRUE(std::isfinite(buffer.getSample(ch, i)));
        processor.releaseResources();
    }
}

TEST(KovoProcessorTest, TheFirstProcessorClaimsTheGridAndALaterOneStaysIdle)
{
    kovo::test::LogCapture log;
    KovoProcessor first;
    ASSERT_NE(first.getMonomeRuntime(), nullptr);
    EXPECT_TRUE(first.getMonomeRuntime()->loadState().ownsRuntime);
    EXPECT_TRUE(log.contains("[monome] runtime owner claimed by processor instance"));

    {
        // The inner scope destroys the second processor while the first is still alive.
        KovoProcessor second;
        ASSERT_NE(second.getMonomeRuntime(), nullptr);
        EXPECT_FALSE(second.getMonomeRuntime()->loadState().ownsRuntime);
        EXPECT_TRUE(log.contains("[monome] runtime already owned by another processor instance; skipping start"));
        // Asking again, as prepareToPlay and the editor do, keeps the same idle runtime.
        const auto* runtime = second.getMonomeRuntime();
        second.ensureMonomeRuntime();
        EXPECT_EQ(second.getMonomeRuntime(), runtime);
    }
    // Destroying the idle processor must not release a claim it never held.
    EXPECT_TRUE(first.getMonomeRuntime()->loadState().ownsRuntime);
}
