#include "KovoProcessor.h"
#include "PlayingLoops.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr std::uint32_t kLoopFrames = 4 * 48000;
constexpr int kBlock = 256;

// A processor with playing four-second loops holding a tone, which sees a connected 16 x 8 grid.
std::unique_ptr<KovoProcessor> makeGridProcessor(int loops)
{
    auto processor = std::make_unique<KovoProcessor>();
    replaceWithPlayingToneLoops(*processor, loops, kLoopFrames);
    kovo::MonomeRuntimeState grid;
    grid.ownsRuntime = true;
    grid.connected = true;
    grid.cols = 16;
    grid.rows = 8;
    processor->getGridController().useDeviceStateForTesting(grid);
    processor->prepareToPlay(kRate, kBlock);
    return processor;
}

// keys / 2 presses and their releases spread over both tiles: mode changes, notes, slices, levels and rates.
void queueKeys(KovoProcessor& processor, int keys, int round)
{
    for (int i = 0; i < keys / 2; ++i)
    {
        const int tileX = (i % 2) * 8;
        const bool modeKey = i % 16 == 0;
        const int x = modeKey ? tileX : tileX + 1 + (i + round) % 7;
        // Rows 0 to 3: a short press of the top-left key is iso, then slice, pan_volume and rate.
        const int y = modeKey ? (round + i / 16) % 4 : (i * 3 + round) % 8;
        processor.queueGridInput(x, y, true);
        processor.queueGridInput(x, y, false);
    }
}

double runBlock(KovoProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample(ch, i, 0.1f * std::sin(0.01f * static_cast<float>(i)));
    const auto start = std::chrono::steady_clock::now();
    processor.processBlock(buffer, midi);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
    return std::chrono::duration<double>(end - start).count();
}

void reportBlocks(benchmark::State& state)
{
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// One 256-frame block through the whole callback with the given number of grid key events queued before it (the
// grid worker's queueing is not timed). Compare keys=64 with keys=0 for the grid's cost.
void BM_ProcessBlockWithGridKeys(benchmark::State& state)
{
    const auto keys = static_cast<int>(state.range(0));
    auto processor = makeGridProcessor(static_cast<int>(state.range(1)));
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    int round = 0;
    for (auto _ : state)
    {
        queueKeys(*processor, keys, round++);
        state.SetIterationTime(runBlock(*processor, buffer, midi));
    }
    state.counters["keys_per_block"] = keys;
    reportBlocks(state);
}
BENCHMARK(BM_ProcessBlockWithGridKeys)
    ->ArgsProduct({{0, 64}, {2, 16}})
    ->ArgNames({"keys", "loops"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The grid's own share of such a block: only the dispatch of the queued keys (handlers and the engine calls they
// make), without rendering the notes and sweeps they start.
void BM_GridDispatch(benchmark::State& state)
{
    const auto keys = static_cast<int>(state.range(0));
    auto processor = makeGridProcessor(2);
    auto& controller = processor->getGridController();
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    int round = 0;
    for (auto _ : state)
    {
        queueKeys(*processor, keys, round++);
        const auto start = std::chrono::steady_clock::now();
        controller.dispatchEvents();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The block that would follow, untimed: it applies the range commands and lets the engine move on.
        processor->processBlock(buffer, midi);
    }
    state.counters["per_key_ns"] = benchmark::Counter(static_cast<double>(state.iterations()) * std::max(keys, 1),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GridDispatch)->Arg(64)->ArgName("keys")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The clock of the grid and the control steps, moved by the benchmark so a hold turns long at once.
std::atomic<double> benchNow{1000.0};
double benchClock()
{
    return benchNow.load();
}

// The block in which a number key of loop assignment mode is dispatched: with create=1 it names a missing loop, with
// create=0 an existing one. The two should cost the same: the audio callback only queues the creation, and the
// message thread makes the loop afterwards (untimed; its cost is message_thread_ms, of which only the entry into the
// loop list holds audio up). after_creation_us is the block that follows, which meets caches the 80 s buffer's zero
// fill has cooled.
void BM_ProcessBlockWithGridLoopNumberKey(benchmark::State& state)
{
    const bool create = state.range(0) != 0;
    auto processor = makeGridProcessor(2);
    processor->setControlClockForTesting(&benchClock);
    auto& controller = processor->getGridController();
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    processor->queueGridInput(8, 0, true);
    runBlock(*processor, buffer, midi);
    benchNow.store(benchNow.load() + 0.5);
    runBlock(*processor, buffer, midi);
    const int key = create ? 4 : 0;
    double creationSeconds = 0.0, afterSeconds = 0.0;
    for (auto _ : state)
    {
        processor->queueGridInput(key, 7, true);
        processor->queueGridInput(key, 7, false);
        state.SetIterationTime(runBlock(*processor, buffer, midi));

        const auto start = std::chrono::steady_clock::now();
        controller.runLoopRequests();
        creationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        afterSeconds += runBlock(*processor, buffer, midi);
        if (const auto made = processor->findLoopByNumber(5))
            processor->deleteLoop(*made);
        runBlock(*processor, buffer, midi);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["message_thread_ms"] = creationSeconds * 1000.0 / iterations;
    state.counters["after_creation_us"] = afterSeconds * 1e6 / iterations;
    processor->setControlClockForTesting(nullptr);
    reportBlocks(state);
}
BENCHMARK(BM_ProcessBlockWithGridLoopNumberKey)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("create")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
