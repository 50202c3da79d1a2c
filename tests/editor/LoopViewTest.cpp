#include "EditorTestSupport.h"
#include "loops/Loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace kovo::test;

namespace
{
// A view of one real loop of a processor, on a parent area of its own so its trails have coordinates.
class LoopViewTest : public testing::Test
{
protected:
    LoopViewTest()
    {
        removeAllLoops(*processor);
        handle = makeLoopOfSeconds(*processor, 1, 2.0);
        processor->prepareToPlay(48000.0, 256);
        area.setBounds(0, 0, 300, 300);
        view = std::make_unique<Loop>(processor->getEngine(), handle);
        area.addAndMakeVisible(*view);
        view->setBounds(0, 0, 300, 300);
    }
    ~LoopViewTest() override { processor->releaseResources(); }

    LoopViewState stateOf(double length, double phase, double rate = 1.0)
    {
        LoopViewState state;
        state.isPlaying = true;
        state.lengthSeconds = length;
        state.phase = phase;
        state.rate = rate;
        return state;
    }

    void block() { runner.run(256, nullptr); }

    ScopedSettingsFolder settings;
    std::unique_ptr<KovoProcessor> processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    BlockRunner runner{*processor};
    kovo::VoiceHandle handle;
    juce::Component area;
    std::unique_ptr<Loop> view;
};

// The outermost pixel of the middle row right of the centre that differs from transparent: the ring's right edge.
int ringRightEdge(const juce::Image& image)
{
    const int y = image.getHeight() / 2;
    for (int x = image.getWidth() - 1; x > image.getWidth() / 2; --x)
        if (image.getPixelAt(x, y).getAlpha() > 100)
            return x - image.getWidth() / 2;
    return 0;
}
} // namespace

TEST_F(LoopViewTest, TheRingGrowsWithTheLoopLength)
{
    struct Case
    {
        double length;
        float radius;
    };
    // maxR = 300 / 2 - 6 = 144; t = ((log10 L + 2) / (log10 600 + 2))^2.
    const Case cases[] = {{0.005, 7.0f}, {0.01, 7.0f}, {1.0, 31.0f}, {60.0, 92.66f}, {600.0, 144.0f}, {3600.0, 144.0f}};
    int previousEdge = 0;
    for (const auto& c : cases)
    {
        auto fresh = std::make_unique<Loop>(processor->getEngine(), handle);
        area.addAndMakeVisible(*fresh);
        fresh->setBounds(0, 0, 300, 300);
        fresh->setState(stateOf(c.length, 0.25));
        const float radius = fresh->ringRadius(fresh->getLocalBounds().toFloat());
        EXPECT_NEAR(radius, c.radius, 0.6f) << c.length;
        const auto image = renderComponent(*fresh);
        keepImage(image, "loop-length-" + juce::String(c.length));
        // The drawn ring wobbles by under 10 % of its radius and is stroked 3.5 px wide.
        const int edge = ringRightEdge(image);
        EXPECT_NEAR(edge, radius, radius * 0.1f + 3.0f) << c.length;
        EXPECT_GE(edge, previousEdge) << c.length;
        previousEdge = edge;
    }
}

