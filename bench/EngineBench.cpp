#include "LoopRegionStore.h"
#include "LooperEngine.h"
#include "ReverbBus.h"
#include "SimdLevel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxVoices = 16;
constexpr std::uint32_t kLoopFrames = 4 * 48000;

// The worst case of a queued window change on the audio thread: a one-frame window grown to the whole
// buffer (argument: seconds of loop at 48 kHz) in one block, zeroing every frame outside the old window.
void BM_WindowGrownToWholeBuffer(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0) * static_cast<std::int64_t>(kRate));
    std::vector<double> left(frames, 0.5), right(frames, 0.5);
    kovo::LoopRegionStore store(1, nullptr);
    store.attachBuffer(0, left.data(), right.data(), frames);
    for (auto _ : state)
    {
        state.PauseTiming();
        store.setLoopFrames(0, 0, 1);
        store.setRecordedRange(0, 0, 1);
        state.ResumeTiming();
        store.applyLoopWindow(0, 0, frames);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(frames) * sizeof(double));
}
BENCHMARK(BM_WindowGrownToWholeBuffer)->Arg(10)->Arg(60)->ArgName("seconds")->Unit(benchmark::kMillisecond);

// Cost of the reverb bus for one block of 16 sending loops (block size 256): asleep (every loop stopped),
// awake with the reverb only, awake with the shimmer beside it, and awake with the shimmer while the loops play
// silence (the reverb and the shimmer rest once the tail has died away).
void BM_ReverbBus(benchmark::State& state)
{
    constexpr std::uint32_t blockSize = 256;
    const auto mode = state.range(0);
    auto bus = std::make_unique<kovo::ReverbBus>();
    bus->prepare(kRate, blockSize, kMaxVoices);
    bus->reset();
    bus->setParameterSlewSeconds(kovo::ReverbParameter::Shimmer, 0.0);
    bus->setParameter(kovo::ReverbParameter::Shimmer, mode >= 2 ? 100.0 : 0.0);
    for (std::uint32_t v = 0; v < kMaxVoices; ++v)
        bus->setVoiceSend(v, 0.5);
    std::vector<double> send(blockSize), outLeft(blockSize), outRight(blockSize);
    for (std::uint32_t i = 0; i < blockSize; ++i)
        send[i] = mode == 3 ? 0.0 : std::sin(0.03 * i);
    const bool playing = mode != 0;

    for (auto _ : state)
    {
        bus->beginBlock(blockSize);
        for (std::uint32_t v = 0; v < kMaxVoices; ++v)
            bus->addVoiceSend(v, send.data(), send.data(), blockSize, playing);
        bus->process(outLeft.data(), outRight.data(), blockSize);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(mode == 0 ? "asleep" : mode == 1 ? "awake" : mode == 2 ? "awake+shimmer" : "awake+shimmer, silence");
    state.counters["realtime_ratio"] =
        benchmark::Counter(blockSize / kRate * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReverbBus)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("mode");

constexpr double kPlayRate = 0.8726; // non-integer, so every head read interpolates

// What each loop of a benchmarked engine does besides playing.
enum class LoopWork
{
    Play,
    PlayAndRecord,
    PlayWithNotes,
    // Playing and recording with the post filters, bass boost, tape bias and a reverb send on.
    FullChain,
};

constexpr std::uint8_t kFirstBenchNote = 48;
constexpr std::uint8_t kBenchNotes = 16;
// The cases judged by their slowest repetition run each repetition this long: over a shorter one, a single pause of
// the machine's scheduler (other work on the core, the host of a virtual machine) weighs on the whole figure.
constexpr double kJudgedRepetitionSeconds = 2.0;

// Runs engine blocks of blockSize frames with the given number of loops and reports the realtime ratio.
void runEngineBlocks(benchmark::State& state, LoopWork work, std::uint32_t blockSize, std::uint32_t loops)
{

    auto engine = std::make_unique<kovo::LooperEngine>();
    engine->prepare({kRate, kMaxVoices, blockSize});
    engine->setDryDb(0.0);

    std::vector<std::vector<double>> memory(2 * loops, std::vector<double>(kLoopFrames, 0.0));
    for (auto& channel : memory)
        for (std::uint32_t i = 0; i < kLoopFrames; ++i)
            channel[i] = 0.5 * std::sin(0.0137 * i);
    if (work == LoopWork::FullChain)
    {
        engine->setReverbShimmerSlew(0.0);
        engine->setReverbShimmerPercent(50.0);
    }
    for (std::uint32_t i = 0; i < loops; ++i)
    {
        const auto voice =
            engine->allocateVoice(memory[2 * i].data(), memory[2 * i + 1].data(), kLoopFrames, 0, kLoopFrames, 0.01);
        auto* tape = engine->voiceForTesting(voice.handle);
        tape->setRate(kPlayRate);
        tape->setPlaybackEnabled(true);
        if (work == LoopWork::PlayAndRecord || work == LoopWork::FullChain)
        {
            tape->setBufferKeepGain(0.7);
            tape->setBufferKeepFilterCutoffHz(4000.0);
            tape->setRecordEnabled(true);
        }
        if (work == LoopWork::FullChain)
        {
            engine->setPostHighpassHz(voice.handle, 80.0);
            engine->setPostLowpassHz(voice.handle, 9000.0);
            engine->setTapeBassBoostDb(voice.handle, 6.0);
            engine->setTapeBias(voice.handle, 0.3);
            engine->setReverbSend(voice.handle, 0.3);
        }
        if (work == LoopWork::PlayWithNotes)
            for (std::uint8_t note = kFirstBenchNote; note < kFirstBenchNote + kBenchNotes; ++note)
                tape->noteOn(note);
    }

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

// The same with the block size and the number of loops from the first and second arguments.
void runEngineBlocks(benchmark::State& state, LoopWork work)
{
    runEngineBlocks(state, work, static_cast<std::uint32_t>(state.range(0)),
                    static_cast<std::uint32_t>(state.range(1)));
}

// Cost of one engine block, by block size (first argument) and number of playing loops (second argument).
void BM_EngineProcess(benchmark::State& state)
{
    runEngineBlocks(state, LoopWork::Play);
}
BENCHMARK(BM_EngineProcess)->ArgsProduct({{32, 256, 1024}, {0, 1, 4, 16}})->ArgNames({"block", "loops"});

// The same with every loop overdubbing (keep 0.7 through the keep filter) while it plays.
void BM_EngineRecording(benchmark::State& state)
{
    runEngineBlocks(state, LoopWork::PlayAndRecord);
}
BENCHMARK(BM_EngineRecording)->ArgsProduct({{256, 1024}, {16}})->ArgNames({"block", "loops"});

// The same with sixteen note heads sounding on every loop.
void BM_EngineNoteHeads(benchmark::State& state)
{
    runEngineBlocks(state, LoopWork::PlayWithNotes);
}
BENCHMARK(BM_EngineNoteHeads)
    ->ArgsProduct({{64, 256}, {16}})
    ->ArgNames({"block", "loops"})
    ->MinTime(kJudgedRepetitionSeconds);
} // namespace

// Every loop playing and recording through the whole output chain into the reverb with its shimmer,
// by block size and loop count.
void BM_EngineFullChain(benchmark::State& state)
{
    runEngineBlocks(state, LoopWork::FullChain);
}
BENCHMARK(BM_EngineFullChain)
    ->ArgsProduct({{32, 64, 256, 1024}, {1, 4, 16}})
    ->ArgNames({"block", "loops"})
    ->MinTime(kJudgedRepetitionSeconds);

// The full chain and the note heads at block 64 with 16 loops in each build of the hot loops (0 the baseline, 1 AVX2,
// 2 AVX-512), as far as this processor has them: every build gives the same bits, at its own speed.
void BM_EngineByBuild(benchmark::State& state)
{
    const auto level = static_cast<kovo::SimdLevel>(state.range(0));
    if (level > kovo::supportedSimdLevel())
    {
        state.SkipWithError("this processor does not have this build");
        return;
    }
    kovo::setSimdLevelForTesting(level);
    runEngineBlocks(state, state.range(1) == 0 ? LoopWork::FullChain : LoopWork::PlayWithNotes, 64, 16);
    kovo::setSimdLevelForTesting(kovo::supportedSimdLevel());
    state.SetLabel(state.range(1) == 0 ? "full chain" : "note heads");
}
BENCHMARK(BM_EngineByBuild)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"build", "notes"})
    ->MinTime(kJudgedRepetitionSeconds);

BENCHMARK_MAIN();
