#include "KovoProcessor.h"
#include "PlayingLoops.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr std::uint32_t kLoopFrames = 4 * 48000;

// A processor with the given number of playing four-second loops, each holding a tone; with oscillators on, every
// loop's pan, rate, reverb send and window start swing and the wet level follows a global oscillator.
std::unique_ptr<KovoProcessor> makePlayingProcessor(int loops, bool oscillators, int block)
{
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : replaceWithPlayingToneLoops(*processor, loops, kLoopFrames))
    {
        LoopControlState state = makeDefaultLoopSettings(*processor->buildLoopControlState(handle));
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
    processor->prepareToPlay(48000.0, block);
    return processor;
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
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample(ch, i, 0.1f * std::sin(0.01f * static_cast<float>(i)));
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessBlock)
    ->ArgsProduct({{1, 4, 16}, {64, 256, 1024}, {0, 1}})
    ->ArgNames({"loops", "block", "lfo"})
    ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
