#include "AudioThreadCounters.h"

#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kNoCounters = "a sanitizer owns the allocator and the locks in this build: nothing counts them";

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kLoops = 16;
constexpr std::uint32_t kLoopFrames = 2 * 48000;

// The control steps read this clock, which the test moves by one block per block so publications fall as they
// would in real time.
std::atomic<double> fakeNow{1000.0};
double fakeClock()
{
    return fakeNow.load();
}

// Sixteen playing loops, each answering MIDI on every channel, with oscillators on pan, rate, reverb send and window
// start, and one on the wet level.
std::unique_ptr<KovoProcessor> makeBusyProcessor()
{
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : processor->getLoopHandles())
        processor->deleteLoop(handle);
    std::vector<double> tone(kLoopFrames);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3 * std::sin(0.0575 * static_cast<double>(i));
    for (int i = 0; i < kLoops; ++i)
    {
        const auto handle = processor->createLoop(kLoopFrames);
        LoopControlState state;
        {
            ProcessingSuspension suspension(*processor);
            processor->getEngine().loadLoopAudio(*handle, {tone.data(), tone.data(), kLoopFrames, 0.0});
            processor->getEngine().transport(*handle, kovo::TransportCommand::Play);
            state = makeDefaultLoopSettings(processor->buildLoopControlState(*handle).value());
        }
        state.loopLengthSeconds = 1.5;
        state.midiChannelMode = 1;
        state.lfos[0] = LfoState{true, true, -1.0, 1.0, 3.0, 0.0};
        state.lfos[6] = LfoState{true, true, 0.5, 1.5, 7.0, 0.0};
        state.lfos[8] = LfoState{true, true, 0.0, 0.4, 5.0, 0.0};
        state.lfos[5] = LfoState{true, true, 0.0, 0.5, 0.5, 0.0};
        processor->setLoopControlState(*handle, state);
    }
    GlobalControlState global;
    global.lfos[54] = LfoState{true, true, -20.0, -6.0, 4.0, 0.0};
    processor->setGlobalControlState(global);
    processor->setControlClockForTesting(&fakeClock);
    processor->prepareToPlay(kRate, kBlock);
    return processor;
}

