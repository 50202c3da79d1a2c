/*
 * Drives the loop area with a real processor and checks where loop views sit, what presses and
 * drags do, and how views follow the processor's loops. Loops are made in the processor first;
 * reconcileLoops or placeLoop then brings the views into line, and findLoop gives the view of a
 * handle. Mouse events go straight to the manager's handlers in the order down, drag, up. Changes
 * meant for the engine are read back through getLoopInfo after an audio block has run, so a
 * block() stands between an action and its check. The last test covers the mapping between volume
 * and height without a processor.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kovo::test;

namespace
{
using LoopManagerTest = ProcessorBlocksTest;
} // namespace

TEST_F(LoopManagerTest, NewLoopsAppearAtTheCentreEachFurtherOneLowerAndRight)
{
    LoopManager manager(*processor);
    manager.setBounds(0, 0, 800, 600);
    // Reconciling after each loop makes the views appear one at a time, so each gets its own
    // offset: 22 px right and down from the one before, starting at the centre (400, 300) of the
    // 800 x 600 area.
    for (std::uint32_t n = 1; n <= 3; ++n)
    {
        makeSmallLoop(*processor, 48000, n);
        manager.reconcileLoops();
    }
    ASSERT_EQ(manager.getViews().size(), 3u);
    const juce::Point<int> centres[] = {{400, 300}, {422, 322}, {444, 344}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(manager.getViews()[i]->getWidth(), 512);
        EXPECT_EQ(manager.getViews()[i]->getHeight(), 512);
        EXPECT_EQ(manager.getViews()[i]->getBounds().getCentre(), centres[i]);
    }
    // Nothing selected: every view is drawn emphasised.
    for (const auto& view : manager.getViews())
        EXPECT_TRUE(view->isSelectionEmpty());

    // Shrinking the area resizes existing views to its shorter side, min(300, 200) = 200, and must
    // bring the offset ones back inside. At that size a view fills the full height, so the third
    // view can no longer keep its lower position.
    manager.setBounds(0, 0, 300, 200);
    for (const auto& view : manager.getViews())
    {
        EXPECT_EQ(view->getWidth(), 200);
        EXPECT_TRUE(manager.getLocalBounds().contains(view->getBounds()));
    }
}

TEST_F(LoopManagerTest, PlacingAViewOnEveryTickKeepsItsSize)
{
    LoopManager manager(*processor);
    // Odd dimensions make half-pixel centres likely. If a view's bounds were rounded edge by edge,
    // the size could flip by a pixel between ticks.
    manager.setBounds(0, 0, 753, 681);
    const auto handle = makeSmallLoop(*processor, 48000, 1);
    manager.reconcileLoops();
    auto* view = manager.findLoop(handle);
    ASSERT_NE(view, nullptr);
    // Pans whose centres fall between pixels, placed again and again as the editor's tick does.
    for (const double pan : {-0.9, -0.33, 0.1, 0.77})
        for (int tick = 0; tick < 30; ++tick)
        {
            manager.placeLoop(handle, pan, -3.0);
            EXPECT_EQ(view->getWidth(), 512) << pan;
            EXPECT_EQ(view->getHeight(), 512) << pan;
            // Pan -1 to 1 maps linearly to the width: pan -0.9 gives 0.1 x 0.5 x 753 = 37.65. The
            // centre may come this close to the edge, so a 512 px view then hangs out of the area
            // instead of being pushed back in.
            const double x = (pan + 1.0) * 0.5 * 753.0;
            EXPECT_NEAR(view->getBounds().toFloat().getCentreX(), x, 1.0) << pan;
        }
}

TEST_F(LoopManagerTest, ThreeLoopsInTheEditorArePlacedByPanAndVolume)
{
    struct Placement
    {
        double pan, volumeDb, lengthSeconds;
    };
    // Expected centres in the 800 x 600 area are (200, 300), (400, 449.6) and (640, 150). The
    // lengths grow tenfold each time so that the ring radii are clearly ordered.
    const Placement placements[] = {{-0.5, 0.0, 2.0}, {0.0, -6.0, 20.0}, {0.6, 6.0, 200.0}};
    std::vector<kovo::VoiceHandle> loops;
    for (std::uint32_t n = 1; n <= 3; ++n)
    {
        const auto& p = placements[n - 1];
        const auto handle = makeLoopOfSeconds(*processor, n, p.lengthSeconds, 48000 * 210);
        // The whole control state is handed back to the processor, so it starts from the one built
        // for this loop and just pan and volume are replaced.
        auto state = makeDefaultLoopSettings(*processor->buildLoopControlState(handle));
        state.pan = p.pan;
        state.volumeDb = p.volumeDb;
        processor->setLoopControlState(handle, state);
        loops.push_back(handle);
    }
    for (int i = 0; i < 4; ++i)
        block();
    KovoEditor editor(*processor);
    editor.setSize(800, 600);
    editor.getLoopManager().selectLoop(loops[1]);
    // Each round plays one frame of the running editor: audio first, then the tick that reads the
    // processor, then the views' animation. Several rounds show that the placement holds and does
    // not drift.
    for (int i = 0; i < 30; ++i)
    {
        block();
        editor.timerCallback();
        editor.getLoopManager().reconcileLoops();
        for (const auto& view : editor.getLoopManager().getViews())
            view->advanceAnimation();
    }

    auto& manager = editor.getLoopManager();
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto* view = manager.findLoop(loops[i]);
        ASSERT_NE(view, nullptr);
        const double x = (placements[i].pan + 1.0) * 0.5 * 800.0;
        const double y = LoopManager::volumeDbToY(placements[i].volumeDb) * 600.0;
        EXPECT_NEAR(view->getBounds().getCentreX(), x, 1.0) << i;
        EXPECT_NEAR(view->getBounds().getCentreY(), y, 1.0) << i;
    }
    // Longer loops draw larger rings; only the selected one is drawn emphasised.
    const auto radiusOf = [&](std::size_t i)
    { return manager.findLoop(loops[i])->ringRadius(manager.findLoop(loops[i])->getLocalBounds().toFloat()); };
    EXPECT_LT(radiusOf(0), radiusOf(1));
    EXPECT_LT(radiusOf(1), radiusOf(2));
    EXPECT_TRUE(manager.findLoop(loops[1])->isSelected());
    EXPECT_FALSE(manager.findLoop(loops[0])->isSelected());
    // With a loop selected, the others must also learn that the selection is not empty; otherwise
    // they would still be drawn emphasised, as they are when nothing is selected.
    EXPECT_FALSE(manager.findLoop(loops[0])->isSelectionEmpty());

    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        editor.setTheme(theme, false);
        const auto image = renderComponent(editor);
        keepImage(image, "loops-three-" + themeName(theme));
        const auto colours = themeColoursFor(theme);
        // The selected ring is drawn in ink, the others in the muted colour (the smile theme's rings in black at
        // two strengths).
        const auto* selected = manager.findLoop(loops[1]);
        const auto* other = manager.findLoop(loops[0]);
        // Samples the left edge of a ring, at centre.x - r. The box reaches 12 px to either side
        // because the drawn ring wobbles around its nominal radius, and the pixel standing out
        // most from the ground is taken as the stroke. In the smile theme the ground is the loop's
        // palette fill, since that is what lies inside the ring. View bounds serve directly as
        // image coordinates, which needs the loop area to start at the editor's top-left corner.
        const auto ringPixel = [&](const Loop* view)
        {
            const auto centre = view->getBounds().getCentre();
            const int r = static_cast<int>(view->ringRadius(view->getLocalBounds().toFloat()));
            const auto ground =
                theme == kSmileTheme ? kLoopPalette[view->getHandle().slotIndex() % 10] : colours.background;
            return strongestPixel(image, {centre.x - r - 12, centre.y - 2, 24, 4}, ground);
        };
        if (theme == kSmileTheme)
        {
            EXPECT_TRUE(closeColours(ringPixel(selected), juce::Colours::black, 8)) << ringPixel(selected).toString();
        }
        else
        {
            EXPECT_TRUE(closeColours(ringPixel(selected), colours.primary, 8)) << ringPixel(selected).toString();
            EXPECT_TRUE(closeColours(ringPixel(other), colours.secondary, 8)) << ringPixel(other).toString();
        }
    }
}

TEST_F(LoopManagerTest, PressesSelectCutAndClearTheSelection)
{
    const auto a = makeLoopOfSeconds(*processor, 1, 4.0);
    const auto b = makeLoopOfSeconds(*processor, 2, 4.0);
    auto& engine = processor->getEngine();
    engine.transport(a, kovo::TransportCommand::Play);
    block();
    LoopManager manager(*processor);
    manager.setBounds(0, 0, 800, 600);
    int selectionChanges = 0;
    manager.setOnSelectionChanged([&](bool) { ++selectionChanges; });
    // The centres land at (200, 300) and (600, 300), which leaves free space above and between the
    // two rings for the double click further down.
    manager.placeLoop(a, -0.5, 0.0);
    manager.placeLoop(b, 0.5, 0.0);
    auto* viewA = manager.findLoop(a);
    const auto centreA = viewA->getBounds().getCentre().toFloat();
    // The ring wobbles, so the press point uses the wobbled radius at that angle, not the nominal
    // one. Screen y grows downwards, so an angle of half pi points straight down, half a turn
    // clockwise from the loop's start at twelve o'clock.
    const float ringA = viewA->wobbleRadius(viewA->ringRadius(viewA->getLocalBounds().toFloat()),
                                            juce::MathConstants<float>::halfPi, 1.0f, 0.0f, 1.0f, 0.0f);

    // A press on A's ring selects it and starts a drag, no cut yet.
    const auto below = centreA + juce::Point<float>(0.0f, ringA);
    manager.mouseDown(mouseAt(manager, below));
    manager.mouseUp(mouseAt(manager, below));
    ASSERT_TRUE(manager.getSelectedLoop().has_value());
    EXPECT_TRUE(sameVoiceHandle(*manager.getSelectedLoop(), a));
    EXPECT_EQ(selectionChanges, 1);
    block();
    // Had the first press cut the loop, the phase would be near 0.5. A value below 0.1 shows that
    // it just kept playing from its start.
    EXPECT_LT(engine.getLoopInfo(a).phase, 0.1);

    // The same press on the selected ring cuts it to one half.
    manager.mouseDown(mouseAt(manager, below));
    manager.mouseUp(mouseAt(manager, below));
    block();
    EXPECT_NEAR(engine.getLoopInfo(a).phase, 0.5, 0.01);

    // A double click on empty space clears the selection.
    manager.mouseDown(mouseAt(manager, {400.0f, 5.0f}, 2));
    EXPECT_FALSE(manager.getSelectedLoop().has_value());
    EXPECT_EQ(selectionChanges, 2);

    // The press-first hook may take a press away from the area.
    manager.setOnPressFirst([](const juce::MouseEvent&) { return true; });
    manager.mouseDown(mouseAt(manager, below));
    EXPECT_FALSE(manager.getSelectedLoop().has_value());
}

TEST_F(LoopManagerTest, DraggingALoopSetsItsPanAndVolumeInTheProcessor)
{
    const auto loop = makeLoopOfSeconds(*processor, 1, 4.0);
    block();
    KovoEditor editor(*processor);
    editor.setSize(800, 600);
    auto& manager = editor.getLoopManager();
    manager.setSelection(loop);
    // The ticks place the view from the processor's pan and volume, so the centre read below is
    // its settled position.
    for (int i = 0; i < 3; ++i)
    {
        block();
        editor.timerCallback();
    }
    auto* view = manager.findLoop(loop);
    ASSERT_NE(view, nullptr);
    const auto start = view->getBounds().getCentre().toFloat();
    // Pressing exactly at the centre, away from the ring, makes this a move and not a cut, and
    // makes the view's centre land on the drag target itself.
    manager.mouseDown(mouseAt(manager, start));
    // To a quarter from the left and three quarters up: pan -0.5, and 12 - 24 x 0.25 = 6 dB.
    const juce::Point<float> target(200.0f, 150.0f);
    manager.mouseDrag(mouseAt(manager, target, 1, start));
    // The tick does not pull the loop back while it is dragged.
    editor.timerCallback();
    EXPECT_NEAR(view->getBounds().getCentreX(), 200, 1);
    manager.mouseUp(mouseAt(manager, target, 1, start));
    block();
    const auto info = processor->getEngine().getLoopInfo(loop);
    EXPECT_NEAR(info.pan, -0.5, 0.01);
    EXPECT_NEAR(info.volumeDb, 6.0, 0.1);
    // And the view stays where it was put.
    block();
    // After the release the tick places the view from the processor again. It stays at (200, 150)
    // because pan -0.5 gives 0.25 x 800 and 6 dB gives 0.25 x 600.
    editor.timerCallback();
    EXPECT_NEAR(view->getBounds().getCentreX(), 200, 1);
    EXPECT_NEAR(view->getBounds().getCentreY(), 150, 1);
}

TEST_F(LoopManagerTest, AnEmptySpaceDragReportsItsHeightOnceItHasMovedEightPixels)
{
    makeLoopOfSeconds(*processor, 1, 0.01);
    LoopManager manager(*processor);
    manager.setBounds(0, 0, 800, 600);
    std::vector<double> positions;
    int ends = 0;
    manager.setOnBackgroundDrag([&](double position) { positions.push_back(position); });
    manager.setOnBackgroundDragEnd([&] { ++ends; });
    // A 512 px view centred in the area covers x from 144 to 656, so a press at x = 40 meets empty
    // space.
    const juce::Point<float> press(40.0f, 300.0f);
    manager.mouseDown(mouseAt(manager, press));
    manager.mouseDrag(mouseAt(manager, {40.0f, 307.0f}, 1, press));
    EXPECT_TRUE(positions.empty());
    // Eight pixels of travel is the first distance that counts, and the move that reaches it is
    // itself reported. Positions are the pointer's height as a fraction of the area, not the
    // distance from the press: 308 / 600, then 150 / 600 = 0.25. At y = 900 the value is held at
    // 1.0.
    manager.mouseDrag(mouseAt(manager, {40.0f, 308.0f}, 1, press));
    manager.mouseDrag(mouseAt(manager, {40.0f, 150.0f}, 1, press));
    manager.mouseDrag(mouseAt(manager, {40.0f, 900.0f}, 1, press));
    manager.mouseUp(mouseAt(manager, {40.0f, 900.0f}, 1, press));
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_NEAR(positions[0], 308.0 / 600.0, 1e-6);
    EXPECT_NEAR(positions[1], 0.25, 1e-6);
    EXPECT_NEAR(positions[2], 1.0, 1e-6);
    EXPECT_EQ(ends, 1);
    // A press that moves less than 8 px ends without a drag.
    manager.mouseDown(mouseAt(manager, press));
    manager.mouseUp(mouseAt(manager, press));
    EXPECT_EQ(ends, 1);
}

TEST_F(LoopManagerTest, TheViewsFollowLoopsMadeAndDeletedElsewhereWithinOneTick)
{
    const auto first = makeLoopOfSeconds(*processor, 1, 4.0);
    LoopManager manager(*processor);
    manager.setBounds(0, 0, 800, 600);
    manager.reconcileLoops();
    // Selected before the callback is installed, so the recorded changes begin with what follows.
    manager.setSelection(first);
    std::vector<bool> changes;
    manager.setOnSelectionChanged([&](bool has) { changes.push_back(has); });

    const auto added = processor->addLoop();
    ASSERT_TRUE(added.has_value());
    manager.reconcileLoops();
    EXPECT_NE(manager.findLoop(*added), nullptr);
    EXPECT_EQ(manager.getViews().size(), 2u);

    // Deleted while dragged: the drag ends with its view, and a later loop in the same slot is left alone.
    auto* view = manager.findLoop(first);
    const auto centre = view->getBounds().getCentre().toFloat();
    manager.mouseDown(mouseAt(manager, centre));
    ASSERT_TRUE(processor->deleteLoop(first));
    manager.reconcileLoops();
    EXPECT_EQ(manager.findLoop(first), nullptr);
    EXPECT_FALSE(manager.getSelectedLoop().has_value());
    ASSERT_FALSE(changes.empty());
    // Just the last report is checked: whatever came before it, listeners must end up knowing that
    // nothing is selected.
    EXPECT_FALSE(changes.back());
    const auto later = makeLoopOfSeconds(*processor, 1, 4.0);
    manager.reconcileLoops();
    const auto laterBounds = manager.findLoop(later)->getBounds();
    // The pointer is still down from the deleted loop's drag. These events must not reach the new
    // loop, whose handle shares the slot but is a different one.
    manager.mouseDrag(mouseAt(manager, {100.0f, 100.0f}, 1, centre));
    manager.mouseUp(mouseAt(manager, {100.0f, 100.0f}, 1, centre));
    EXPECT_EQ(manager.findLoop(later)->getBounds(), laterBounds);
}

TEST(LoopManagerVolumeTest, VolumeMapsToHeightAndBack)
{
    struct Case
    {
        double volumeDb, y;
    };
    // Above 0 dB the height is linear, y = (12 - dB) / 24, so 6 dB gives 0.25. Below 0 dB the
    // values follow the gain, y = 1 - gain / 2: -6 dB is a gain of 0.5012 and gives 0.7494, not
    // 0.75. Volumes over 12 dB stay at the top, minus infinity goes to the bottom, and NaN is
    // placed like 0 dB.
    const Case cases[] = {{0.0, 0.5},          {-6.0, 0.7494}, {-200.0, 1.0},
                          {std::nan(""), 0.5}, {20.0, 0.0},    {12.0, 0.0},
                          {6.0, 0.25},         {-160.0, 1.0},  {-std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(LoopManager::volumeDbToY(c.volumeDb), c.y, 1e-4) << c.volumeDb;
    EXPECT_DOUBLE_EQ(LoopManager::yToVolumeDb(0.0), 12.0);
    EXPECT_DOUBLE_EQ(LoopManager::yToVolumeDb(0.5), 0.0);
    // The bottom edge would be a gain of zero, which has no finite decibel value, so it returns
    // the floor of -160 dB.
    EXPECT_DOUBLE_EQ(LoopManager::yToVolumeDb(1.0), -160.0);
    EXPECT_NEAR(LoopManager::yToVolumeDb(LoopManager::volumeDbToY(-6.0)), -6.0, 1e-9);
}
