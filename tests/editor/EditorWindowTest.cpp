/*
 * Checks the editor window as a whole: its themes, the layout of its top bar, environment
 * overrides, the startup preset, the help overlay and how the processor comes to open it. Tests
 * write stored settings or environment values first and construct a KovoEditor afterwards, because
 * construction is when those values are picked up. A direct timerCallback() call stands in for the
 * running timer, and button clicks are delivered by running the message loop for a short while.
 * Theme, preset index and the help flag persist through the settings folder, so a second editor
 * can see what an earlier one left there.
 */
#include "EditorRegistration.h"
#include "EditorTestSupport.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
class EditorWindowTest : public testing::Test
{
protected:
    // A standalone wrapper is the default here, since full screen, resizing and the window
    // overrides are expected only there. Tests of the plug-in case make their own processor.
    std::unique_ptr<KovoProcessor> processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    ScopedSettingsFolder settings;
};
} // namespace

TEST_F(EditorWindowTest, EachThemeDrawsItsBackgroundAndButtonColours)
{
    removeAllLoops(*processor);
    struct Case
    {
        UiTheme theme;
        const char* name;
        juce::uint32 background, muted, nextTooltipTheme;
    };
    const Case cases[] = {
        {kDarkTheme, "dark", 0xff000000, 0xff8f8f8f, 0},
        {kLightTheme, "light", 0xffffffff, 0xff5f5f5f, 0},
        {kSmileTheme, "smile", 0xfffbf8cc, 0xff5f5f5f, 0},
    };
    for (const auto& c : cases)
    {
        // Stored before the editor exists, because the editor is expected to start in the saved
        // theme without a setTheme() call.
        saveTheme(settings.uiSettings(), c.theme);
        KovoEditor editor(*processor);
        ASSERT_EQ(editor.getTheme(), c.theme);
        editor.timerCallback();
        const auto image = renderComponent(editor);
        keepImage(image, juce::String("window-") + c.name);

        const juce::Colour background(c.background);
        // One point lies near the middle of the window and one in the left margin below the top
        // bar. Both must stay free of controls for this to hold.
        EXPECT_EQ(image.getPixelAt(420, 400), background) << c.name;
        EXPECT_EQ(image.getPixelAt(5, 100), background) << c.name;

        // The theme button and the runtime button in the muted colour; inactive tape buttons in the muted colour
        // at alpha 0.82 over the background (no loop, so nothing plays).
        for (const auto* id : {"theme-toggle", "runtime-web"})
        {
            auto* button = editor.findButton(id);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible()) << id;
            EXPECT_TRUE(closeColours(strongestPixel(image, button->getBounds(), background), juce::Colour(c.muted), 4))
                << c.name << " " << id << " " << strongestPixel(image, button->getBounds(), background).toString();
        }
        // The blend is worked out per theme because the background shows through. In the dark
        // theme 0x8f is 143, and 143 * 0.82 over black gives about 117; in the light theme 95 *
        // 0.82 + 255 * 0.18 gives about 124.
        const auto inactive = background.overlaidWith(juce::Colour(c.muted).withAlpha(0.82f));
        for (const auto* id : {"tape-play", "tape-stop", "tape-record"})
        {
            auto* button = editor.findButton(id);
            EXPECT_TRUE(closeColours(strongestPixel(image, button->getBounds(), background), inactive, 4))
                << c.name << " " << id << " " << strongestPixel(image, button->getBounds(), background).toString();
        }
    }
}

