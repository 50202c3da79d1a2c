#include "EditorTestSupport.h"
#include "UiSettings.h"
#include "footer/FooterParameterKinds.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kovo::test;

namespace
{
double holdTestClock = 0.0;
double holdClock()
{
    return holdTestClock;
}

// An 840 x 760 window (the design size) over a processor with one recorded loop: a second at full level, then a
// second at a tenth of it, so its waveform has a tall half and a low half.
class FooterPaintTest : public ProcessorBlocksTest
{
protected:
    FooterPaintTest()
    {
        loop = makeLoopOfSeconds(*processor, 1, 2.0);
        // Without a running device the record requests run at once, between the blocks below.
        processor->releaseResources();
        processor->toggleRecord(loop);
        runner.runFor(96000, 256,
                      [](std::uint64_t frame, int)
                      {
                          const float level = frame < 48000 ? 0.8f : 0.08f;
                          return level * std::sin(static_cast<float>(frame) * 0.0575f);
                      });
        processor->toggleRecord(loop);
        block();
    }

    std::unique_ptr<KovoEditor> openEditor(UiTheme theme)
    {
        saveTheme(settings.uiSettings(), theme);
        saveShowHelpOnStartup(settings.uiSettings(), false);
        auto editor = std::make_unique<KovoEditor>(*processor);
        editor->setClockForTesting(holdClock);
        tick(*editor);
        return editor;
    }

    void tick(KovoEditor& editor)
    {
        block();
        editor.timerCallback();
        editor.getLoopManager().reconcileLoops();
    }

    // One frame of the loop playing a note now and then: a note an octave up starts every 30 frames and ends 20
    // frames later, its head running away from the loop's own before it vanishes.
    void playNoteFrame(int frame)
    {
        const auto note = static_cast<std::uint8_t>(72 + frame / 30);
        if (frame % 30 == 0)
            processor->getEngine().noteOn(loop, note, 127);
        if (frame % 30 == 20)
            processor->getEngine().noteOff(loop, note);
        for (int b = 0; b < 3; ++b)
            block();
        processor->refreshFooterWaveformSnapshot();
    }

    kovo::VoiceHandle loop;
};

// The footer's geometry in an 840 x 760 window.
const juce::Rectangle<int> kTitleStrip(8, 732, 274, 24);
const juce::Rectangle<int> kWaveformStrip(292, 707, 256, 20);
const juce::Rectangle<int> kExpandedStrip(292, 527, 256, 200);
const juce::Rectangle<int> kValueStrip(558, 732, 274, 24);
// The info lines above the value line, taken upwards from the right column's bottom.
const juce::Rectangle<int> kNameStrip(558, 708, 274, 24);
const juce::Rectangle<int> kThirdStrip(558, 684, 274, 24);

bool hasPixelOf(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (closeColours(image.getPixelAt(x, y), colour, tolerance))
                return true;
    return false;
}
} // namespace

TEST_F(FooterPaintTest, TheFooterShowsTheSelectedLoopsTitleWaveformAndValueInEachTheme)
{
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        const auto colours = themeColoursFor(theme);
        auto editor = openEditor(theme);
        ASSERT_TRUE(editor->getLoopManager().getSelectedLoop().has_value());
        tick(*editor);
        const auto selected = renderComponent(*editor);
        keepImage(selected, "footer-loop-" + themeName(theme));
        EXPECT_EQ(editor->buildFooterInfoText(), "Volume\n0.0dB");
        EXPECT_TRUE(hasPixelOf(selected, kTitleStrip, colours.secondary)) << themeName(theme);
        EXPECT_TRUE(hasPixelOf(selected, kValueStrip, colours.secondary)) << themeName(theme);
        EXPECT_TRUE(hasPixelOf(selected, kWaveformStrip, colours.primary, 2)) << themeName(theme);
        // The CPU figure in the top bar's right.
        EXPECT_TRUE(hasPixelOf(selected, {740, 6, 90, 28}, colours.secondary)) << themeName(theme);

        // Nothing selected: the GLOBAL panel, and no waveform.
        editor->getLoopManager().setSelection(std::nullopt);
        tick(*editor);
        const auto none = renderComponent(*editor);
        keepImage(none, "footer-global-" + themeName(theme));
        EXPECT_EQ(editor->buildFooterInfoText(), "Preset (hold z to save)\nPreset 01");
        EXPECT_TRUE(hasPixelOf(none, kTitleStrip, colours.secondary)) << themeName(theme);
        EXPECT_FALSE(hasPixelOf(none, kWaveformStrip.withTrimmedTop(2), colours.primary, 2)) << themeName(theme);
    }
}

