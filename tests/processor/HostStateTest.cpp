/*
 * Saves a processor into a host state block, restores the block into another processor or the same
 * one, and compares loops, audio, settings, log lines and saved bytes. SavedInstrument builds a
 * source with three varied loops, while smallBlock gives a short block that is cheap to alter many
 * times. BlockLayout finds the byte offsets of a block's parts, and withInt32 and cutAt use such
 * offsets to make altered copies without touching the block they start from. The offsets depend on
 * the record format: a 33-byte header, then 8 bytes of samples per frame.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::LogCapture;
using kovo::test::removeAllLoops;

namespace
{
// Half a second at 48 kHz. The windows and recorded ranges in SavedInstrument have to stay within
// this length.
constexpr std::uint32_t kFrames = 24000;

// Every value is a multiple of 1/4096 below 1, so the 32-bit floats of the block hold it exactly.
double sampleAt(std::uint32_t frame, int loop, int channel)
{
    // The unsigned sum wraps instead of overflowing, and the separate multipliers set frames,
    // loops and channels apart, so swapped loops or channels show in a comparison. Frame 0 of loop
    // 1, channel 0, gives 1009 / 4096 - 0.5, about -0.254. Results run from -0.5 up to, but not
    // including, 0.5.
    const auto x = (frame * 37u + static_cast<std::uint32_t>(loop) * 1009u + static_cast<std::uint32_t>(channel) * 97u);
    return static_cast<double>(x % 4096u) / 4096.0 - 0.5;
}

// Owns its samples, so a copy can be compared after the processor has changed or dropped the loop.
struct LoopCopy
{
    int number = 0;
    std::vector<double> left, right;
};

std::vector<LoopCopy> copyLoops(KovoProcessor& processor)
{
    // Held until the function returns, so that no audio block changes the samples while they are
    // copied.
    ProcessingSuspension suspension(processor);
    std::vector<LoopCopy> loops;
    for (const auto& entry : processor.getLoopEntries())
        loops.push_back({entry.loopNumber, entry.left, entry.right});
    return loops;
}

// Keeps the order of the loop entries, so a comparison with a list checks the order as well as the
// numbers.
std::vector<int> loopNumbers(KovoProcessor& processor)
{
    std::vector<int> numbers;
    for (const auto& loop : copyLoops(processor))
        numbers.push_back(loop.number);
    return numbers;
}

juce::MemoryBlock saveState(KovoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(KovoProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The sizes are compared first, so memcmp does not read past the end of the shorter block.
    return a.getSize() == b.getSize() && std::memcmp(a.getData(), b.getData(), a.getSize()) == 0;
}

void renderBlocks(KovoProcessor& processor, int blocks)
{
    // processBlock writes its output into the buffer it is given, so the input is filled in anew
    // for each block. The frame number runs on across the blocks of one call (sample 3 of block 2
    // is frame 1027) and starts at 0 again in the next call. Loop number 9 gives a signal that
    // differs from the loops of SavedInstrument.
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(channel, i,
                                 static_cast<float>(sampleAt(static_cast<std::uint32_t>(b * 512 + i), 9, channel)));
        processor.processBlock(buffer, midi);
    }
}

// Three loops numbered 1, 3 and 5 with audio in distinct recorded ranges and windows, their own settings and
// oscillators, loop 3 active, loop 1 playing, loop 3 stopped and loop 5 recording, and every global setting set.
struct SavedInstrument
{
    SavedInstrument()
    {
        // A new processor already has a loop, which would otherwise stand beside the three
        // numbered ones.
        removeAllLoops(processor);
        struct Setup
        {
            std::uint32_t number, windowStart, windowEnd, recordedStart, recordedEnd, sourceRate;
            double pan, rate;
        };
        // Each window lies inside its recorded range, and no two loops share a value in any
        // column, so a mix-up between loops or fields shows. Loop 3's window, frames 4800 to 9600,
        // is 0.1 s long and starts at 0.1 s; the host parameter test relies on those figures.
        const Setup setups[] = {
            {1, 2400, 12000, 1200, 20000, 48000, -0.5, 1.0},
            {3, 4800, 9600, 0, 24000, 44100, 0.25, 0.5},
            {5, 100, 23000, 50, 23990, 96000, 0.75, -1.0},
        };
        for (const auto& s : setups)
        {
            juce::String error;
            const auto loop = processor.createLoop(kFrames, &error, std::nullopt, std::nullopt, s.number);
            EXPECT_TRUE(loop.has_value()) << error;
            std::vector<double> left(kFrames), right(kFrames);
            for (std::uint32_t i = 0; i < kFrames; ++i)
            {
                left[i] = sampleAt(i, static_cast<int>(s.number), 0);
                right[i] = sampleAt(i, static_cast<int>(s.number), 1);
            }
            // The dump only points at the two vectors, which end with this pass of the loop, so it
            // has to be loaded here. The 48000 is the device rate; the last field is the rate of
            // the source.
            const kovo::LoopDump dump{left.data(),     right.data(),  kFrames, s.windowStart, s.windowEnd,
                                      s.recordedStart, s.recordedEnd, 48000,   s.sourceRate};
            EXPECT_EQ(processor.getEngine().loadLoopDump(*loop, dump), kovo::Status::ok);

            // Settings are derived from the loop number so that a test can tell whose they are:
            // loop 5 gets send 0.5, MIDI channel mode 6 and, below, an oscillator period of 9. The
            // modulo keeps the index of the input table below 16.
            LoopControlValues values;
            values.pan = s.pan;
            values.playbackRate = s.rate;
            values.loopStartSeconds = s.windowStart / 48000.0;
            values.loopLengthSeconds = (s.windowEnd - s.windowStart) / 48000.0;
            values.sendBus1 = s.number / 10.0;
            values.midiChannelMode = static_cast<std::int32_t>(s.number) + 1;
            values.loopInputPercentByLoopNumber[s.number % 16] = 33.0;
            {
                // The inner scope ends the suspension before the full settings are handed over
                // below.
                ProcessingSuspension suspension(processor);
                EXPECT_TRUE(processor.applyLoopControlState(*loop, values, WindowUpdate::None, true));
            }
            auto state = makeDefaultLoopSettings(values);
            // Oscillator 0 is set completely. Oscillator 6 is only marked as initialized, to show
            // that this mark survives by itself.
            state.lfos[0] = {true, true, -0.5, 0.5, 4.0 + s.number, 1.0};
            state.lfos[6].initialized = true;
            processor.setLoopControlState(*loop, state);
            loops.push_back(*loop);
        }

        // The tests read back only the modulation depth and oscillator 55 one by one; the other
        // values are covered by comparing the whole state JSON.
        GlobalControlState global;
        global.inputDb = -4.0;
        global.dryDb = -7.5;
        global.wetDb = -2.0;
        global.lengthQuantizeMode = 3;
        global.rateScaleMode = 1;
        global.lengthQuantizeBpm = 96.0;
        global.reverbPredelayMs = 20.0;
        global.reverbInputAmountPercent = 80.0;
        global.reverbInputLowpassHz = 9000.0;
        global.reverbInputHighpassHz = 60.0;
        global.reverbDampingHz = 4000.0;
        global.reverbModFrequencyHz = 0.5;
        global.reverbModDepthMs = 2.5;
        global.reverbShimmerPercent = 10.0;
        global.recordChainEnabled = false;
        global.autoTruncationEnabled = true;
        global.recordThresholdDb = -50.0;
        global.lfos[55] = {true, true, 0.0, 1.0, 8.0, 0.5};
        processor.setGlobalControlState(global);
        // This is loop 3, the middle one, so a restore that simply made the first or last loop
        // active would be noticed.
        processor.setActiveLoop(loops[1]);
        processor.publishControlState();

        // The three commands cover a playing, a stopped and a recording loop. A recording loop
        // comes back as playing but not recording, which the restore tests check.
        auto& engine = processor.getEngine();
        EXPECT_EQ(engine.transport(loops[0], kovo::TransportCommand::Play), kovo::Status::ok);
        EXPECT_EQ(engine.transport(loops[1], kovo::TransportCommand::Stop), kovo::Status::ok);
        EXPECT_EQ(engine.transport(loops[2], kovo::TransportCommand::PlayAndRecord), kovo::Status::ok);
    }

    KovoProcessor processor;
    std::vector<VoiceHandle> loops;
};

// The layout of a block as far as the refusal cases need it: where each part starts.
struct BlockLayout
{
    explicit BlockLayout(const juce::MemoryBlock& block)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
        // Puts the value together from single bytes, lowest first, so the offset needs no
        // alignment and the byte order of the machine does not matter.
        const auto int32At = [bytes](std::size_t at) {
            return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
        };
        // The first text follows 8 bytes of magic and 4 of version. A text is stored as a 4-byte
        // length and then its bytes, hence the 4 in each step.
        texts[0] = 12;
        for (int t = 1; t < 3; ++t)
            texts[t] = texts[t - 1] + 4 + int32At(texts[t - 1]);
        count = texts[2] + 4 + int32At(texts[2]);
        firstRecord = count + 4;
        // Within the 33 header bytes the tests patch the frame count at 0, the device rate at 4,
        // the source rate at 8, the window end at 16 and the loop number at 28. A single byte at
        // 32 closes the header.
        firstSamples = firstRecord + 33;
    }

    std::size_t texts[3] = {};
    std::size_t count = 0;
    std::size_t firstRecord = 0;
    std::size_t firstSamples = 0;
};

// Overwrites four bytes of a copy, lowest byte first, so 5 becomes 05 00 00 00. The offset has to
// leave room for all four inside the block.
juce::MemoryBlock withInt32(const juce::MemoryBlock& block, std::size_t at, std::uint32_t value)
{
    juce::MemoryBlock patched(block);
    auto* bytes = static_cast<std::uint8_t*>(patched.getData());
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return patched;
}

// Copies only the first bytes, so the size must not exceed that of the block.
juce::MemoryBlock cutAt(const juce::MemoryBlock& block, std::size_t size)
{
    return juce::MemoryBlock(block.getData(), size);
}

// A small valid block of two short loops, for the cases that change it many times.
juce::MemoryBlock smallBlock()
{
    KovoProcessor source;
    removeAllLoops(source);
    // The numbers leave gaps on purpose: a loop that comes back as 1 was numbered by the restore,
    // not by the block.
    for (const std::uint32_t number : {2u, 4u})
    {
        const auto loop = source.createLoop(32, nullptr, std::nullopt, std::nullopt, number);
        std::vector<double> left(32), right(32);
        for (std::uint32_t i = 0; i < 32; ++i)
        {
            left[i] = sampleAt(i, static_cast<int>(number), 0);
            right[i] = sampleAt(i, static_cast<int>(number), 1);
        }
        // Frames 4 to 28 are the window and 0 to 32 the recorded range, at a device and source
        // rate of 48000. With 32 frames a record takes 33 + 8 * 32 = 289 bytes, the distance the
        // tests use to reach the second one.
        source.getEngine().loadLoopDump(*loop, {left.data(), right.data(), 32, 4, 28, 0, 32, 48000, 48000});
        source.getEngine().transport(*loop, kovo::TransportCommand::Play);
    }
    source.publishControlState();
    return saveState(source);
}
} // namespace

TEST(HostStateTest, RestoresLoopsAudioWindowsSettingsAndPlayStateAndSavesTheSameBytesAgain)
{
    SavedInstrument saved;
    auto& a = saved.processor;
    // Made before the save, so that the lines written by saving are caught as well as those of the
    // restore.
    LogCapture log;
    const auto block = saveState(a);
    // Three records need at least 3 * (33 + 192000) = 576099 bytes, and the header and texts come
    // on top.
    ASSERT_GT(block.getSize(), 3u * (33u + 8u * kFrames));
    EXPECT_TRUE(log.contains("[save] get_state begin loops=3"));
    EXPECT_TRUE(log.contains("[save] get_state ok bytes=" + juce::String(static_cast<juce::int64>(block.getSize()))));

    KovoProcessor b;
    restore(b, block);
    EXPECT_TRUE(log.contains("[save] set_state begin bytes=" + juce::String(static_cast<int>(block.getSize()))));
    EXPECT_TRUE(log.contains("[save] set_state startup_preset_auto_apply=0"));
    EXPECT_TRUE(log.contains("[save] set_state decoded loops=3"));
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=3"));
    EXPECT_FALSE(b.shouldAutoApplyStartupPreset());

    EXPECT_EQ(loopNumbers(b), (std::vector<int>{1, 3, 5}));
    // Exact comparison is possible because the samples pass through the block's 32-bit floats
    // without rounding.
    const auto before = copyLoops(a);
    const auto after = copyLoops(b);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i].left, before[i].left) << "loop " << after[i].number;
        EXPECT_EQ(after[i].right, before[i].right) << "loop " << after[i].number;
    }

    const auto restoredLoops = b.getLoopHandles();
    ASSERT_EQ(restoredLoops.size(), 3u);
    // The third loop was recording when it was saved, and it is expected to play.
    const bool playing[] = {true, false, true};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto& engineA = a.getEngine();
        const auto& engineB = b.getEngine();
        const auto boundsA = engineA.getLoopBoundsSeconds(saved.loops[i]);
        const auto boundsB = engineB.getLoopBoundsSeconds(restoredLoops[i]);
        EXPECT_EQ(boundsB.start, boundsA.start);
        EXPECT_EQ(boundsB.end, boundsA.end);
        const auto infoA = engineA.getLoopInfo(saved.loops[i]);
        const auto infoB = engineB.getLoopInfo(restoredLoops[i]);
        EXPECT_EQ(infoB.rangeStartSeconds, infoA.rangeStartSeconds);
        EXPECT_EQ(infoB.rangeEndSeconds, infoA.rangeEndSeconds);
        EXPECT_DOUBLE_EQ(infoB.rateRatio, infoA.rateRatio);
        EXPECT_EQ(infoB.isPlaying, playing[i]) << i;
        EXPECT_FALSE(infoB.isRecording) << i;
    }
    // Saving must not have ended the recording in the source.
    EXPECT_TRUE(a.getEngine().getLoopInfo(saved.loops[2]).isRecording);

    ASSERT_TRUE(b.getPublishedActiveLoop().has_value());
    EXPECT_EQ(*b.getPublishedActiveLoop(), restoredLoops[1]);
    const auto restoredControl = b.getPublishedLoopControlState(restoredLoops[2]);
    ASSERT_TRUE(restoredControl.has_value());
    EXPECT_DOUBLE_EQ(restoredControl->pan, 0.75);
    EXPECT_EQ(restoredControl->midiChannelMode, 6);
    EXPECT_DOUBLE_EQ(restoredControl->lfos[0].period, 9.0);
    EXPECT_TRUE(restoredControl->lfos[6].initialized);
    EXPECT_DOUBLE_EQ(*b.getPublishedGlobalControlState().reverbModDepthMs, 2.5);
    EXPECT_TRUE(b.getPublishedGlobalControlState().lfos[55].enabled);
    // Compares the settings that were not looked at one by one above.
    EXPECT_EQ(b.writeStateJson(), a.writeStateJson());

    // Loop 5 records in the source but only plays in the copy, so equal bytes also show that both
    // are stored alike.
    EXPECT_TRUE(sameBytes(saveState(b), block));
}

// A host saves a fresh instance, maybe before it ever ran a block, maybe after it moved a parameter; the state it
// later restores into a new instance must save again to the very same bytes, and the restored loop must read as the
// saved one did (window, recorded range, active loop, every global setting).
// A host, or the standalone at start, may restore a state on a thread of its own while the message thread draws the
// footer from the loops' samples through the published list: the loops the restore replaces are freed on the message
// thread once the new list is out, never while a reader there may hold their samples.
TEST(HostStateTest, ARestoreOnAnotherThreadFreesTheReplacedLoopsOnTheMessageThread)
{
    // Claims this thread as the message thread, so that the thread started below counts as a
    // different one.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    SavedInstrument saved;
    auto& processor = saved.processor;
    const auto block = saveState(processor);
    const auto listed = processor.loadPublishedLoopList()->listed();
    ASSERT_EQ(listed.size(), 3u);
    // A bare pointer into the first loop's samples, as a drawing routine would hold it. It keeps
    // nothing alive; reading it after the restore depends on the replaced loops still waiting to
    // be freed.
    const double* readerSamples = listed.front().left;
    const double heard = readerSamples[kFrames / 2];

    std::thread restoring([&] { restore(processor, block); });
    // The restore is finished after the join, and no message has been dispatched yet, so the
    // replaced loops have to be waiting at this point.
    restoring.join();
    EXPECT_EQ(loopNumbers(processor), (std::vector<int>{1, 3, 5}));
    EXPECT_NE(processor.loadPublishedLoopList()->listed().front().left, readerSamples);
    // What the message thread read before the restore is still there until it runs again.
    EXPECT_TRUE(processor.retiredLoopsWaitForTesting());
    EXPECT_EQ(readerSamples[kFrames / 2], heard);

    // The loops are freed from the message loop, which has to be run for it. The deadline of 10 s
    // turns a release that never comes into a failed check instead of a hang. The old samples are
    // not read from here on.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (processor.retiredLoopsWaitForTesting() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(processor.retiredLoopsWaitForTesting());

    // On the message thread itself nothing needs to wait.
    restore(processor, block);
    EXPECT_FALSE(processor.retiredLoopsWaitForTesting());
    EXPECT_EQ(loopNumbers(processor), (std::vector<int>{1, 3, 5}));
}

TEST(HostStateTest, AFreshInstanceRestoresToExactlyWhatItSaved)
{
    struct Case
    {
        const char* name;
        int blocksBeforeSave;
        bool moveReverb;
    };
    const Case cases[] = {
        {"saved before any block", 0, false},
        {"saved after blocks", 40, false},
        {"saved after the host set the reverb send", 40, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto a = kovo::test::makeProcessor(juce::AudioProcessor::wrapperType_LV2);
        a->prepareToPlay(48000.0, 512);
        kovo::test::BlockRunner runA(*a);
        // Forty blocks are 20480 frames. In the first case the count is zero, so the state is
        // saved after prepareToPlay alone.
        runA.runFor(static_cast<std::uint64_t>(c.blocksBeforeSave) * 512u, 512, nullptr);
        if (c.moveReverb)
        {
            a->setParameterFromUi(6, 0.5f);
            // Gives the loop a few blocks to take in the new send value before the state is saved.
            runA.runFor(4 * 512, 512, nullptr);
        }
        const auto first = saveState(*a);
        // The content of the first save is checked as well, because two saves that lack the same
        // setting would still be equal byte for byte.
        StateChunk saved;
        ASSERT_TRUE(decodeStateChunk(first.getData(), static_cast<int>(first.getSize()), saved));
        juce::var document;
        ASSERT_TRUE(juce::JSON::parse(saved.stateJson, document).wasOk());
        auto* global = document.getProperty("global", {}).getDynamicObject();
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(global->getProperties().size(), 18) << "17 settings and the oscillators";
        EXPECT_EQ(static_cast<int>(document.getProperty("activeLoopNumber", {})), 1);
        ASSERT_EQ(saved.loops.size(), 1u);
        const auto& record = saved.loops[0];
        // At 48 kHz these frames are 10 s and 70 s, the range that the restored loop reports
        // further down.
        EXPECT_EQ(record.windowStartFrame, 480000u);
        EXPECT_EQ(record.windowEndFrame, 3360000u);
        EXPECT_EQ(record.contentStartFrame, 480000u);
        EXPECT_EQ(record.contentEndFrame, 3360000u);
        const double reverb = document.getProperty("loops", {})[0].getProperty("sendBus1", {});
        EXPECT_NEAR(reverb, c.moveReverb ? 0.5 : 0.0, 1e-6);

        auto b = kovo::test::makeProcessor(juce::AudioProcessor::wrapperType_LV2);
        b->prepareToPlay(48000.0, 512);
        restore(*b, first);
        kovo::test::BlockRunner runB(*b);
        // Blocks run between the restore and the second save, so a host parameter that overwrote a
        // restored setting during playback would change the saved bytes.
        runB.runFor(40 * 512, 512, nullptr);
        const auto restoredLoop = b->getLoopHandles().at(0);
        EXPECT_EQ(b->getPublishedActiveLoop(), restoredLoop);
        const auto info = b->getEngine().getLoopInfo(restoredLoop);
        EXPECT_DOUBLE_EQ(info.rangeStartSeconds, 10.0);
        EXPECT_DOUBLE_EQ(info.rangeEndSeconds, 70.0);
        const auto second = saveState(*b);
        EXPECT_TRUE(sameBytes(second, first));
        StateChunk again;
        ASSERT_TRUE(decodeStateChunk(second.getData(), static_cast<int>(second.getSize()), again));
        EXPECT_EQ(again.stateJson, saved.stateJson);
    }
}

namespace
{
// What a host hears of parameter changes.
struct ParameterChanges : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.insert(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::set<int> changed;
};
} // namespace

// LV2 hosts learn parameter values only from the plug-in, and VST3 hosts read them after a restore: the host
// parameters show the restored active loop, and taking them as the new baseline changes nothing of it.
TEST(HostStateTest, ARestoredStateShowsItsActiveLoopInTheHostParameters)
{
    SavedInstrument saved;
    const auto block = saveState(saved.processor);

    KovoProcessor b;
    ParameterChanges host;
    // Listens during the restore only, so later notifications do not mix in. The listener is also
    // destroyed before the processor and must be off its list by then.
    b.addListener(&host);
    restore(b, block);
    b.removeListener(&host);
    struct Case
    {
        int index;
        float value;
    };
    // Loop 3: pan 0.25, rate 0.5, reverb 0.3, MIDI channel mode 4, window 0.1 s from 0.1 s.
    const Case cases[] = {{0, 0.25f}, {7, 0.5f}, {6, 0.3f}, {25, 4.0f}, {2, 0.1f}, {3, 0.1f}};
    // The tolerance allows for parameters being floats. The count shows that the host was told of
    // the change and does not merely find the new value when it asks.
    for (const auto& c : cases)
    {
        EXPECT_NEAR(b.getParameterValue(c.index), c.value, 1e-4) << "parameter " << c.index;
        EXPECT_EQ(host.changed.count(c.index), 1u) << "parameter " << c.index;
    }
    EXPECT_EQ(host.changed.count(1), 0u) << "the volume was the default already";

    // Starting playback is when the parameter values are taken as the baseline, so the loop is
    // read again after a few blocks.
    b.prepareToPlay(48000.0, 512);
    renderBlocks(b, 4);
    b.publishControlState();
    const auto active = b.getPublishedLoopControlState(b.getLoopHandles().at(1));
    ASSERT_TRUE(active.has_value());
    // These comparisons are exact on purpose. A send of 0.3 that had gone through a float
    // parameter would come back as about 0.300000012 and fail.
    EXPECT_EQ(active->playbackRate, 0.5);
    EXPECT_EQ(active->sendBus1, 0.3);
    EXPECT_EQ(active->midiChannelMode, 4);
    EXPECT_EQ(active->loopStartSeconds, 0.1);
}

TEST(HostStateTest, SavingWhileALoopRecordsKeepsWhatWasRecordedAndRestoresItPlaying)
{
    KovoProcessor a;
    removeAllLoops(a);
    const auto loop = a.createLoop(kFrames);
    ASSERT_TRUE(loop.has_value());
    ASSERT_TRUE(a.startRecording(*loop));
    // Eight blocks are 4096 frames, well short of the loop's 24000, so the loop is still recording
    // when it is saved.
    renderBlocks(a, 8);
    ASSERT_TRUE(a.getEngine().getLoopInfo(*loop).isRecording);
    const auto block = saveState(a);
    // No block runs between the save and this copy, so both hold the same recording.
    const auto recorded = copyLoops(a);
    ASSERT_EQ(recorded.size(), 1u);
    // Guards against a silent recording, with which the comparison below would prove little.
    const auto nonZero =
        std::count_if(recorded[0].left.begin(), recorded[0].left.end(), [](double x) { return x != 0.0; });
    EXPECT_GT(nonZero, 1000);

    KovoProcessor b;
    restore(b, block);
    const auto restored = copyLoops(b);
    ASSERT_EQ(restored.size(), 1u);
    for (std::size_t i = 0; i < kFrames; ++i)
    {
        // Recorded samples are doubles that need not fit a float exactly, so the expected value is
        // the recorded one rounded to float, as the block stores it.
        ASSERT_EQ(restored[0].left[i], static_cast<double>(static_cast<float>(recorded[0].left[i]))) << i;
        ASSERT_EQ(restored[0].right[i], static_cast<double>(static_cast<float>(recorded[0].right[i]))) << i;
    }
    const auto info = b.getEngine().getLoopInfo(b.getLoopHandles().at(0));
    EXPECT_TRUE(info.isPlaying);
    EXPECT_FALSE(info.isRecording);
}

TEST(HostStateTest, AnInstrumentWithoutLoopsSavesAndRestoresNoLoops)
{
    KovoProcessor a;
    removeAllLoops(a);
    const auto block = saveState(a);
    BlockLayout layout(block);
    // With no records the block ends right after the 4-byte count.
    ASSERT_EQ(block.getSize(), layout.count + 4);
    EXPECT_EQ(static_cast<const char*>(block.getData())[layout.count], 0);

    KovoProcessor b;
    // The new processor starts with a loop, so having none afterwards is the work of the restore.
    ASSERT_TRUE(b.hasLoops());
    restore(b, block);
    EXPECT_FALSE(b.hasLoops());
    EXPECT_EQ(juce::JSON::toString(b.gridPatternsToVar(), true), "{}");
}

TEST(HostStateTest, RefusesDamagedBlocksAndKeepsEveryLoop)
{
    SavedInstrument saved;
    const auto block = saveState(saved.processor);
    const BlockLayout layout(block);
    const auto size = block.getSize();
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // The cases follow the block from front to back, first with cuts and then with counts and
    // lengths that promise more than is there. The count of 4 is one more than the three records.
    // A frame count of 0x7fffffff asks for about 17 GB of samples, a size that no longer fits 32
    // bits.
    const Case cases[] = {
        {"wrong magic", withInt32(block, 4, 0x31565453)},
        {"version 1", withInt32(block, 8, 1)},
        {"version 5", withInt32(block, 8, 5)},
        {"cut inside the magic", cutAt(block, 5)},
        {"cut inside the state text", cutAt(block, layout.texts[0] + 40)},
        {"cut inside the grid pattern text", cutAt(block, layout.texts[1] + 5)},
        {"cut inside the assignment text", cutAt(block, layout.texts[2] + 5)},
        {"cut inside the record count", cutAt(block, layout.count + 3)},
        {"cut inside a record header", cutAt(block, layout.firstRecord + 10)},
        {"cut inside the first samples", cutAt(block, layout.firstSamples + 1001)},
        {"cut inside the last record's samples", cutAt(block, size - 3)},
        {"record count beyond the bytes", withInt32(block, layout.count, 4)},
        {"record count of all ones", withInt32(block, layout.count, 0xffffffffu)},
        {"frame count beyond the bytes", withInt32(block, layout.firstRecord, 0x7fffffffu)},
        {"state text length past the end", withInt32(block, layout.texts[0], static_cast<std::uint32_t>(size))},
        {"assignment text length past the end", withInt32(block, layout.texts[2], 0x7ffffff0u)},
    };

    // One target takes all the blocks in turn, so even a small change left by one refusal would
    // remain for the comparisons after the loop.
    KovoProcessor target;
    const auto loopsBefore = target.getLoopHandles();
    const auto audioBefore = copyLoops(target);
    const auto jsonBefore = target.writeStateJson();
    for (const auto& c : cases)
    {
        LogCapture log;
        restore(target, c.bytes);
        // indexOf gives -1 for a missing line. As the first line must be at 0 or later and each
        // next one beyond it, the checks prove both that the lines are there and that they come in
        // this order.
        const auto at = [&log](const char* line) { return log.lines.indexOf(line); };
        EXPECT_GE(at("[save] set_state decode_failed"), 0) << c.name;
        EXPECT_GT(at("[save] set_state apply_failed"), at("[save] set_state decode_failed")) << c.name;
        EXPECT_GT(at("[KOVO] V2 state restore failed."), at("[save] set_state apply_failed")) << c.name;
        EXPECT_FALSE(log.containsPrefix("[save] set_state decoded")) << c.name;
        EXPECT_EQ(target.getLoopHandles(), loopsBefore) << c.name;
    }
    const auto audioAfter = copyLoops(target);
    ASSERT_EQ(audioAfter.size(), audioBefore.size());
    EXPECT_EQ(audioAfter[0].left, audioBefore[0].left);
    EXPECT_EQ(target.writeStateJson(), jsonBefore);
}

TEST(HostStateTest, SurvivesRandomlyDamagedBlocksAndEitherRestoresOrRefuses)
{
    const auto valid = smallBlock();
    KovoProcessor target;
    // The fixed seed makes the same damage on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(20240611u);
    int restored = 0;
    int refused = 0;
    for (int round = 0; round < 400; ++round)
    {
        juce::MemoryBlock bytes(valid);
        auto* data = static_cast<std::uint8_t*>(bytes.getData());
        // One to six changes per round, each flipping one bit or replacing a whole byte. Flips
        // give near misses such as a slightly different length, replacements larger jumps.
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c)
        {
            const auto at = random() % bytes.getSize();
            if (random() % 2 == 0)
                data[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            else
                data[at] = static_cast<std::uint8_t>(random());
        }
        // About a third of the rounds also shorten the block, possibly to nothing. This comes last
        // because resizing may move the memory that data points to.
        if (random() % 3 == 0)
            bytes.setSize(random() % bytes.getSize());

        LogCapture log;
        target.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        const bool ok = log.containsPrefix("[save] set_state apply_ok");
        const bool failed = log.contains("[KOVO] V2 state restore failed.");
        // Exactly one of the two outcomes has to be logged; neither or both fails the round.
        ASSERT_NE(ok, failed) << "round " << round;
        ok ? ++restored : ++refused;

        // Whatever was restored stays playable and consistent.
        const auto handles = target.getLoopHandles();
        // The target is carried from round to round, so each block meets whatever the rounds
        // before it left.
        ASSERT_LE(handles.size(), 16u);
        for (const auto handle : handles)
            ASSERT_TRUE(target.getEngine().isLoopHandleValid(handle)) << "round " << round;
        renderBlocks(target, 1);
    }
    // Both outcomes must have occurred, or the rounds would have tried only one of the two paths.
    EXPECT_GT(restored, 0);
    EXPECT_GT(refused, 0);
}

TEST(HostStateTest, ReadsAVersionTwoBlockWithAutomaticNumbers)
{
    const auto valid = smallBlock();
    const BlockLayout layout(valid);
    // Version 2: the header and the first two texts, then records without loop numbers.
    juce::MemoryOutputStream out;
    // Copies everything before the assignment text, which this version does not have; the record
    // count follows directly.
    out.write(valid.getData(), layout.texts[2]);
    out.writeInt(2);
    const auto* bytes = static_cast<const std::uint8_t*>(valid.getData());
    for (std::size_t record = 0, at = layout.firstRecord; record < 2; ++record)
    {
        // Leaves out bytes 28 to 31, the loop number, and goes on with the last header byte and
        // the samples. The header shrinks from 33 to 29 bytes, while the source offset still moves
        // on by a full 289.
        out.write(bytes + at, 28);
        out.write(bytes + at + 32, 1 + 8 * 32);
        at += 33 + 8 * 32;
    }
    auto block = out.getMemoryBlock();
    // Byte 8 is the lowest byte of the version. The bytes above it are zero for so small a number
    // and can stay.
    static_cast<std::uint8_t*>(block.getData())[8] = 2;

    KovoProcessor target;
    LogCapture log;
    restore(target, block);
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=2"));
    // The numbers 2 and 4 were lost with the dropped fields, so the loops are counted from 1.
    EXPECT_EQ(loopNumbers(target), (std::vector<int>{1, 2}));
    EXPECT_EQ(juce::JSON::toString(target.monomeLoopAssignmentsToVar(), true), "{}");
}

TEST(HostStateTest, SkipsARecordSavedAtNoDeviceRateAndRestoresTheRest)
{
    const auto valid = smallBlock();
    const BlockLayout layout(valid);
    const auto secondRecord = layout.firstRecord + 33 + 8 * 32;
    // Offset 4 of the record is its device rate. The first record keeps its own.
    const auto block = withInt32(valid, secondRecord + 4, 1426111360u);

    KovoProcessor target;
    LogCapture log;
    restore(target, block);
    // The logged number is that of the block's records, not of the loops made: one of the two was
    // skipped.
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=2"));
    EXPECT_EQ(loopNumbers(target), (std::vector<int>{2}));
}

TEST(HostStateTest, MendsRecordsWithARepeatedNumberOrAWindowEndingBeforeItStarts)
{
    const auto valid = smallBlock();
    const BlockLayout layout(valid);
    const auto secondRecord = layout.firstRecord + 33 + 8 * 32;
    // Both records as number 2, and the first window running from frame 4 to frame 2.
    const auto block = withInt32(withInt32(valid, secondRecord + 28, 2), layout.firstRecord + 16, 2);

    KovoProcessor target;
    restore(target, block);
    // The first record keeps number 2 and the second gets the free number 1, so the list is in
    // number order and not in that of the records.
    EXPECT_EQ(loopNumbers(target), (std::vector<int>{1, 2}));
    const auto second = target.findLoopByNumber(2);
    ASSERT_TRUE(second.has_value());
    const auto bounds = target.getEngine().getLoopBoundsSeconds(*second);
    // The start at frame 4 is kept and the end moves to frame 5, which leaves a window of one
    // frame.
    EXPECT_DOUBLE_EQ(bounds.start, 4.0 / 48000.0);
    EXPECT_DOUBLE_EQ(bounds.end, 5.0 / 48000.0);
}

TEST(HostStateTest, RestoresTheLoopsOfABlockWhoseStateTextIsNestedTooDeepWithDefaultControls)
{
    const auto valid = smallBlock();
    StateChunk chunk;
    ASSERT_TRUE(decodeStateChunk(valid.getData(), static_cast<int>(valid.getSize()), chunk));
    // Fifty thousand levels overflow the stack of a recursive reader; the text is refused before it is parsed.
    juce::String deep;
    // Room for the 100000 brackets is reserved at once, so that appending them one by one does not
    // keep growing the string.
    deep.preallocateBytes(100002);
    for (int i = 0; i < 50000; ++i)
        deep << "[";
    for (int i = 0; i < 50000; ++i)
        deep << "]";
    chunk.stateJson = deep;
    juce::MemoryBlock block;
    ASSERT_TRUE(writeStateChunk(chunk, block));
    // The same chunk is written again without a state text, so the two blocks differ in that text
    // alone.
    chunk.stateJson = {};
    juce::MemoryBlock withoutText;
    ASSERT_TRUE(writeStateChunk(chunk, withoutText));

    KovoProcessor target;
    LogCapture log;
    restore(target, block);
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=2"));
    EXPECT_EQ(loopNumbers(target), (std::vector<int>{2, 4}));
    // The loops came back, but the refused text still makes the restore count as incomplete.
    EXPECT_FALSE(target.lastStateRestoreWasComplete());
    renderBlocks(target, 2);

    // The controls are what a block without a state text leaves.
    KovoProcessor reference;
    restore(reference, withoutText);
    EXPECT_EQ(target.writeStateJson(), reference.writeStateJson());
}

TEST(HostStateTest, ReportsWhetherARestoreTookInEverythingItsBlockHeld)
{
    const auto valid = smallBlock();
    const BlockLayout layout(valid);
    // Builds the front of the block by hand, because the state text has to go in as raw bytes: one
    // case ends in the middle of a UTF-8 sequence. The rest is taken from a chunk written in the
    // usual way, starting at its second text, so the new text may have any length.
    const auto withStateText = [&valid](const std::string& text) {
        StateChunk chunk;
        decodeStateChunk(valid.getData(), static_cast<int>(valid.getSize()), chunk);
        juce::MemoryOutputStream out;
        out.write("KOVOSTV2", 8);
        out.writeInt(4);
        out.writeInt(static_cast<int>(text.size()));
        out.write(text.data(), text.size());
        juce::MemoryBlock rest;
        writeStateChunk(chunk, rest);
        // Everything after the original state text: the grid texts and the records.
        const BlockLayout original(rest);
        out.write(static_cast<const char*>(rest.getData()) + original.texts[1], rest.getSize() - original.texts[1]);
        return out.getMemoryBlock();
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool complete;
    };
    const Case cases[] = {
        {"a saved block", valid, true},
        {"a block cut short", cutAt(valid, valid.getSize() - 3), false},
        {"a record at no device rate", withInt32(valid, layout.firstRecord + 4, 1426111360u), false},
        {"a state text that does not parse", withStateText("{\"schemaVersion\": 5,"), false},
        {"a state text ending inside a sequence", withStateText("{\"schemaVersion\": 5}\xe2\x82"), false},
        {"an empty state text", withStateText(""), true},
    };
    KovoProcessor target;
    // Before the first restore there is nothing to report as complete.
    EXPECT_FALSE(target.lastStateRestoreWasComplete());
    for (const auto& c : cases)
    {
        // A complete restore comes first, so a false result belongs to the case itself, and a
        // refused block cannot leave the earlier true standing.
        restore(target, valid);
        ASSERT_TRUE(target.lastStateRestoreWasComplete());
        restore(target, c.bytes);
        EXPECT_EQ(target.lastStateRestoreWasComplete(), c.complete) << c.name;
    }
}

TEST(HostStateTest, AnInstrumentRestoredFromARecordWithAnUnstorableRateSavesAgain)
{
    // A source rate beyond what an int32 holds (0xffffac44) restores as a loop; the save must not fail for ever.
    const auto valid = smallBlock();
    const BlockLayout layout(valid);
    // Offset 8 of the first record is its source rate. Read as unsigned, the value is 4294945860,
    // about twice the largest int32.
    const auto block = withInt32(valid, layout.firstRecord + 8, 0xffffac44u);

    KovoProcessor target;
    restore(target, block);
    ASSERT_TRUE(target.lastStateRestoreWasComplete());
    LogCapture log;
    const auto saved = saveState(target);
    EXPECT_FALSE(log.contains("[save] get_state failed"));
    StateChunk chunk;
    ASSERT_TRUE(decodeStateChunk(saved.getData(), static_cast<int>(saved.getSize()), chunk));
    ASSERT_EQ(chunk.loops.size(), 2u);
    // The save lowers the rate to the highest one it can store, and the second loop's ordinary
    // rate passes through unchanged.
    EXPECT_EQ(chunk.loops[0].sourceSampleRate, kHighestStoredRate);
    EXPECT_EQ(chunk.loops[1].sourceSampleRate, 48000u);
}