TEST_F(LoopViewTest, ThemesSelectionAndTheSmilePalette)
{
    view->setState(stateOf(20.0, 0.0));
    const auto centre = view->getLocalBounds().getCentre();
    const float radius = view->ringRadius(view->getLocalBounds().toFloat());
    struct Case
    {
        UiTheme theme;
        bool selected, nothingSelected;
        juce::uint32 stroke;
        const char* name;
    };
    const Case cases[] = {
        {kDarkTheme, true, false, 0xffffffff, "dark-selected"},
        {kDarkTheme, false, false, 0xff8f8f8f, "dark-unselected"},
        {kDarkTheme, false, true, 0xffffffff, "dark-nothing-selected"},
        {kLightTheme, false, false, 0xff5f5f5f, "light-unselected"},
        {kLightTheme, true, false, 0xff000000, "light-selected"},
        {kSmileTheme, true, false, 0xff000000, "smile-selected"},
    };
    for (const auto& c : cases)
    {
        view->setTheme(c.theme);
        view->setSelected(c.selected);
        view->setSelectionEmpty(c.nothingSelected);
        const auto background = themeColoursFor(c.theme).background;
        const auto image = renderComponentOver(*view, background);
        keepImage(image, juce::String("loop-") + c.name);
        // The ring pixel on the row through the centre that stands out most is the stroke colour.
        const auto ring = strongestPixel(
            image, {centre.x + static_cast<int>(radius * 0.85f), centre.y, static_cast<int>(radius * 0.3f), 1},
            c.theme == kSmileTheme ? kLoopPalette[handle.slotIndex() % 10] : background);
        EXPECT_TRUE(closeColours(ring, juce::Colour(c.stroke), 6)) << c.name << " " << ring.toString();
        if (c.theme == kSmileTheme)
        {
            // The blob in the loop's palette colour fills the middle.
            const auto fill = image.getPixelAt(centre.x, centre.y + static_cast<int>(radius * 0.5f));
            EXPECT_TRUE(closeColours(fill, kLoopPalette[handle.slotIndex() % 10], 16)) << fill.toString();
        }
        else
        {
            // Only the ring is drawn: the middle shows what lies under the view.
            EXPECT_EQ(image.getPixelAt(centre.x, centre.y), background) << c.name;
        }
    }
    // The palette colour depends on the slot only; the shape on slot and generation.
    EXPECT_EQ(kLoopPalette[0], juce::Colour(0xffffcfd2));
    EXPECT_EQ(kLoopPalette[10 % 10], kLoopPalette[0]);
    EXPECT_NE(Loop::handleHash(kovo::VoiceHandle::make(0, 1)), Loop::handleHash(kovo::VoiceHandle::make(0, 2)));
    EXPECT_NE(Loop::handleHash(kovo::VoiceHandle::make(0, 1)), Loop::handleHash(kovo::VoiceHandle::make(10, 1)));
}

TEST_F(LoopViewTest, ASmileRingIsFilledWholeInsideItsStroke)
{
    // The kept ring is copied only where it can draw: every pixel inside the stroke shows the fill, and the stroke
    // (black at 0.62 over the fill) runs all the way round, at every size of ring.
    view->setTheme(kSmileTheme);
    for (const double length : {0.5, 20.0, 600.0})
    {
        view->setState(stateOf(length, 0.0));
        for (int tick = 0; tick < 90; ++tick)
            view->advanceAnimation();
        view->repaintMovedArea();
        const auto image = renderComponent(*view);
        keepImage(image, "loop-smile-fill-" + juce::String(length));
        const auto centre = view->getLocalBounds().toFloat().getCentre();
        int holes = 0, gaps = 0;
        for (int step = 0; step < 720; ++step)
        {
            const double phase = step / 720.0;
            float angle = 0.0f;
            const auto onRing = view->pointOnRing(phase, &angle);
            const float reach = onRing.getDistanceFrom(centre) - 3.0f;
            for (float r = 0.0f; r < reach; r += 1.0f)
            {
                const auto p = centre + juce::Point<float>(std::cos(angle), std::sin(angle)) * r;
                if (image.getPixelAt(static_cast<int>(p.x), static_cast<int>(p.y)).getAlpha() < 40)
                    ++holes;
            }
            if (image.getPixelAt(juce::roundToInt(onRing.x), juce::roundToInt(onRing.y)).getAlpha() < 120)
                ++gaps;
        }
        EXPECT_EQ(holes, 0) << length;
        EXPECT_EQ(gaps, 0) << length;
    }
}