TEST_F(FooterPaintTest, TheExpandedWaveformFollowsTheRecordedAudio)
{
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        auto editor = openEditor(theme);
        tick(*editor);
        auto& manager = editor->getLoopManager();
        // A single click on the waveform strip opens it over the loop area; the views are moved out of its way.
        for (const auto& view : manager.getViews())
            view->setVisible(false);
        manager.mouseDown(mouseAt(manager, kWaveformStrip.getCentre().toFloat()));
        manager.mouseUp(mouseAt(manager, kWaveformStrip.getCentre().toFloat()));
        ASSERT_TRUE(editor->isFooterWaveformExpanded());
        tick(*editor);
        const auto image = renderComponent(*editor);
        keepImage(image, "footer-waveform-expanded-" + themeName(theme));

        const auto background = editor->themeColour().background;
        const int centreY = kExpandedStrip.getY() + 100;
        // One-pixel bars straddle two pixel columns, so they show in a blend of the ink and the background.
        const auto barHeight = [&](int x)
        {
            for (int y = kExpandedStrip.getY(); y < centreY; ++y)
            {
                const auto pixel = image.getPixelAt(x, y);
                if (std::abs(pixel.getBrightness() - background.getBrightness()) > 0.4f)
                    return centreY - y;
            }
            return 0;
        };
        // The loud first second stands 85 px or more above the centre line, the quiet second about a tenth of it.
        for (int x = kExpandedStrip.getX() + 10; x < kExpandedStrip.getCentreX() - 10; x += 16)
            EXPECT_GE(barHeight(x), 85) << themeName(theme) << " " << x;
        for (int x = kExpandedStrip.getCentreX() + 10; x < kExpandedStrip.getRight() - 10; x += 16)
        {
            EXPECT_GE(barHeight(x), 4) << themeName(theme) << " " << x;
            EXPECT_LE(barHeight(x), 16) << themeName(theme) << " " << x;
        }
        // A second click closes it again.
        manager.mouseDown(mouseAt(manager, {400.0f, static_cast<float>(centreY)}));
        manager.mouseUp(mouseAt(manager, {400.0f, static_cast<float>(centreY)}));
        EXPECT_FALSE(editor->isFooterWaveformExpanded());
    }
}

TEST_F(FooterPaintTest, TheHelpOverlayOpensWithHAndClosesOnItsCloseButton)
{
    for (const auto theme : {kLightTheme, kSmileTheme})
    {
        auto other = openEditor(theme);
        other->setFocusAssumedForTesting(true);
        other->keyPressed(juce::KeyPress('h', {}, 'h'));
        for (int i = 0; i < 14; ++i)
            tick(*other);
        const auto image = renderComponent(*other);
        keepImage(image, "help-overlay-" + themeName(theme));
        // Fully faded in, the panel takes the overlay's own opacity (1) in place of its colour's alpha; its outline in
        // the overlay text colour is a one-pixel line across two pixel columns.
        const auto colours = other->themeColour();
        const auto panel = colours.panel.withAlpha(1.0f);
        EXPECT_TRUE(closeColours(image.getPixelAt(100, 630), panel, 4))
            << themeName(theme) << " " << image.getPixelAt(100, 630).toString();
        const auto edge = strongestPixel(image, {78, 300, 5, 1}, panel);
        EXPECT_GT(std::abs(edge.getBrightness() - panel.getBrightness()), 0.3f) << themeName(theme);
    }
    auto editor = openEditor(kDarkTheme);
    editor->setFocusAssumedForTesting(true);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h')));
    for (int i = 0; i < 14; ++i)
        tick(*editor);
    ASSERT_FLOAT_EQ(editor->getHelpOverlayAlpha(), 1.0f);
    const auto image = renderComponent(*editor);
    keepImage(image, "help-overlay-dark");
    const auto colours = editor->themeColour();
    // The panel (80 px in from the sides, 120 from top and bottom) over the loops, its title at the top.
    EXPECT_EQ(editor->getHelpOverlayBounds(), juce::Rectangle<int>(80, 120, 680, 520));
    EXPECT_TRUE(hasPixelOf(image, {300, 136, 240, 30}, colours.secondary, 20));
    EXPECT_TRUE(hasPixelOf(image, {100, 220, 300, 30}, colours.primary, 20));
    const auto close = editor->getHelpCloseButtonBounds();
    EXPECT_EQ(close, juce::Rectangle<float>(760.0f - 10.0f - 24.0f, 130.0f, 24.0f, 24.0f));
    EXPECT_TRUE(hasPixelOf(image, close.toNearestInt(), colours.primary, 20));

    // A press inside the panel is kept by the overlay; one on the close button closes it.
    auto& manager = editor->getLoopManager();
    manager.mouseDown(mouseAt(manager, {300.0f, 300.0f}));
    EXPECT_TRUE(editor->isHelpOverlayVisible());
    manager.mouseDown(mouseAt(manager, close.getCentre()));
    EXPECT_FALSE(editor->isHelpOverlayVisible());
    EXPECT_FALSE(loadShowHelpOnStartup(settings.uiSettings()));
    // H opens it again, and H closes it.
    editor->keyPressed(juce::KeyPress('h', {}, 'h'));
    EXPECT_TRUE(editor->isHelpOverlayVisible());
    editor->keyPressed(juce::KeyPress('h', {}, 'h'));
    EXPECT_FALSE(editor->isHelpOverlayVisible());
}

