#include "EditorTestSupport.h"
#include "loops/Loop.h"
#include "loops/RepaintGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace kovo::test;

namespace
{
// Pixels equal but for the rounding of an edge's coverage, which differs by a step or two where a clip rectangle
// cuts a shape; compared premultiplied, as the screen holds them.
bool closePixels(juce::Colour a, juce::Colour b)
{
    const auto p = a.getPixelARGB(), q = b.getPixelARGB();
    return std::abs(p.getAlpha() - q.getAlpha()) <= 3 && std::abs(p.getRed() - q.getRed()) <= 3 &&
           std::abs(p.getGreen() - q.getGreen()) <= 3 && std::abs(p.getBlue() - q.getBlue()) <= 3;
}

LoopViewState playingState(double phase, double length)
{
    LoopViewState state;
    state.isPlaying = true;
    state.lengthSeconds = length;
    state.phase = phase;
    state.heads[0] = {LoopViewHead::kActiveHead, 2, phase, 1.0, 1.0, 0, false};
    state.headCount = 1;
    return state;
}

// Markers that run, turn, fade, appear and vanish, trails that grow and die, recording and armed markers.
struct FramesCase
{
    const char* name;
    // The state of view i at frame f.
    std::function<LoopViewState(std::size_t i, int f)> state;
};

double phaseOf(std::size_t i, int f)
{
    return std::fmod(0.13 * i + f / (40.0 + 15.0 * i), 1.0);
}

std::vector<FramesCase> framesCases()
{
    return {
        {"running", [](std::size_t i, int f) { return playingState(phaseOf(i, f), 0.5 + i); }},
        {"notes",
         [](std::size_t i, int f)
         {
             auto state = playingState(phaseOf(i, f), 1.0);
             // A note head sounds over part of the frames, then ends; another plays backwards while it fades out.
             if (f % 50 < 30)
                 state.heads[state.headCount++] = {
                     LoopViewHead::kNoteHead,           2,    std::fmod(phaseOf(i, f) + 0.4, 1.0), 1.0, 0.8,
                     static_cast<std::uint8_t>(60 + i), false};
             if (f % 40 < 25)
                 state.heads[state.headCount++] = {
                     LoopViewHead::kNoteHead, 3, std::fmod(1.7 - phaseOf(i, f), 1.0), -1.0, 0.5, 70, true};
             return state;
         }},
        {"fading",
         [](std::size_t i, int f)
         {
             auto state = playingState(phaseOf(i, f), 1.5);
             // The active head fades out while the inactive head takes over elsewhere, now and then.
             if (f % 30 < 12)
             {
                 state.heads[0].state = 3;
                 state.heads[state.headCount++] = {
                     LoopViewHead::kInactiveHead, 1, std::fmod(phaseOf(i, f) + 0.25, 1.0), 1.0, 0.5, 0, false};
             }
             return state;
         }},
        {"recording and armed",
         [](std::size_t i, int f)
         {
             auto state = playingState(phaseOf(i, f), 2.0);
             state.isRecording = (f / 20 + i) % 3 == 1;
             state.isArmed = (f / 20 + i) % 3 == 2;
             return state;
         }},
        {"still heads",
         [](std::size_t i, int f)
         {
             // Small rings barely wobble: heads that stay where they are, then vanish or change, are repainted by
             // their own squares.
             auto state = playingState(0.2 * i, 0.02);
             state.heads[0].state = f % 36 < 18 ? 2 : 3;
             if (f % 24 < 12)
                 state.heads[state.headCount++] = {LoopViewHead::kNoteHead, 2, 0.6, 1.0, 0.9, 64, false};
             if (f % 30 < 10)
                 state.heads[state.headCount++] = {LoopViewHead::kInactiveHead, 1, 0.35, 1.0, 0.5, 0, false};
             state.isRecording = f % 45 >= 30;
             return state;
         }},
        {"stopped",
         [](std::size_t i, int)
         {
             auto state = playingState(0.3 * i, 3.0);
             state.isPlaying = false;
             state.headCount = 0;
             return state;
         }},
    };
}

// Loop views on a parent area, painted the way a window shows them: a screen image that each frame repaints only
// inside the rectangles the views' frame asked for, every other pixel kept from the frames before.
class LoopAreaFramesTest : public ProcessorBlocksTest
{
protected:
    LoopAreaFramesTest()
    {
        area.setBounds(0, 0, 560, 360);
        for (int i = 0; i < 3; ++i)
        {
            const auto handle = makeLoopOfSeconds(*processor, static_cast<std::uint32_t>(i + 1), 2.0);
            auto view = std::make_unique<Loop>(processor->getEngine(), handle);
            area.addAndMakeVisible(*view);
            view->setBounds(20 + 170 * i, 30 + 40 * i, 240, 240);
            views.push_back(std::move(view));
        }
        screen = renderComponent(area);
    }

