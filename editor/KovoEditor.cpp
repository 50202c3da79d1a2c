/*
 * Builds the editor window and wires its parts to the processor. The constructor works in a fixed
 * order: window size, font, loop area hooks, icons, buttons, theme, first selection, startup
 * preset, and last the frame timer, so that no tick meets a half-built editor. Button clicks pass
 * through onButtonClick, which lets an open help overlay swallow them. The destructor stops the
 * timer before it stores the footer's selection.
 */
#include "KovoEditor.h"

#include "EditorClock.h"
#include "EditorIcons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

const char* const kRuntimeDisabledTooltip = "Runtime web editor is disabled in plugin wrappers. "
                                            "Set KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";
constexpr float kLookAndFeelMinimumScale = 0.7f;
constexpr int kStartupHelpDelayMs = 500;

const juce::Displays::Display* findMainDisplay()
{
    // Without a message manager the desktop is not asked at all. Null then means that no display
    // is known, and chooseWindowSize works with that.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return nullptr;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}
} // namespace

juce::Font KovoEditor::EditorLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The size is the height less 10, at least 16, then scaled, and never under 12. At scale 0.7 a
    // height of 40 gives 21, while a height of 20 gives 11.2 and is raised to 12.
    const float size = std::max(12.0f, std::max(16.0f, static_cast<float>(buttonHeight - 10)) * uiScale);
    return KovoEditor::uiFont(typeface, size);
}

bool KovoEditor::FullBoundsShapeButton::hitTest(int x, int y)
{
    // The whole rectangle takes clicks, including the gaps in the icon's outline. The right and
    // bottom edges lie just outside.
    return x >= 0 && y >= 0 && x < getWidth() && y < getHeight();
}