TEST_F(LoopViewTest, AViewWithoutStateDrawsTheOneSecondRingWithTheMarkerAtTwelve)
{
    const auto image = renderComponent(*view);
    keepImage(image, "loop-no-state");
    EXPECT_NEAR(view->ringRadius(view->getLocalBounds().toFloat()), 31.0f, 0.1f);
    float angle = 0.0f;
    const auto top = view->pointOnRing(0.0, &angle);
    EXPECT_NEAR(angle, -juce::MathConstants<float>::halfPi, 1e-6f);
    EXPECT_NEAR(top.x, 150.0f, 0.01f);
    EXPECT_LT(top.y, 150.0f);
    // The arrow points clockwise (to the right at twelve o'clock): its wide back lies left of the marker, above and
    // below the ring, and it narrows to its tip on the right.
    EXPECT_GT(image.getPixelAt(static_cast<int>(top.x - 5.0f), static_cast<int>(top.y - 4.0f)).getAlpha(), 100);
    EXPECT_EQ(image.getPixelAt(static_cast<int>(top.x + 5.0f), static_cast<int>(top.y - 4.0f)).getAlpha(), 0);
}

TEST_F(LoopViewTest, APlayPositionWrapMovesTheMarkerForward)
{
    view->setState(stateOf(2.0, 0.95));
    view->advanceAnimation();
    EXPECT_NEAR(view->getDisplayPhase(), 0.95, 1e-9);
    view->setState(stateOf(2.0, 0.05));
    double previous = 0.95;
    double travelled = 0.0;
    for (int tick = 0; tick < 12; ++tick)
    {
        view->advanceAnimation();
        double step = view->getDisplayPhase() - previous;
        if (step < -0.5)
            step += 1.0;
        EXPECT_GE(step, 0.0) << tick;
        travelled += step;
        previous = view->getDisplayPhase();
    }
    EXPECT_NEAR(travelled, 0.1, 1e-9);
    EXPECT_NEAR(view->getDisplayPhase(), 0.05, 1e-9);

    // The active head overrides the state's own phase and rate.
    auto state = stateOf(2.0, 0.3, 1.0);
    state.heads[0] = {LoopViewHead::kActiveHead, 2, 0.6, -0.5, 1.0, 0, false};
    state.headCount = 1;
    view->setState(state);
    EXPECT_DOUBLE_EQ(view->getRate(), -0.5);
    for (int tick = 0; tick < 12; ++tick)
        view->advanceAnimation();
    EXPECT_NEAR(view->getDisplayPhase(), 0.6, 1e-9);
}

TEST_F(LoopViewTest, TrailsFollowMovingMarkersAndNoteTrailsEndWithTheirNotes)
{
    auto state = stateOf(0.5, 0.0);
    state.heads[0] = {LoopViewHead::kActiveHead, 2, 0.0, 1.0, 1.0, 0, false};
    state.heads[1] = {LoopViewHead::kNoteHead, 2, 0.0, 1.0, 0.8, 64, false};
    state.headCount = 2;
    for (int tick = 0; tick < 120; ++tick)
    {
        const double phase = std::fmod(tick / 60.0, 1.0);
        state.heads[0].phase = phase;
        state.heads[1].phase = std::fmod(phase + 0.5, 1.0);
        view->setState(state);
        view->advanceAnimation();
    }
    EXPECT_FALSE(view->getMainTrail().getSystem().empty());
    EXPECT_FALSE(view->getNoteTrail(64).getSystem().empty());
    keepImage(renderComponent(*view), "loop-trails");
    state.headCount = 1;
    view->setState(state);
    view->advanceAnimation();
    EXPECT_TRUE(view->getNoteTrail(64).getSystem().empty());
}