    // One 60 Hz frame: two animation steps of each view, then the areas they ask for repainted on the screen.
    void frame()
    {
        grid.reset(area.getLocalBounds());
        for (auto& view : views)
        {
            view->advanceAnimation();
            view->advanceAnimation();
            view->repaintMovedArea(&grid);
        }
        juce::RectangleList<int> repainted;
        grid.forEachRectangle([&repainted](juce::Rectangle<int> r) { repainted.add(r); });
        if (repainted.isEmpty())
            return;
        for (const auto& r : repainted)
            screen.clear(r);
        {
            juce::Graphics g(screen);
            g.reduceClipRegion(repainted);
            area.paintEntireComponent(g, true);
        }
        // The same frame drawn by the framework alone, where a test keeps that screen too.
        if (alsoByFramework)
        {
            for (const auto& r : repainted)
                frameworkScreen.clear(r);
            FrameworkOnlyContext context(frameworkScreen);
            juce::Graphics g(context);
            g.reduceClipRegion(repainted);
            area.paintEntireComponent(g, true);
        }
    }

    // Every case's 120 frames in every theme, each case from a paint of the whole area after its theme and
    // selection; check runs after each frame, and the first fatal failure ends the run.
    void runFrames(const std::function<void(const FramesCase&, UiTheme, int)>& check)
    {
        for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
            for (const auto& c : framesCases())
            {
                // A new theme or selection repaints the whole view at once.
                for (auto& view : views)
                    view->setTheme(theme);
                views[1]->setSelected(true);
                screen = renderComponent(area);
                if (alsoByFramework)
                    frameworkScreen = renderComponentByFramework(area);
                for (int f = 0; f < 120; ++f)
                {
                    for (std::size_t i = 0; i < views.size(); ++i)
                        views[i]->setState(c.state(i, f));
                    frame();
                    check(c, theme, f);
                    if (HasFatalFailure())
                        return;
                }
            }
    }

    // Pixels of the screen that differ from a paint of the whole area; the first is described in firstStale.
    int stalePixels(const juce::String& keptName = {})
    {
        const auto whole = renderComponent(area);
        if (keptName.isNotEmpty())
            keepImage(screen, keptName);
        int differing = 0;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
                if (!closePixels(whole.getPixelAt(x, y), screen.getPixelAt(x, y)) && differing++ == 0)
                    firstStale = juce::String(x) + "," + juce::String(y) + " shows " +
                                 screen.getPixelAt(x, y).toDisplayString(true) + " for " +
                                 whole.getPixelAt(x, y).toDisplayString(true);
        return differing;
    }

    juce::Component area;
    std::vector<std::unique_ptr<Loop>> views;
    RepaintGrid grid;
    juce::Image screen;
    // Whether each frame is drawn by the framework alone too, on frameworkScreen.
    bool alsoByFramework = false;
    juce::Image frameworkScreen;
    juce::String firstStale;
};
} // namespace

TEST_F(LoopAreaFramesTest, FramesRepaintedOnlyWhereTheyAskMatchAWholePaint)
{
    // In every theme: after each change the screen a window would show equals a paint of the whole area.
    runFrames(
        [this](const FramesCase& c, UiTheme theme, int f)
        {
            if (f % 20 == 19 || f == 119)
            {
                const auto name = juce::String("loop-area-frames-") + c.name + "-" + juce::String(theme);
                ASSERT_EQ(stalePixels(f == 119 ? name.replaceCharacter(' ', '-') : juce::String()), 0)
                    << c.name << " theme " << theme << " frame " << f << ": " << firstStale;
            }
        });
}

TEST_F(LoopAreaFramesTest, FramesDrawnStraightIntoThePixelsEqualTheFrameworksOwnDrawing)
{
    // The same frames in every theme, one view selected and the others not, drawn into the software renderer's
    // pixels and by the framework alone: the two screens are equal bit for bit.
    alsoByFramework = true;
    runFrames(
        [this](const FramesCase& c, UiTheme theme, int f)
        {
            if (f == 0 || f % 10 == 9)
            {
                ASSERT_EQ(differingPixels(screen, frameworkScreen), 0)
                    << c.name << " theme " << theme << " frame " << f;
            }
        });
}