KovoEditor::KovoEditor(KovoProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner), fullScreenButton("standalone-fullscreen", {}, {}, {}),
      themeButton("theme-toggle", {}, {}, {}), monomeStatusButton("monome-status", {}, {}, {}),
      runtimeWebButton("runtime-web", {}, {}, {}), tapePlayButton("tape-play", {}, {}, {}),
      tapeStopButton("tape-stop", {}, {}, {}), tapeFastForwardButton("tape-fast-forward", {}, {}, {}),
      tapeRewindButton("tape-rewind", {}, {}, {}), tapeRecordButton("tape-record", {}, {}, {}), loopManager(owner)
{
    // The ids repeat the names given in the initialiser list, and findButton searches by them, so
    // renaming a button changes its id as well.
    for (auto* button : allButtons())
        button->setComponentID(button->getName());

    // Step 5: every oscillator of the footer starts at its defaults (the footer model's own start values).
    connectFooter();

    // Steps 6 and 7: scale and window size.
    chooseWindowSize(findMainDisplay());

    // Step 8. The editor paints its whole area, so nothing behind it is painted.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // Step 9: the embedded font becomes the default sans-serif typeface of every child.
    uiTypeface = loadTypeface("Poppins-Regular.ttf");
    // The default look-and-feel is shared by the whole process, so this reaches beyond the
    // editor's own children. When the font did not load, the default is left alone.
    if (uiTypeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(uiTypeface);
    editorLookAndFeel.typeface = uiTypeface;

    // Step 10: the loop area's hooks.
    loopManager.setOnLoopDragged([this](double pan, double volumeDb) { dragSelectedLoopPanVolume(pan, volumeDb); });
    // The hooks capture this, which is valid because loopManager is a member and goes away with
    // the editor. They are set before the first refresh and selection below.
    loopManager.setOnSelectionChanged(
        [this](bool)
        {
            handleSelectionChanged();
            repaint();
        });
    loopManager.setOnPressFirst([this](const juce::MouseEvent& event) { return interceptLoopAreaPress(event); });
    loopManager.setOnHover([this](const juce::MouseEvent& event) { handleLoopAreaHover(event); });
    loopManager.setOnBackgroundDrag([this](double position) { setSelectedParameterFromPosition(position); });
    loopManager.setOnBackgroundDragEnd([this] { finishParameterDrag(); });
    addAndMakeVisible(loopManager);
    loopManager.followOwnerClock();

    // Step 11: icons, in the order of the icon table.
    sunIcon = makeSunIcon();
    // A source that fails leaves its icon empty and construction goes on.
    moonIcon = makeMoonIcon();
    smileIcon = loadSvgIcon("smile.svg");
    maximizeIcon = makeMaximizeIcon();
    minimizeIcon = makeMinimizeIcon();
    terminalIcon = makeTerminalPromptIcon();
    gridIcon = makeGridIcon();
    playIcon = loadSvgIcon("play.svg");
    stopIcon = loadSvgIcon("square.svg");
    fastForwardIcon = loadSvgIcon("fast-forward.svg");
    rewindIcon = loadSvgIcon("rewind.svg");
    recordIcon = loadSvgIcon("circle.svg");
    closeIcon = loadSvgIcon("x.svg");

    // Steps 12 and 13.
    configureButtons();
    configureValueEditor();

    // Steps 14 and 15.
    setTheme(loadTheme(), false);
    showHelpOnStartup = loadShowHelpOnStartup();

    // Step 16: the first selection follows the processor's active loop, else the first loop.
    loopManager.refresh(false);
    // The loop area is refreshed first so that it knows the loops before one is selected. With no
    // published active loop and no handles, nothing is selected here.
    if (const auto active = processor.getPublishedActiveLoop())
        loopManager.selectLoop(*active);
    else if (const auto handles = processor.getLoopHandles(); !handles.empty())
        loopManager.selectLoop(handles.front());

    // Step 17.
    handleSelectionChanged();
    refreshFooterFromSelection();
    restoreFooterSelection();

    // Step 18.
    decideStartupPreset();

    // Step 19: the global oscillators start around their parameters' values and stay off.
    lastTickSeconds = nowSeconds();
    commitSelectedLoopControls();
    footer.initializeGlobalLfos();

    // Step 20.
    footer.adoptPublishedGlobals();
    // Value and target are both 0, so the overlay starts hidden with no fade under way.
    helpOverlayAlpha = 0.0f;
    helpOverlayTarget = 0.0f;

    // Steps 21 to 23.
    startTimer(frameCadence.millisecondsToNextFrame(nowSeconds() * 1000.0));
    // The delayed call cannot be cancelled, and a host may close the editor within the half
    // second. The SafePointer turns null when the editor is deleted, and the call then does
    // nothing.
    juce::Component::SafePointer<KovoEditor> safeThis(this);
    juce::Timer::callAfterDelay(kStartupHelpDelayMs,
                                [safeThis]
                                {
                                    if (safeThis != nullptr)
                                        safeThis->showStartupHelp();
                                });
    logHostInfo();
}

KovoEditor::~KovoEditor()
{
    // Stopped first so that no further tick comes in while the editor is being taken down.
    stopTimer();
    keepFooterSelection(nowSeconds(), true);
}

bool KovoEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// Settles the scale first, then the size, then what depends on them. An override replaces the
// computed scale or size, but the limit to the available room comes after it and so applies to
// forced values too. A null mainDisplay is allowed.
void KovoEditor::chooseWindowSize(const juce::Displays::Display* mainDisplay)
{
    const float displayScale = std::max(primaryDisplayScale(), 1.0f);
    // -1 stands for an unknown dpi, here and in the debug line.
    const double dpi = mainDisplay != nullptr ? mainDisplay->dpi : -1.0;
    const float effective = effectiveDisplayScale(displayScale, dpi);
    const float derived = displayDerivedScale(effective);
    const float fit = areaFitScale(mainDisplay);
    const auto forced = uiScaleOverride();
    uiScale = forced.value_or(fit);
    // mainDisplay is dereferenced wherever room holds a value, so windowRoom must answer nothing
    // for a null display.
    const auto room = windowRoom(mainDisplay);
    if (room)
        uiScale = fitScaleIntoRoom(uiScale, *room, mainDisplay->userArea);
    // Taken from the scale after it was fitted to the room, so text and window shrink together.
    textScale = textScaleFor(uiScale);

    auto size = designWindowSize(uiScale);
    // Width and height are overridden separately: a width alone keeps the design height.
    const auto overrides = defaultWindowSize(isStandalone());
    if (overrides.width)
        size.x = *overrides.width;
    if (overrides.height)
        size.y = *overrides.height;
    if (room)
        size = fitSizeIntoRoom(size, *room, mainDisplay->userArea);
    controlsHidden = overrides.hideControls;

    // setSize can call resized at once, so uiScale, textScale and controlsHidden are set before
    // it.
    setSize(size.x, size.y);
    if (isStandalone())
    {
        setResizable(true, false);
        // The starting size is also the smallest. The upper limit is 4096 unless the start is
        // already larger: a width of 5000 gives limits of 5000 and 5000, so the maximum cannot
        // fall below the minimum.
        setResizeLimits(size.x, size.y, std::max(size.x, 4096), std::max(size.y, 4096));
    }
    else
    {
        // The framework's default constrainer would let a host resize the plug-in window.
        setResizable(false, false);
    }
    // Button text follows textScale only between 0.7 and 1: 0.5 is raised to 0.7, and 1.5 is held
    // at 1.
    editorLookAndFeel.uiScale = std::clamp(textScale, kLookAndFeelMinimumScale, 1.0f);
    busyNotice.setScale(textScale);

    // Everything from here on only prints diagnostics.
    if (!isUiScaleDebugEnabled())
        return;
    const auto user = mainDisplay != nullptr ? mainDisplay->userArea : juce::Rectangle<int>(-1, -1);
    const juce::String forcedText = forced ? juce::String(*forced, 3) : juce::String("none");
    // The arguments must match the format one by one in order and type, hence the casts to double.
    // The temporary strings behind the toRawUTF8 pointers live until the call returns.
    std::fprintf(
        stderr,
        "[UI_SCALE] stage=ctor algo=%s exec=%s wrapper=%s standalone=%d globalScale=%.3f displayScale=%.3f "
        "primaryScale=%.3f primaryDpi=%.1f primaryUser=%dx%d approxScale=%.3f forcedScale=%s "
        "effectiveScale=%.3f displayDerivedScale=%.3f areaFitScale=%.3f finalScale=%.3f textScale=%.3f "
        "editorSize=%dx%d\n",
        kUiScaleAlgorithm,
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toRawUTF8(),
        wrapperTypeName(static_cast<int>(juce::PluginHostType::jucePlugInClientCurrentWrapperType)).toRawUTF8(),
        isStandalone() ? 1 : 0, static_cast<double>(juce::Desktop::getInstance().getGlobalScaleFactor()),
        static_cast<double>(displayScale), mainDisplay != nullptr ? mainDisplay->scale : -1.0, dpi,
        mainDisplay != nullptr ? user.getWidth() : -1, mainDisplay != nullptr ? user.getHeight() : -1,
        static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(this)), forcedText.toRawUTF8(),
        static_cast<double>(effective), static_cast<double>(derived), static_cast<double>(fit),
        static_cast<double>(uiScale), static_cast<double>(textScale), getWidth(), getHeight());
    std::fflush(stderr);
}