TEST_F(FooterPaintTest, TheBusyNoticeShowsTheHoldAndItsCompletionInEachTheme)
{
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        auto editor = openEditor(theme);
        editor->setFocusAssumedForTesting(true);
        bool keyHeld = true;
        editor->setKeyStateForTesting([&](int keyCode) { return keyHeld && (keyCode == 'z' || keyCode == 'Z'); });
        const auto colours = editor->themeColour();
        const auto centre = editor->getBusyNoticeBounds().getCentre().roundToInt();
        EXPECT_EQ(editor->getBusyNoticeBounds(), juce::Rectangle<float>(752.0f, 600.0f, 74.0f, 72.0f));

        holdTestClock = 10.0;
        ASSERT_TRUE(editor->keyPressed(juce::KeyPress('z', {}, 'z')));
        holdTestClock = 10.5;
        editor->timerCallback();
        const auto midHold = renderComponent(*editor);
        keepImage(midHold, "notice-mid-hold-" + themeName(theme));
        // Half the arc, from twelve o'clock round to six, in the primary colour at the ring's right; the left half
        // only in the faint base ring.
        EXPECT_TRUE(hasPixelOf(midHold, {centre.x + 14, centre.y - 3, 6, 6}, colours.primary, 40)) << themeName(theme);
        EXPECT_FALSE(hasPixelOf(midHold, {centre.x - 20, centre.y - 3, 6, 6}, colours.primary, 40)) << themeName(theme);
        // The verb above the ring.
        EXPECT_TRUE(hasPixelOf(midHold, {752, 580, 74, 22},
                               colours.background.overlaidWith(colours.primary.withAlpha(0.78f)), 30))
            << themeName(theme);

        // Completed with the presets file out of reach (its folder would lie inside a file): the failed save shows
        // in the failure colour.
        const auto blocked = settings.get().getChildFile("blocked");
        blocked.replaceWithText("a file, not a folder");
        ScopedEnvironment unreachable("KOVO_SETTINGS_DIR",
                                      blocked.getChildFile("inside").getFullPathName().toRawUTF8());
        holdTestClock = 11.0;
        editor->timerCallback();
        EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "saving");
        EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
        const auto done = renderComponent(*editor);
        keepImage(done, "notice-failed-" + themeName(theme));
        EXPECT_TRUE(hasPixelOf(done, {centre.x + 14, centre.y - 3, 8, 6}, colours.accent, 40)) << themeName(theme);
        holdTestClock = 11.5;
        for (int i = 0; i < 60; ++i)
            editor->timerCallback();
    }
}

TEST_F(FooterPaintTest, AHeldXClearsTheLoopAndAClearOfAGoneLoopFails)

