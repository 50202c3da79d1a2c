#include "LooperEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxVoices = 16;
constexpr std::uint32_t kLoopFrames = 4 * 48000;

// Cost of one engine block, by block size (first argument) and number of loops (second argument).
void BM_EngineProcess(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint32_t>(state.range(0));
    const auto loops = static_cast<std::uint32_t>(state.range(1));

    auto engine = std::make_unique<kovo::LooperEngine>();
    engine->prepare({kRate, kMaxVoices, blockSize});
    engine->setDryDb(0.0);

    std::vector<std::vector<double>> memory(2 * loops, std::vector<double>(kLoopFrames, 0.0));
    for (std::uint32_t i = 0; i < loops; ++i)
        engine->allocateVoice(memory[2 * i].data(), memory[2 * i + 1].data(), kLoopFrames, 0, kLoopFrames, 0.01);

    std::vector<double> inLeft(blockSize), inRight(blockSize), outLeft(blockSize), outRight(blockSize);
    for (std::uint32_t i = 0; i < blockSize; ++i)
        inLeft[i] = inRight[i] = std::sin(0.01 * i);

    for (auto _ : state)
    {
        engine->process({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockSize});
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["realtime_ratio"] = benchmark::Counter(
        static_cast<double>(blockSize) / kRate * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineProcess)->ArgsProduct({{32, 256, 1024}, {0, 1, 4, 16}})->ArgNames({"block", "loops"});
} // namespace

BENCHMARK_MAIN();
