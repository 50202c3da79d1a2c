#include "KovoProcessor.h"
#include "PlayingLoops.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr std::uint32_t kLoopFrames = 4 * 48000;
constexpr double kRate = 48000.0;

// A processor with the given number of playing four-second loops, each holding a tone; with oscillators on, every
// loop's pan, rate, reverb send and window start swing and the wet level follows a global oscillator.
std::unique_ptr<KovoProcessor> makePlayingProcessor(int loops, bool oscillators, int block)
{
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : replaceWithPlayingToneLoops(*processor, loops, kLoopFrames))
    {
        LoopControlState state;
        {
            // The loop's values are read where the live tables may be read: the published ones lag until the
            // next publication.
            ProcessingSuspension suspension(*processor);
            state = makeDefaultLoopSettings(processor->buildLoopControlState(handle).value());
        }
        state.loopLengthSeconds = 2.0;
        if (oscillators)
        {
            state.lfos[0] = LfoState{true, true, -1.0, 1.0, 3.0, 0.0};
            state.lfos[6] = LfoState{true, true, 0.5, 1.5, 7.0, 0.0};
            state.lfos[8] = LfoState{true, true, 0.0, 0.4, 5.0, 0.0};
            state.lfos[5] = LfoState{true, true, 0.0, 1.0, 11.0, 0.0};
        }
        processor->setLoopControlState(handle, state);
    }
    if (oscillators)
    {
        GlobalControlState global;
        global.lfos[54] = LfoState{true, true, -20.0, -6.0, 4.0, 0.0};
        processor->setGlobalControlState(global);
    }
    processor->prepareToPlay(kRate, block);
    return processor;
}

void fillInput(juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, 0.1f * std::sin(0.01f * static_cast<float>(i)));
}

double threadCpuSeconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// What one reading of the thread's clock adds to a span timed between two readings (the least of many).
double threadClockReadingSeconds()
{
    double least = 1.0;
    for (int i = 0; i < 1000; ++i)
    {
        const double a = threadCpuSeconds();
        least = std::min(least, threadCpuSeconds() - a);
    }
    return least;
}

// Larger than the per-core caches, so that walking it leaves none of the callback's data there.
constexpr std::size_t kEvictionBytes = 8u << 20;

void evictCaches(std::vector<std::uint8_t>& eviction)
{
    for (std::size_t i = 0; i < eviction.size(); i += 64)
        eviction[i] = static_cast<std::uint8_t>(eviction[i] + 1);
    benchmark::ClobberMemory();
}

// core_percent: the share of one core the callback takes while it runs in real time (its thread CPU time per second
// of audio, cpuSeconds being the time the benchmark loop took).
void reportCostPerAudioSecond(benchmark::State& state, int block, double cpuSeconds)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * block / kRate;
    state.counters["realtime_x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core_percent"] = audioSeconds > 0.0 ? 100.0 * cpuSeconds / audioSeconds : 0.0;
}