{
    auto editor = openEditor(kLightTheme);
    editor->setFocusAssumedForTesting(true);
    bool keyHeld = true;
    editor->setKeyStateForTesting([&](int keyCode) { return keyHeld && (keyCode == 'x' || keyCode == 'X'); });
    const auto colours = editor->themeColour();
    const auto noticeArea = editor->getBusyNoticeBounds();
    EXPECT_EQ(noticeArea, juce::Rectangle<float>(752.0f, 600.0f, 74.0f, 72.0f));

    holdTestClock = 10.0;
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('x', {}, 'x')));
    holdTestClock = 10.5;
    editor->timerCallback();
    const auto midHold = renderComponent(*editor);
    keepImage(midHold, "notice-mid-hold-light");
    // Half the arc, from twelve o'clock round to six, in the primary colour at the ring's right.
    const auto centre = noticeArea.getCentre().roundToInt();
    EXPECT_TRUE(hasPixelOf(midHold, {centre.x + 14, centre.y - 3, 6, 6}, colours.primary, 40));

    holdTestClock = 11.0;
    editor->timerCallback();
    EXPECT_EQ(editor->getHoldAction(), 0);
    EXPECT_TRUE(editor->getBusyNotice().isCompletionShowing());
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "clearing");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    const auto done = renderComponent(*editor);
    keepImage(done, "notice-completion-light");
    EXPECT_TRUE(hasPixelOf(done, {centre.x + 14, centre.y - 3, 8, 6}, colours.primary, 40));
    // The clear emptied the recorded buffer.
    EXPECT_TRUE(std::all_of(leftSamplesOf(*processor, loop).begin(), leftSamplesOf(*processor, loop).end(),
                            [](double v) { return v == 0.0; }));

    // A clear of a loop that is gone fails: the ring in the accent colour. X is let go first: a press completes
    // one hold only.
    keyHeld = false;
    for (const double seconds : {11.5, 12.0})
    {
        holdTestClock = seconds;
        editor->timerCallback();
    }
    keyHeld = true;
    for (int i = 0; i < 40; ++i)
        tick(*editor);
    const auto doomed = *editor->getLoopManager().getSelectedLoop();
    holdTestClock = 20.0;
    editor->keyPressed(juce::KeyPress('x', {}, 'x'));
    processor->deleteLoop(doomed);
    holdTestClock = 21.0;
    editor->timerCallback();
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
    const auto failed = renderComponent(*editor);
    keepImage(failed, "notice-failed-light");
    EXPECT_TRUE(hasPixelOf(failed, {centre.x + 14, centre.y - 3, 8, 6}, colours.accent, 40));
}

TEST_F(FooterPaintTest, TheFooterPaintsTheModelsNamesValuesLfoLinesAndValueEditorInEachTheme)
{
    namespace k = control_kind;
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        const auto colours = themeColoursFor(theme);
        auto editor = openEditor(theme);
        editor->setFocusAssumedForTesting(true);
        editor->getFooter().setClock([] { return holdTestClock; });
        holdTestClock = 50.0;
        auto& manager = editor->getLoopManager();
        ASSERT_EQ(editor->selectedParameterKind(), k::kVolume);

        // The name over the value, both from the model.
        editor->applyTypedValue(k::kVolume, -6.0);
        tick(*editor);
        EXPECT_EQ(editor->buildFooterInfoText(), "Volume\n-6.0dB");
        const auto plain = renderComponent(*editor);
        EXPECT_TRUE(hasPixelOf(plain, kNameStrip, colours.secondary)) << themeName(theme);
        EXPECT_TRUE(hasPixelOf(plain, kValueStrip, colours.secondary)) << themeName(theme);
        EXPECT_FALSE(hasPixelOf(plain, kThirdStrip, colours.secondary)) << themeName(theme);

        // A double click on the value line opens the value editor over it: the typed value, selected, in the
        // theme's ink, the name line still above it.
        manager.mouseDown(mouseAt(manager, kValueStrip.getCentre().toFloat(), 2));
        ASSERT_TRUE(editor->isValueEditorActive());
        EXPECT_EQ(editor->getValueEditor().getText(), "-6");
        EXPECT_EQ(editor->getValueEditor().getBounds(), kValueStrip.reduced(1));
        const auto typing = renderComponent(*editor);
        keepImage(typing, "footer-value-editor-" + themeName(theme));
        EXPECT_TRUE(hasPixelOf(typing, kValueStrip, colours.primary, 40)) << themeName(theme);
        EXPECT_TRUE(hasPixelOf(typing, kNameStrip, colours.secondary)) << themeName(theme);
        // Keys go to the field while it is open; Escape closes it with the value as it was.
        EXPECT_FALSE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
        editor->getValueEditor().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_FALSE(editor->isValueEditorActive());
        EXPECT_DOUBLE_EQ(editor->parameterValue(k::kVolume), -6.0);

        // L: the LFO's range, its period, and the name with the LFO's value, three lines.
        ASSERT_TRUE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
        const auto lines = juce::StringArray::fromLines(editor->buildFooterInfoText());
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "[-9.6dB, -2.4dB]");
        EXPECT_TRUE(lines[1].endsWith(" sec"));
        EXPECT_EQ(lines[2], "Volume: -6.0dB");
        const auto withLfo = renderComponent(*editor);
        keepImage(withLfo, "footer-lfo-" + themeName(theme));
        for (const auto strip : {kThirdStrip, kNameStrip, kValueStrip})
            EXPECT_TRUE(hasPixelOf(withLfo, strip, colours.secondary)) << themeName(theme) << " " << strip.getY();
    }
}