// What other threads do while the audio runs: the editor's whole-record commits and active-loop changes, host
// parameter moves, grid keys, and readers of every published snapshot.
void disturb(KovoProcessor& processor, const std::vector<kovo::VoiceHandle>& loops, std::atomic<bool>& stop,
             std::atomic<int>& rounds)
{
    for (int n = 0; !stop.load(); ++n)
    {
        const auto loop = loops[static_cast<std::size_t>(n) % loops.size()];
        if (auto state = processor.getPublishedLoopControlState(loop))
        {
            state->volumeDb = -0.001 * (n % 1000);
            processor.setLoopControlState(loop, *state);
        }
        auto global = processor.getPublishedGlobalControlState();
        global.reverbShimmerPercent = n % 100;
        processor.setGlobalControlState(global);
        processor.setActiveLoop(loops[static_cast<std::size_t>(n / 7) % loops.size()]);
        processor.setParameterFromUi(kPanParameterIndex, static_cast<float>((n % 200) / 100.0 - 1.0));
        processor.queueGridInput(n % 16, n % 8, n % 2 == 0);
        if (const auto snapshot = processor.loadPublishedControlState())
            (void)snapshot->global.wetDb;
        (void)processor.getLoopSettings(loop);
        (void)processor.isRecordChainEnabled();
        rounds.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

TEST(AudioThreadAllocationTest, CountersSeeAllocationsAndLocks)
{
    if (!audio_thread_counters::kCounting)
        GTEST_SKIP() << kNoCounters;
    std::mutex mutex;
    volatile std::size_t size = 3;
    audio_thread_counters::start();
    {
        std::vector<int> values(size, 1);
        std::lock_guard<std::mutex> lock(mutex);
        values[0] += 1;
    }
    const auto counts = audio_thread_counters::stop();
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.frees, 1u);
    EXPECT_EQ(counts.mutexLocks, 1u);
}

// After a warm-up, a steady stream of blocks with oscillators on every loop, MIDI notes in every block and changes
// queued from another thread makes no allocator call and takes no mutex on the audio thread: snapshots are published
// from storage made beforehand and nothing that other threads queued is freed there.
TEST(AudioThreadAllocationTest, SteadyBlocksNeitherAllocateNorLock)
{
    if (!audio_thread_counters::kCounting)
        GTEST_SKIP() << kNoCounters;
    auto processor = makeBusyProcessor();
    const auto loops = processor->getLoopHandles();
    ASSERT_EQ(loops.size(), static_cast<std::size_t>(kLoops));

    // Each block carries a note on and a note off; the buffers are filled before anything is counted.
    std::vector<juce::MidiBuffer> midi(12);
    for (std::size_t i = 0; i < midi.size(); ++i)
    {
        const int note = 48 + static_cast<int>(i);
        midi[i].addEvent(juce::MidiMessage::noteOn(1 + static_cast<int>(i % 16), note, 0.8f), 5);
        midi[i].addEvent(juce::MidiMessage::noteOff(1 + static_cast<int>((i + 5) % 16), note - 3), 40);
    }
    juce::AudioBuffer<float> buffer(2, kBlock);
    const auto runBlock = [&](int block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(ch, i, 0.1f * std::sin(0.01f * static_cast<float>(block * kBlock + i)));
        processor->processBlock(buffer, midi[static_cast<std::size_t>(block) % midi.size()]);
        fakeNow.store(fakeNow.load() + kBlock / kRate);
    };

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread other([&] { disturb(*processor, loops, stop, rounds); });

    int block = 0;
    for (; block < 400; ++block)
        runBlock(block);
    const auto publishedBefore = processor->loadPublishedControlState();
    const int roundsBefore = rounds.load();

    audio_thread_counters::start();
    double peak = 0.0;
    for (int measured = 0; measured < 3000; ++measured, ++block)
    {
        runBlock(block);
        peak = std::max(peak, static_cast<double>(buffer.getMagnitude(0, kBlock)));
    }
    const auto counts = audio_thread_counters::stop();
    stop = true;
    other.join();

    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    // The blocks did their work: loops sounded, changes came in and snapshots went out.
    EXPECT_GT(peak, 0.01);
    EXPECT_GT(rounds.load() - roundsBefore, 50);
    EXPECT_NE(processor->loadPublishedControlState(), publishedBefore);
}

// The blocks of an instance with nothing to do rest, and the rest makes no allocator call and takes no mutex either,
// its wake by a note and the way back to rest included.
TEST(AudioThreadAllocationTest, RestingBlocksNeitherAllocateNorLock)
{
    if (!audio_thread_counters::kCounting)
        GTEST_SKIP() << kNoCounters;
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : processor->getLoopHandles())
        processor->deleteLoop(handle);
    ASSERT_TRUE(processor->createLoop(kLoopFrames).has_value());
    processor->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer none, noteOn, noteOff;
    noteOn.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 10);
    noteOff.addEvent(juce::MidiMessage::noteOff(1, 60), 20);
    for (int block = 0; block < 2000 && processor->getRestedBlockCountForTesting() == 0; ++block)
    {
        buffer.clear();
        processor->processBlock(buffer, none);
    }
    ASSERT_GT(processor->getRestedBlockCountForTesting(), 0u) << "the instance never rested";

    const auto restedBefore = processor->getRestedBlockCountForTesting();
    audio_thread_counters::start();
    for (int block = 0; block < 3000; ++block)
    {
        buffer.clear();
        processor->processBlock(buffer, block == 500 ? noteOn : block == 510 ? noteOff : none);
    }
    const auto counts = audio_thread_counters::stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_GT(processor->getRestedBlockCountForTesting() - restedBefore, 1000u);
}
} // namespace