// One host block through the whole callback: control steps, rendering and the output copy.
void BM_ProcessBlock(benchmark::State& state)
{
    const auto loops = static_cast<int>(state.range(0));
    const auto block = static_cast<int>(state.range(1));
    const bool oscillators = state.range(2) != 0;
    auto processor = makePlayingProcessor(loops, oscillators, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const double start = threadCpuSeconds();
    for (auto _ : state)
    {
        fillInput(buffer);
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    const double cpuSeconds = threadCpuSeconds() - start;
    state.SetItemsProcessed(state.iterations() * block);
    reportCostPerAudioSecond(state, block, cpuSeconds);
}
BENCHMARK(BM_ProcessBlock)
    ->ArgsProduct({{1, 4, 16}, {64, 256, 1024}, {0, 1}})
    ->ArgNames({"loops", "block", "lfo"})
    ->Unit(benchmark::kMicrosecond);

// An instance that does nothing: one stopped empty loop, silent input, no editor. With cold on, each block starts
// from caches other work has just filled, as in a host whose audio thread sleeps between blocks while other clients
// run: only the callback's own time is counted, not the walk that evicts its data.
void BM_ProcessBlockIdle(benchmark::State& state)
{
    const auto block = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : processor->getLoopHandles())
        processor->deleteLoop(handle);
    if (!processor->createLoop(kLoopFrames))
    {
        state.SkipWithError("no loop");
        return;
    }
    processor->prepareToPlay(kRate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::vector<std::uint8_t> eviction(cold ? kEvictionBytes : 0);
    // Cold blocks are timed one by one, less what reading the clock itself takes.
    const double clockReading = cold ? threadClockReadingSeconds() : 0.0;
    double cpuSeconds = 0.0;
    const double start = threadCpuSeconds();
    for (auto _ : state)
    {
        if (cold)
        {
            evictCaches(eviction);
            const double before = threadCpuSeconds();
            buffer.clear();
            processor->processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            cpuSeconds += std::max(0.0, threadCpuSeconds() - before - clockReading);
            continue;
        }
        buffer.clear();
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (!cold)
        cpuSeconds = threadCpuSeconds() - start;
    state.SetItemsProcessed(state.iterations() * block);
    reportCostPerAudioSecond(state, block, cpuSeconds);
}
BENCHMARK(BM_ProcessBlockIdle)
    ->ArgsProduct({{64, 256, 1024}, {0, 1}})
    ->ArgNames({"block", "cold"})
    ->Unit(benchmark::kMicrosecond);

// The callback's own cost on top of the engine: each iteration times one host block through processBlock (loops
// with oscillators on every loop) and one block of the same engine rendered directly, with the same loops.
// processor_over_engine is the ratio of the two totals; 1.15 means the callback costs 15 % more than the engine.
// overhead_us is the callback's own cost per block in microseconds (the difference of the two), which stays the same
// when only the engine gets faster.
void BM_ProcessBlockOverEngine(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto loops = static_cast<int>(state.range(0));
    const auto block = static_cast<int>(state.range(1));
    auto processor = makePlayingProcessor(loops, true, block);
    auto& engine = processor->getEngine();
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const auto frames = static_cast<std::size_t>(block);
    std::vector<double> inLeft(frames), inRight(frames), outLeft(frames), outRight(frames);
    for (std::size_t i = 0; i < frames; ++i)
        inLeft[i] = inRight[i] = 0.1 * std::sin(0.01 * static_cast<double>(i));
    const kovo::ProcessBlock engineBlock{inLeft.data(), inRight.data(), outLeft.data(), outRight.data(),
                                         static_cast<std::uint32_t>(block)};

    double processorSeconds = 0.0;
    double engineSeconds = 0.0;
    for (auto _ : state)
    {
        fillInput(buffer);
        const auto t0 = Clock::now();
        processor->processBlock(buffer, midi);
        const auto t1 = Clock::now();
        {
            const LiveStateScope liveState(processor.get(), LiveStateScope::Holder::audioCallback);
            engine.process(engineBlock);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::DoNotOptimize(outLeft.data());
        const double processorPart = std::chrono::duration<double>(t1 - t0).count();
        processorSeconds += processorPart;
        engineSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(processorPart);
    }
    state.counters["processor_over_engine"] = engineSeconds > 0.0 ? processorSeconds / engineSeconds : 0.0;
    state.counters["overhead_us"] =
        state.iterations() > 0 ? (processorSeconds - engineSeconds) * 1e6 / static_cast<double>(state.iterations())
                               : 0.0;
    state.counters["engine_realtime_x"] =
        engineSeconds > 0.0 ? static_cast<double>(state.iterations()) * block / kRate / engineSeconds : 0.0;
}
BENCHMARK(BM_ProcessBlockOverEngine)
    ->ArgsProduct({{16}, {64, 256}})
    ->ArgNames({"loops", "block"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