TEST_F(FooterPaintTest, AFrameRepaintsTheFooterHeadsWhereTheyAreAndWhereTheyWere)
{
    // The loop plays with a note now and then: every pixel of the footer waveform's strip and head rows that a frame
    // changes lies in what the frame asks to repaint, so no head is left behind.
    processor->getEngine().transport(loop, kovo::TransportCommand::Play);
    auto editor = openEditor(kDarkTheme);
    const juce::Rectangle<int> footerRows(kWaveformStrip.getX() - 8, kWaveformStrip.getY(),
                                          kWaveformStrip.getWidth() + 16, 40);
    editor->takeFooterWaveformRepaints();
    auto before = renderComponent(*editor);
    int changedPixels = 0;
    for (int frame = 0; frame < 90; ++frame)
    {
        playNoteFrame(frame);
        const auto repaints = editor->takeFooterWaveformRepaints();
        const auto after = renderComponent(*editor);
        for (int y = footerRows.getY(); y < footerRows.getBottom(); ++y)
            for (int x = footerRows.getX(); x < footerRows.getRight(); ++x)
                if (after.getPixelAt(x, y) != before.getPixelAt(x, y))
                {
                    ++changedPixels;
                    ASSERT_TRUE(repaints.containsPoint({x, y})) << "frame " << frame << " at " << x << "," << y;
                }
        before = after;
    }
    keepImage(before, "footer-heads-playing");
    EXPECT_GT(changedPixels, 100);
}

TEST_F(FooterPaintTest, TheFooterDrawnStraightIntoThePixelsEqualsTheFrameworksOwnDrawing)
{
    // The waveform, narrow and expanded, with its window marks and the heads' dots and triangles over frames of a
    // loop playing notes, in every theme: drawn where it can be straight into the software renderer's pixels and
    // drawn by the framework alone, the window is the same bit for bit.
    processor->getEngine().transport(loop, kovo::TransportCommand::Play);
    for (const auto theme : {kDarkTheme, kLightTheme, kSmileTheme})
    {
        auto editor = openEditor(theme);
        for (int frame = 0; frame < 90; ++frame)
        {
            playNoteFrame(frame);
            if (frame % 5 == 4)
            {
                ASSERT_EQ(differingPixels(renderComponent(*editor), renderComponentByFramework(*editor)), 0)
                    << themeName(theme) << " frame " << frame;
            }
        }
        auto& manager = editor->getLoopManager();
        manager.mouseDown(mouseAt(manager, kWaveformStrip.getCentre().toFloat()));
        manager.mouseUp(mouseAt(manager, kWaveformStrip.getCentre().toFloat()));
        ASSERT_TRUE(editor->isFooterWaveformExpanded());
        tick(*editor);
        EXPECT_EQ(differingPixels(renderComponent(*editor), renderComponentByFramework(*editor)), 0)
            << themeName(theme) << " expanded";
    }
}