TEST_F(EditorWindowTest, OpensAtTheDesignSizeWithItsButtonsInTheTopBar)
{
    KovoEditor editor(*processor);
    EXPECT_EQ(editor.getWidth(), 840);
    EXPECT_EQ(editor.getHeight(), 760);
    EXPECT_TRUE(editor.isResizable());
    // The left group advances by 24 pixels, an 18 pixel button and a gap of 6, giving x = 10, 34,
    // 58 and 82. The status button is 16 pixels high and sits one pixel lower, so its centre line
    // matches the others at y = 21.
    EXPECT_EQ(editor.findButton("standalone-fullscreen")->getBounds(), juce::Rectangle<int>(10, 12, 18, 18));
    EXPECT_EQ(editor.findButton("theme-toggle")->getBounds(), juce::Rectangle<int>(34, 12, 18, 18));
    EXPECT_EQ(editor.findButton("runtime-web")->getBounds(), juce::Rectangle<int>(58, 12, 18, 18));
    EXPECT_EQ(editor.findButton("monome-status")->getBounds(), juce::Rectangle<int>(82, 13, 16, 16));
    // The transport group is centred: 10 + 820 / 2 - 53 = 367.
    const char* const transport[] = {"tape-rewind", "tape-stop", "tape-play", "tape-fast-forward", "tape-record"};
    // The 53 is half the group's width: five buttons of 18 and four gaps of 4 make 106. The left
    // edges are therefore 367, 389, 411, 433 and 455.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(editor.findButton(transport[i])->getBounds(), juce::Rectangle<int>(367 + 22 * i, 12, 18, 18));

    const std::pair<const char*, const char*> tooltips[] = {
        {"tape-play", "Play"},
        {"tape-stop", "Stop (press again for start)"},
        {"tape-fast-forward", "Fast Forward"},
        {"tape-rewind", "Rewind"},
        {"tape-record", "Record"},
        {"standalone-fullscreen", "Enter full screen"},
        {"runtime-web", "Open runtime web editor"},
    };
    for (const auto& [id, tooltip] : tooltips)
        EXPECT_EQ(editor.findButton(id)->getTooltip(), juce::String(tooltip)) << id;
    for (auto* button : {editor.findButton("tape-play"), editor.findButton("theme-toggle")})
    {
        // A button that took the focus on a click would draw later key presses away from the
        // editor.
        EXPECT_FALSE(button->getWantsKeyboardFocus());
        // The whole square reacts, corners included, and not just the drawn icon. Valid
        // coordinates run from 0 to 17, so x = 18 is already outside.
        EXPECT_TRUE(button->hitTest(0, 0));
        EXPECT_TRUE(button->hitTest(17, 17));
        EXPECT_FALSE(button->hitTest(18, 5));
    }
    // The grid status button shows only while a grid is connected, which none is here.
    editor.timerCallback();
    EXPECT_FALSE(editor.findButton("monome-status")->isVisible());
    EXPECT_EQ(editor.findButton("monome-status")->getTooltip(), "monome: disconnected");
}

TEST_F(EditorWindowTest, ThemeCycleTooltipsAndTheStoredTheme)
{
    saveTheme(settings.uiSettings(), kDarkTheme);
    KovoEditor editor(*processor);
    auto* themeButton = editor.findButton("theme-toggle");
    struct Step
    {
        UiTheme theme;
        const char* tooltip;
    };
    // The cycle runs dark, smile, light and back to dark, and each tooltip names the theme that
    // the next click brings. The last row repeats the first to prove that the cycle closes.
    const Step steps[] = {
        {kDarkTheme, "Switch to smile mode"},
        {kSmileTheme, "Switch to light mode"},
        {kLightTheme, "Switch to dark mode"},
        {kDarkTheme, "Switch to smile mode"},
    };
    for (const auto& step : steps)
    {
        EXPECT_EQ(editor.getTheme(), step.theme);
        EXPECT_EQ(themeButton->getTooltip(), juce::String(step.tooltip));
        EXPECT_EQ(editor.getLoopManager().getTheme(), step.theme);
        // triggerClick() only posts the click as a message, so the theme changes while the
        // dispatch loop below runs, not during this call.
        themeButton->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        // The last row has no successor to compare with. The row's index comes from its address,
        // so the loop variable must stay a reference; a copy would not lie inside the array.
        if (&step != &steps[3])
        {
            EXPECT_EQ(loadTheme(settings.uiSettings()), steps[&step - steps + 1].theme);
        }
    }
    // A stored value outside the table is drawn as dark and cycles like dark.
    editor.setTheme(7, false);
    EXPECT_EQ(editor.themeColour().background, juce::Colour(0xff000000));
    EXPECT_EQ(themeButton->getTooltip(), "Switch to dark mode");
    editor.cycleTheme();
    EXPECT_EQ(editor.getTheme(), kSmileTheme);
}