TEST_F(LoopViewTest, APressOnTheSelectedRingCutsTheLoopThere)
{
    auto& engine = processor->getEngine();
    engine.transport(handle, kovo::TransportCommand::Play);
    block();
    view->setState(stateOf(2.0, 0.0));
    const auto bounds = view->getLocalBounds().toFloat();
    const auto centre = bounds.getCentre();
    const auto onRing = [&](float angle, float outside)
    {
        const float r = view->wobbleRadius(view->ringRadius(bounds), angle, 1.0f, 0.0f, 1.0f, 0.0f) + outside;
        return centre + juce::Point<float>(std::cos(angle), std::sin(angle)) * r;
    };
    const float pi = juce::MathConstants<float>::pi;

    // Not selected: no cut.
    EXPECT_FALSE(view->seekFromPoint(onRing(pi / 2.0f, 0.0f)));
    view->setSelected(true);
    struct Case
    {
        float angle, outside;
        bool cuts;
        double fraction;
    };
    const Case cases[] = {
        {pi / 2.0f, 0.0f, true, 0.5},   {pi, 0.0f, true, 0.75},   {0.0f, 11.0f, true, 0.25},
        {pi / 2.0f, 13.0f, false, 0.0}, {pi, -13.0f, false, 0.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(view->seekFromPoint(onRing(c.angle, c.outside)), c.cuts) << c.angle << " " << c.outside;
        if (!c.cuts)
            continue;
        block();
        EXPECT_NEAR(engine.getLoopInfo(handle).phase, c.fraction, 0.01) << c.angle;
    }
    // A loop deleted meanwhile refuses the cut, and a later loop in the same slot is not touched.
    processor->deleteLoop(handle);
    const auto later = makeLoopOfSeconds(*processor, 2, 2.0);
    ASSERT_EQ(later.slotIndex(), handle.slotIndex());
    engine.transport(later, kovo::TransportCommand::Play);
    block();
    const double before = engine.getLoopInfo(later).phase;
    EXPECT_FALSE(view->seekFromPoint(onRing(pi, 0.0f)));
    block();
    EXPECT_NEAR(engine.getLoopInfo(later).phase, before + 256.0 / 96000.0, 1e-3);
}

TEST_F(LoopViewTest, AFrameRepaintsOnlyWhereTheViewDraws)
{
    // A moving marker with a note head and their trails, in each theme; everything drawn lies in the areas a frame
    // repaints, and the ring's area of a short loop is a small part of the view.
    auto state = stateOf(0.5, 0.0);
    state.heads[0] = {LoopViewHead::kActiveHead, 3, 0.0, 1.0, 1.0, 0, false};
    state.heads[1] = {LoopViewHead::kNoteHead, 2, 0.0, -1.0, 0.8, 64, true};
    state.headCount = 2;
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        view->setTheme(theme);
        for (int tick = 0; tick < 90; ++tick)
        {
            const double phase = std::fmod(tick / 60.0, 1.0);
            state.heads[0].phase = phase;
            state.heads[1].phase = std::fmod(phase + 0.5, 1.0);
            view->setState(state);
            view->advanceAnimation();
        }
        const auto areas = view->getDrawnAreas();
        const auto image = renderComponent(*view);
        int outside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > 0 &&
                    std::none_of(areas.begin(), areas.end(), [&](const auto& a) { return a.contains(x, y); }))
                    ++outside;
        EXPECT_EQ(outside, 0) << theme;
        EXPECT_LT(areas[0].getWidth() * areas[0].getHeight(), view->getWidth() * view->getHeight() / 2) << theme;
    }
}

