#include "KovoEditor.h"
#include "ProcessingSuspension.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr std::uint32_t kLoopFrames = 4 * 48000;

// The framework's message system (components need it; nothing is shown) and a settings folder of the bench's own.
struct EditorBenchEnvironment
{
    EditorBenchEnvironment()
    {
        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~EditorBenchEnvironment() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("kovo-editor-bench-" + juce::Uuid().toDashedString());
    juce::ScopedJuceInitialiser_GUI gui;
};

// A processor with the given number of playing four-second loops spread over the pan and volume range, a block
// run so their state is published.
std::unique_ptr<KovoProcessor> makeProcessorWithLoops(int loops)
{
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : processor->getLoopHandles())
        processor->deleteLoop(handle);
    std::vector<double> tone(kLoopFrames);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3 * std::sin(0.0575 * static_cast<double>(i)) * std::sin(0.00005 * static_cast<double>(i));
    for (int i = 0; i < loops; ++i)
    {
        const auto handle = processor->createLoop(kLoopFrames);
        {
            ProcessingSuspension suspension(*processor);
            processor->getEngine().loadLoopAudio(*handle, {tone.data(), tone.data(), kLoopFrames, 0.0});
            processor->getEngine().transport(*handle, kovo::TransportCommand::Play);
        }
        LoopControlState state = makeDefaultLoopSettings(*processor->buildLoopControlState(*handle));
        state.loopLengthSeconds = 0.5 + 0.25 * i;
        state.pan = -0.9 + 1.8 * i / std::max(loops - 1, 1);
        state.volumeDb = -2.0 * (i % 6);
        processor->setLoopControlState(*handle, state);
    }
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
        processor->processBlock(buffer, midi);
    return processor;
}

// One 60 Hz frame of the window: the editor's tick, the loop area's tick and a repaint of the whole window (with
// every loop view) into an image, while the processor's blocks move the loops on between frames.
void BM_EditorFrame(benchmark::State& state)
{
    const auto loops = static_cast<int>(state.range(0));
    auto processor = makeProcessorWithLoops(loops);
    KovoEditor editor(*processor);
    editor.getLoopManager().setSelection(processor->getLoopHandles().front());
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        state.PauseTiming();
        processor->processBlock(buffer, midi);
        state.ResumeTiming();
        editor.timerCallback();
        editor.getLoopManager().reconcileLoops();
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
    // The share of a 60 Hz frame (16.7 ms) that one frame of the window takes.
    state.counters["frame_share_of_60Hz"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_EditorFrame)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    EditorBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