TEST_F(EditorWindowTest, HiddenControlsAndWindowOverridesApplyToTheStandaloneOnly)
{
    {
        // The variables must be set before the editor is constructed, because its size is read
        // straight afterwards.
        ScopedEnvironment hide("HIDE_CONTROLS", "1");
        // A trailing space is accepted, so the width becomes 1000. The height on the next line
        // ends in letters and is rejected as a whole, which leaves the default of 760 instead of
        // 600.
        ScopedEnvironment width("WINDOW_WIDTH", "1000 ");
        ScopedEnvironment height("WINDOW_HEIGHT", "600px");
        KovoEditor editor(*processor);
        EXPECT_TRUE(editor.areControlsHidden());
        EXPECT_EQ(editor.getWidth(), 1000);
        EXPECT_EQ(editor.getHeight(), 760);
        // The grid status button is visible until the first tick has read the grid's status.
        editor.timerCallback();
        for (const auto* id : {"standalone-fullscreen", "theme-toggle", "runtime-web", "monome-status", "tape-play",
                               "tape-stop", "tape-fast-forward", "tape-rewind", "tape-record"})
        {
            EXPECT_FALSE(editor.findButton(id)->isVisible()) << id;
            EXPECT_TRUE(editor.findButton(id)->getBounds().isEmpty()) << id;
        }
        // Hidden controls suppress the startup help too. Without that, the tick below would
        // already have raised the alpha above zero.
        editor.showStartupHelp();
        editor.timerCallback();
        EXPECT_EQ(editor.getHelpOverlayAlpha(), 0.0f);
        EXPECT_FALSE(editor.isHelpOverlayVisible());
    }
    {
        ScopedEnvironment hide("HIDE_CONTROLS", "yes");
        ScopedEnvironment width("WINDOW_WIDTH", "1000");
        // The same kind of overrides are set, but under a plug-in wrapper they have no effect: the
        // controls stay and the width remains 840.
        auto plugin = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        KovoEditor editor(*plugin);
        EXPECT_FALSE(editor.areControlsHidden());
        EXPECT_EQ(editor.getWidth(), 840);
        EXPECT_FALSE(editor.isResizable());
        // In a plug-in host there is no full-screen button, and the script runtime is refused by policy.
        EXPECT_FALSE(editor.findButton("standalone-fullscreen")->isVisible());
        EXPECT_TRUE(editor.findButton("standalone-fullscreen")->getBounds().isEmpty());
        // The row closes up when the full-screen button is absent, so the theme button moves from
        // x = 34 to the first place at 10.
        EXPECT_EQ(editor.findButton("theme-toggle")->getX(), 10);
        auto* runtime = editor.findButton("runtime-web");
        EXPECT_FALSE(runtime->isVisible());
        EXPECT_FALSE(runtime->isEnabled());
        EXPECT_EQ(runtime->getTooltip(), "Runtime web editor is disabled in plugin wrappers. Set "
                                         "KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
        LogCapture log;
        // Called directly, past the hidden button, to show that the policy is enforced in the
        // action itself as well as in the button's state.
        editor.openRuntimeWebEditor();
        EXPECT_TRUE(log.contains("[zuli] runtime web UI disabled by policy; Set KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to "
                                 "enable in plugin wrappers."));
    }
}

TEST_F(EditorWindowTest, StartupPresetDecisionLogsItsReason)
{
    struct Case
    {
        int storedIndex;
        bool restoredFirst;
        int selected;
        const char* line;
    };
    // The bounds follow from the sixteen presets: valid indices are 0 to 15, so 16 is the first
    // one past the end and -1 lies below the start. Both fall back to the init patch at index 0.
    const Case cases[] = {
        {3, false, 3, "[lifecycle] startup preset applying index=3"},
        {3, true, 0,
         "[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on disk only)"},
        {16, false, 0, "[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"},
        {-1, false, 0, "[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"},
    };
    for (const auto& c : cases)
    {
        // Each row needs a new processor, because the answer to the startup question is remembered
        // there and would carry over into the next row.
        auto fresh = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        // The result is dropped on purpose: asking is what matters. Once asked, the processor
        // makes the editor skip the preset, as the first two rows show with the same stored index.
        if (c.restoredFirst)
            fresh->shouldAutoApplyStartupPreset();
        saveLastPresetIndex(settings.uiSettings(), c.storedIndex);
        // Must exist before the editor, because the line is logged while the editor is being
        // constructed.
        LogCapture log;
        KovoEditor editor(*fresh);
        EXPECT_TRUE(log.contains(c.line)) << log.lines.joinIntoString("\n");
        EXPECT_EQ(editor.getPresets().size(), 16u);
        EXPECT_EQ(editor.getSelectedPresetIndex(), c.selected);
        // The decision writes nothing back.
        EXPECT_EQ(loadLastPresetIndex(settings.uiSettings()), c.storedIndex);
    }
}

TEST_F(EditorWindowTest, StartupHelpFadesInOnceAndAButtonClickOnlyClosesIt)
{
    KovoEditor editor(*processor);
    EXPECT_TRUE(editor.getShowHelpOnStartup());
    EXPECT_FALSE(editor.isHelpOverlayVisible());
    editor.showStartupHelp();
    EXPECT_EQ(editor.getHelpOverlayTarget(), 1.0f);
    EXPECT_TRUE(editor.isHelpOverlayVisible());
    for (int tick = 1; tick <= 3; ++tick)
    {
        editor.timerCallback();
        // The alpha grows by 0.08 a tick, so the three ticks give 0.08, 0.16 and 0.24. The
        // tolerance allows for rounding in the float sum.
        EXPECT_NEAR(editor.getHelpOverlayAlpha(), 0.08f * static_cast<float>(tick), 1e-6f);
    }

    // While the overlay shows, a button click closes it and does nothing else.
    const auto themeBefore = editor.getTheme();
    // At alpha 0.24 the overlay is still fading in, but it already counts as showing and takes the
    // click.
    editor.findButton("theme-toggle")->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(editor.getTheme(), themeBefore);
    EXPECT_FALSE(editor.isHelpOverlayVisible());
    // Closing drops the alpha to zero at once, without fading out.
    EXPECT_EQ(editor.getHelpOverlayAlpha(), 0.0f);
    // Closing also stores that the help is not wanted at startup, and this setting is what keeps
    // the second editor below from showing it.
    EXPECT_FALSE(loadShowHelpOnStartup(settings.uiSettings()));

    // The deferred call runs once per editor.
    editor.showStartupHelp();
    EXPECT_FALSE(editor.isHelpOverlayVisible());
    KovoEditor second(*processor);
    second.showStartupHelp();
    EXPECT_FALSE(second.isHelpOverlayVisible());
}

TEST_F(EditorWindowTest, TheRegisteredFactoryMakesTheProcessorOpenThisWindow)
{
    // No factory may be registered at this point, otherwise the first check fails. The test
    // therefore relies on others leaving the factory unset.
    std::unique_ptr<juce::AudioProcessorEditor> generic(processor->createEditor());
    EXPECT_EQ(dynamic_cast<KovoEditor*>(generic.get()), nullptr);
    // Each editor is destroyed before the next is created, so the processor does not have two of
    // them at a time.
    generic.reset();
    registerKovoEditor();
    std::unique_ptr<juce::AudioProcessorEditor> own(processor->createEditor());
    EXPECT_NE(dynamic_cast<KovoEditor*>(own.get()), nullptr);
    own.reset();
    // The factory is static and outlives this test's processor. Clearing it stops later tests from
    // getting this window out of createEditor().
    KovoProcessor::setEditorFactory(nullptr);
}