TEST_F(LoopViewTest, AKeptRingIsDrawnAgainWhenItsShapeOrLookChanges)
{
    // A view painted once keeps its ring between frames; after each change its picture equals that of a view that
    // went through the same steps and was never painted before, and differs from the picture before the change.
    struct Case
    {
        const char* name;
        std::function<void(Loop&)> change;
        // A change that moves the marker is followed by frames enough for the particles it sheds to die: they are
        // random. The others are painted at once, so no frame of wobble redraws the ring for them.
        bool settle;
    };
    const auto wobble = [](Loop& v)
    {
        for (int frame = 0; frame < 240; ++frame)
        {
            v.advanceAnimation();
            v.advanceAnimation();
            v.repaintMovedArea();
        }
    };
    const std::vector<Case> cases = {
        {"wobble", wobble, false},
        {"selection", [](Loop& v) { v.setSelected(true); }, false},
        {"theme", [](Loop& v) { v.setTheme(kSmileTheme); }, false},
        {"length", [this](Loop& v) { v.setState(stateOf(40.0, 0.25)); }, true},
        {"size", [](Loop& v) { v.setBounds(0, 0, 240, 240); }, true},
    };
    for (const auto& c : cases)
    {
        juce::Component kept, fresh;
        kept.setBounds(0, 0, 300, 300);
        fresh.setBounds(0, 0, 300, 300);
        Loop keptView(processor->getEngine(), handle);
        Loop freshView(processor->getEngine(), handle);
        kept.addAndMakeVisible(keptView);
        fresh.addAndMakeVisible(freshView);
        keptView.setBounds(0, 0, 300, 300);
        keptView.setState(stateOf(2.0, 0.25));
        keptView.advanceAnimation();
        keptView.repaintMovedArea();
        const auto before = renderComponent(keptView);

        const auto changeAndFrames = [&](Loop& v)
        {
            c.change(v);
            if (c.settle)
                wobble(v);
        };
        changeAndFrames(keptView);
        freshView.setBounds(0, 0, 300, 300);
        freshView.setState(stateOf(2.0, 0.25));
        freshView.advanceAnimation();
        freshView.repaintMovedArea();
        changeAndFrames(freshView);

        const auto after = renderComponent(keptView);
        const auto expected = renderComponent(freshView);
        keepImage(after, juce::String("loop-kept-ring-") + c.name);
        EXPECT_EQ(after.getWidth(), expected.getWidth()) << c.name;
        int differing = 0, changed = 0;
        for (int y = 0; y < std::min(after.getHeight(), expected.getHeight()); ++y)
            for (int x = 0; x < std::min(after.getWidth(), expected.getWidth()); ++x)
            {
                if (after.getPixelAt(x, y) != expected.getPixelAt(x, y))
                    ++differing;
                if (x < before.getWidth() && y < before.getHeight() &&
                    after.getPixelAt(x, y) != before.getPixelAt(x, y))
                    ++changed;
            }
        EXPECT_EQ(differing, 0) << c.name;
        EXPECT_GT(changed, 0) << c.name;
    }
}

TEST_F(LoopViewTest, ACreptRingIsDrawnAgainAsAFreshViewDrawsIt)
{
    // A kept ring drawn again after its shape crept keeps part of its image: painted after each of several stretches
    // of frames (a crept ring after the short ones, a ring that moved further after the long ones), it equals a view
    // that went through the same frames and was painted only before them, in each theme and size.
    struct Case
    {
        UiTheme theme;
        double length;
    };
    const Case cases[] = {{kSmileTheme, 2.0}, {kSmileTheme, 600.0}, {kDarkTheme, 60.0}, {kLightTheme, 600.0}};
    const auto frame = [](Loop& v)
    {
        v.advanceAnimation();
        v.advanceAnimation();
        v.repaintMovedArea();
    };
    for (const auto& c : cases)
    {
        const auto place = [&](juce::Component& parent, Loop& view)
        {
            parent.setBounds(0, 0, 300, 300);
            parent.addAndMakeVisible(view);
            view.setBounds(0, 0, 300, 300);
            view.setTheme(c.theme);
            view.setState(stateOf(c.length, 0.25));
        };
        juce::Component kept;
        Loop keptView(processor->getEngine(), handle);
        place(kept, keptView);
        renderComponent(keptView);
        int frames = 0;
        for (const int stretch : {1, 3, 10, 2, 40, 5, 120, 1})
        {
            for (int i = 0; i < stretch; ++i, ++frames)
                frame(keptView);
            const auto after = renderComponent(keptView);

            juce::Component fresh;
            Loop freshView(processor->getEngine(), handle);
            place(fresh, freshView);
            // Painted once before its frames as the kept view was, so that both take their first ring at one moment:
            // at twice the pixel scale, so that its picture after them is drawn whole, keeping nothing.
            {
                juce::Image doubled(juce::Image::ARGB, 600, 600, true);
                juce::Graphics g(doubled);
                g.addTransform(juce::AffineTransform::scale(2.0f));
                freshView.paintEntireComponent(g, true);
            }
            for (int i = 0; i < frames; ++i)
                frame(freshView);
            const auto expected = renderComponent(freshView);
            keepImage(after, "loop-crept-ring-" + juce::String(c.theme) + "-" + juce::String(c.length));
            int differing = 0;
            for (int y = 0; y < after.getHeight(); ++y)
                for (int x = 0; x < after.getWidth(); ++x)
                    if (after.getPixelAt(x, y) != expected.getPixelAt(x, y))
                        ++differing;
            EXPECT_EQ(differing, 0) << c.theme << " " << c.length << " after " << frames << " frames";
        }
    }
}