// Wraps a button's action so that a click while the help overlay is visible closes the overlay and
// does nothing else. A handler set directly on onClick would bypass this.
void KovoEditor::onButtonClick(juce::Button& button, std::function<void()> action)
{
    button.onClick = [this, run = std::move(action)]
    {
        if (isHelpOverlayVisible())
        {
            closeHelpOverlay();
            return;
        }
        run();
    };
}

void KovoEditor::configureButtons()
{
    const auto handCursor = juce::MouseCursor::PointingHandCursor;

    onButtonClick(fullScreenButton,
                  [this]
                  {
                      // The button is hidden in a plug-in wrapper, and the action checks again
                      // because full screen would act on a window the host controls.
                      if (!isStandalone())
                          return;
                      if (auto* peer = getPeer())
                          peer->setFullScreen(!peer->isFullScreen());
                      // Runs after the toggle so that the button can show the new state.
                      updateFullScreenButton();
                  });
    // A button that took the focus on a click would draw the keys away from the editor, so the
    // buttons here refuse it.
    fullScreenButton.setWantsKeyboardFocus(false);
    fullScreenButton.setMouseCursor(handCursor);
    fullScreenButton.setTooltip("Enter full screen");
    addAndMakeVisible(fullScreenButton);
    // addAndMakeVisible has just made the button visible, so the real visibility has to be set
    // after it. The same order holds for the theme, tape and runtime buttons.
    fullScreenButton.setVisible(isStandalone() && !controlsHidden);

    onButtonClick(themeButton, [this] { cycleTheme(); });
    themeButton.setWantsKeyboardFocus(false);
    themeButton.setMouseCursor(handCursor);
    addAndMakeVisible(themeButton);
    themeButton.setVisible(!controlsHidden);

    monomeStatusButton.setWantsKeyboardFocus(false);
    monomeStatusButton.setEnabled(false);
    monomeStatusButton.setVisible(false);
    addAndMakeVisible(monomeStatusButton);

    onButtonClick(tapePlayButton, [this] { onTapePlay(); });
    onButtonClick(tapeStopButton, [this] { onTapeStop(); });
    onButtonClick(tapeFastForwardButton, [this] { onTapeFastForward(); });
    onButtonClick(tapeRewindButton, [this] { onTapeRewind(); });
    onButtonClick(tapeRecordButton, [this] { onTapeRecord(); });
    tapePlayButton.setTooltip("Play");
    tapeStopButton.setTooltip("Stop (press again for start)");
    tapeFastForwardButton.setTooltip("Fast Forward");
    tapeRewindButton.setTooltip("Rewind");
    tapeRecordButton.setTooltip("Record");
    for (auto* button :
         {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
    {
        button->setWantsKeyboardFocus(false);
        button->setMouseCursor(handCursor);
        addAndMakeVisible(*button);
        button->setVisible(!controlsHidden);
    }

    // Asked once, so tooltip, enabled state and visibility agree. A later change in the
    // processor's answer does not reach the button.
    const bool runtimeAllowed = processor.shouldStartZuliRuntime();
    runtimeWebButton.setTooltip(runtimeAllowed ? juce::String("Open runtime web editor")
                                               : juce::String(kRuntimeDisabledTooltip));
    onButtonClick(runtimeWebButton, [this] { openRuntimeWebEditor(); });
    runtimeWebButton.setWantsKeyboardFocus(false);
    runtimeWebButton.setMouseCursor(handCursor);
    addAndMakeVisible(runtimeWebButton);
    runtimeWebButton.setEnabled(runtimeAllowed);
    runtimeWebButton.setVisible(runtimeAllowed && !controlsHidden);
}

void KovoEditor::configureValueEditor()
{
    valueEditorControl.configure();
    // Added without being made visible, unlike the buttons.
    addChildComponent(valueEditor);
}

// Applies the last used preset only when the processor allows it and the stored index still
// exists. The presets must be loaded first, since the index is checked against their number: with
// 5 presets, 0 to 4 are valid.
void KovoEditor::decideStartupPreset()
{
    loadPresets();
    const int index = loadLastPresetIndex();
    const bool autoApply = processor.shouldAutoApplyStartupPreset();
    const bool valid = index >= 0 && index < static_cast<int>(presets.size());
    if (autoApply && valid)
    {
        log("[lifecycle] startup preset applying index=" + juce::String(index));
        applyPreset(index, false);
        return;
    }
    log(juce::String("[lifecycle] startup preset skipped; selecting init patch index=0 (") +
        (valid ? "last preset retained on disk only" : "no valid saved preset") + ")");
    // Only the index is set. No preset is applied on this path, so the processor keeps the sound
    // it already has.
    selectedPresetIndex = 0;
}

// The pointers lead to members and stay valid for the editor's lifetime. A new button has to be
// added here, and the array size raised, to get a component id and be found by findButton.
std::array<juce::ShapeButton*, 9> KovoEditor::allButtons()
{
    return {&fullScreenButton, &themeButton,           &monomeStatusButton, &runtimeWebButton, &tapePlayButton,
            &tapeStopButton,   &tapeFastForwardButton, &tapeRewindButton,   &tapeRecordButton};
}

juce::ShapeButton* KovoEditor::findButton(const juce::String& componentId)
{
    for (auto* button : allButtons())
        if (button->getComponentID() == componentId)
            return button;
    // An unknown id gives null, which the caller has to expect.
    return nullptr;
}

void KovoEditor::logHostInfo()
{
    log("[drop] host=" + juce::String(juce::PluginHostType().getHostDescription()) +
        " wrapper=" + wrapperTypeName(static_cast<int>(juce::PluginHostType::jucePlugInClientCurrentWrapperType)));
}
