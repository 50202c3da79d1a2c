#include "EditorLoops.h"
#include "KovoEditor.h"
#include "PathCoverage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// The framework's message system (components need it; nothing is shown) and a settings folder of the bench's own.
struct EditorBenchEnvironment
{
    EditorBenchEnvironment()
    {
        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        // Drawn into images: no display is used, whatever X server may be running.
        ::setenv("DISPLAY", "unix:65000", 1);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    ~EditorBenchEnvironment() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("kovo-editor-bench-" + juce::Uuid().toDashedString());
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Adds up the measured part of each iteration, to report it as a percentage of a 60 Hz frame (16.7 ms).
class FrameShare
{
public:
    void begin() { started = std::chrono::steady_clock::now(); }
    void end() { total += std::chrono::steady_clock::now() - started; }
    void report(benchmark::State& state) const
    {
        const double perIteration =
            total.count() / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["percent_of_60Hz_frame"] = perIteration * 60.0 * 100.0;
    }

    // Paints a component into an image as the measured part of an iteration.
    void paint(juce::Component& component, juce::Image& image, bool withChildren)
    {
        begin();
        juce::Graphics g(image);
        component.paintEntireComponent(g, withChildren);
        benchmark::ClobberMemory();
        end();
    }

private:
    std::chrono::steady_clock::time_point started;
    std::chrono::duration<double> total{0.0};
};

// One 60 Hz frame of the window: the editor's tick, the loop area's frame (two animation steps of every loop view) and
// a repaint of the whole window (with every loop view and the footer's waveform and texts) into an image, while the
// processor's blocks move the loops on between frames. With the second argument 1, the footer's parameter (the
// selected loop's volume) runs its LFO, so the footer's value line changes every frame.
void BM_EditorFrame(benchmark::State& state)
{
    const auto loops = static_cast<int>(state.range(0));
    auto processor = makeProcessorWithSpreadLoops(loops, true);
    KovoEditor editor(*processor);
    editor.getLoopManager().setSelection(processor->getLoopHandles().front());
    if (state.range(1) != 0)
        editor.toggleLfoOnSelectedParameter();
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    FrameShare share;
    for (auto _ : state)
    {
        state.PauseTiming();
        processor->processBlock(buffer, midi);
        state.ResumeTiming();
        share.begin();
        editor.timerCallback();
        share.end();
        share.paint(editor, image, true);
    }
    share.report(state);
}
// One loop view's paint at its largest (512 x 512), selected, in each theme (0 dark, 1 light, 2 smile), with its
// marker moving and its trail full.
void BM_LoopViewPaint(benchmark::State& state)
{
    auto processor = makeProcessorWithSpreadLoops(1, true);
    const auto handle = processor->getLoopHandles().front();
    juce::Component parent;
    parent.setBounds(0, 0, 512, 512);
    Loop view(processor->getEngine(), handle);
    parent.addAndMakeVisible(view);
    view.setBounds(0, 0, 512, 512);
    view.setTheme(static_cast<UiTheme>(state.range(0)));
    view.setSelected(true);
    LoopViewState loopState;
    loopState.isPlaying = true;
    loopState.lengthSeconds = 8.0;
    juce::Image image(juce::Image::ARGB, 512, 512, true);
    int frame = 0;
    FrameShare share;
    for (int i = 0; i < 240; ++i)
    {
        loopState.phase = std::fmod(++frame / 120.0, 1.0);
        view.setState(loopState);
        view.advanceAnimation();
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        loopState.phase = std::fmod(++frame / 120.0, 1.0);
        view.setState(loopState);
        view.advanceAnimation();
        state.ResumeTiming();
        share.paint(view, image, false);
    }
    share.report(state);
}

// A stopped loop view's ring drawn again each time its wobble moved it, at 512 x 512 and 256 x 256 in the smile theme
// (its ring and blob filled): only the paint that redraws the kept ring is measured, not the frames in between.
void BM_CreptRingRedraw(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    auto processor = makeProcessorWithSpreadLoops(1, false);
    juce::Component parent;
    parent.setBounds(0, 0, side, side);
    Loop view(processor->getEngine(), processor->getLoopHandles().front());
    parent.addAndMakeVisible(view);
    view.setBounds(0, 0, side, side);
    view.setTheme(kSmileTheme);
    LoopViewState loopState;
    loopState.lengthSeconds = 8.0;
    view.setState(loopState);
    juce::Image image(juce::Image::ARGB, side, side, true);
    FrameShare share;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto before = view.getDrawnRing();
        while (view.getDrawnRing() == before)
        {
            view.advanceAnimation();
            view.advanceAnimation();
            view.repaintMovedArea();
        }
        state.ResumeTiming();
        share.paint(view, image, false);
    }
    share.report(state);
}

// Adds up an edge table's coverage, so that a fill's cost is the table's alone.
struct CoverageSum
{
    void setEdgeTableYPos(int) noexcept {}
    void handleEdgeTablePixel(int, int level) noexcept { total += level; }
    void handleEdgeTablePixelFull(int) noexcept { total += 255; }
    void handleEdgeTableLine(int, int width, int level) noexcept { total += width * level; }
    std::int64_t total = 0;
};

// The coverage of a wobbling ring's mitred stroke and of its inside, as the loop view fills them into its kept image
// (180 px across, the square in the middle kept): with the argument 0 through the framework's edge table, the parts
// outside the clip excluded; with 1 through PathCoverage.
void BM_RingCoverage(benchmark::State& state)
{
    const juce::Point<float> centre(100.0f, 100.0f);
    juce::Path ring;
    for (int i = 0; i <= 120; ++i)
    {
        const float angle = static_cast<float>(i) / 120.0f * juce::MathConstants<float>::twoPi;
        const float radius = 88.0f + 2.5f * std::sin(3.0f * angle + 0.4f) + 1.5f * std::sin(7.0f * angle);
        const juce::Point<float> p(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
        if (i == 0)
            ring.startNewSubPath(p);
        else
            ring.lineTo(p);
    }
    ring.closeSubPath();
    juce::Path stroke;
    juce::PathStrokeType(3.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath(stroke, ring);
    const juce::Rectangle<int> area(200, 200);
    juce::RectangleList<int> clip(area);
    clip.subtract(juce::Rectangle<int>(120, 120).withCentre({100, 100}));
    juce::RectangleList<int> outside(area);
    outside.subtract(clip);
    PathCoverage coverage;
    CoverageSum sum;
    for (auto _ : state)
        for (const auto* path : {&stroke, &ring})
        {
            if (state.range(0) == 0)
            {
                juce::EdgeTable table(area, *path, {});
                for (const auto& r : outside)
                    table.excludeRectangle(r);
                table.iterate(sum);
            }
            else
            {
                coverage.build(area, *path, {});
                coverage.iterate(clip, sum);
            }
        }
    benchmark::DoNotOptimize(sum.total);
}
} // namespace

BENCHMARK(BM_EditorFrame)->Args({1, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopViewPaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreptRingRedraw)->Arg(512)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingCoverage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    EditorBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