TEST_F(LoopViewTest, AFrameRepaintsEveryParticleWhereItIsAndWhereItWas)
{
    // A moving marker and a note head whose note ends midway: every particle square of the frame before and of the
    // frame after lies in what the frame asks the loop area to repaint, so none is left behind on the screen.
    auto state = stateOf(0.5, 0.0);
    state.heads[0] = {LoopViewHead::kActiveHead, 2, 0.0, 1.0, 1.0, 0, false};
    state.heads[1] = {LoopViewHead::kNoteHead, 2, 0.0, 1.0, 0.8, 64, false};
    state.headCount = 2;
    view->setBounds(40, 30, 240, 240);
    RepaintGrid grid;
    const auto squares = [this]
    {
        std::vector<juce::Rectangle<float>> out;
        for (const auto* trail : {&view->getMainTrail(), &view->getNoteTrail(64)})
            for (const auto& p : trail->getSystem().getParticles())
                out.push_back({p.x, p.y, ParticleSystem::kParticleSize, ParticleSystem::kParticleSize});
        return out;
    };
    int checked = 0;
    for (int frame = 0; frame < 150; ++frame)
    {
        const double phase = std::fmod(frame / 45.0, 1.0);
        state.heads[0].phase = phase;
        state.heads[1].phase = std::fmod(phase + 0.5, 1.0);
        state.headCount = frame < 100 ? 2 : 1;
        view->setState(state);
        auto before = squares();
        view->advanceAnimation();
        view->advanceAnimation();
        grid.reset(area.getLocalBounds());
        view->repaintMovedArea(&grid);
        juce::RectangleList<float> repainted;
        grid.forEachRectangle([&repainted](juce::Rectangle<int> r) { repainted.add(r.toFloat()); });
        const auto after = squares();
        before.insert(before.end(), after.begin(), after.end());
        for (const auto& square : before)
        {
            EXPECT_TRUE(repainted.containsRectangle(square)) << "frame " << frame;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(LoopViewTest, TheDrawnRingLiesAtTheWobbleOfEachOfItsAngles)
{
    // Every point of the drawn ring and blob, worked out four at a time, is the radius the wobble gives its angle
    // alone, to the bit: over many minutes of wobble, so that its noise runs through cells on both sides of zero.
    const float blobSeed = 0.41f * 17.0f * Loop::handleHash(handle);
    for (const auto theme : {kDarkTheme, kSmileTheme})
        for (const double length : {0.3, 2.0, 600.0})
        {
            auto fresh = std::make_unique<Loop>(processor->getEngine(), handle);
            area.addAndMakeVisible(*fresh);
            fresh->setBounds(0, 0, 300, 300);
            fresh->setTheme(theme);
            fresh->setState(stateOf(length, 0.25));
            const float radius = fresh->ringRadius(fresh->getLocalBounds().toFloat());
            for (int frame = 0; frame <= 24000; ++frame)
            {
                fresh->advanceAnimation();
                fresh->repaintMovedArea();
                if (frame % 4000 != 0)
                    continue;
                const auto& ring = fresh->getDrawnRing();
                const auto& blob = fresh->getDrawnBlob();
                for (int i = 0; i <= Loop::kRingPoints; ++i)
                {
                    const float angle = static_cast<float>(i) / static_cast<float>(Loop::kRingPoints) *
                                        juce::MathConstants<float>::twoPi;
                    const auto at = static_cast<std::size_t>(i);
                    ASSERT_EQ(ring[at], fresh->wobbleRadius(radius, angle, 1.0f, 0.0f, 1.0f, 0.0f))
                        << "theme " << theme << " length " << length << " frame " << frame << " point " << i;
                    if (theme == kSmileTheme)
                    {
                        ASSERT_EQ(blob[at], fresh->wobbleRadius(radius, angle, 1.03f, blobSeed, 0.88f, 4.0f))
                            << "length " << length << " frame " << frame << " point " << i;
                    }
                }
            }
        }
}
