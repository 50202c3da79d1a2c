/*
 * Keeps the editor's buttons in step with the theme, the loops and the window, and handles the
 * startup help and completion notices. A theme change passes through setTheme to
 * updateThemeButtons, which also refreshes the full screen and transport buttons. Those two
 * refreshes run again on every timer tick, so setButtonColours remembers what it last applied and
 * returns early when nothing changed.
 */
#include "KovoEditor.h"

#include "SettingsDirectory.h"
#include "UiSettings.h"

#include <cmath>

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

constexpr double kRateTolerance = 1e-6;
constexpr float kInactiveAlpha = 0.82f;
} // namespace

void KovoEditor::setButtonColours(juce::ShapeButton& button, juce::Colour base)
{
    // The framework's button takes new colours without drawing them, and the editor repaints only what changed.
    static const juce::Identifier kShownColour{"kovoShownColour"};
    // Widened to 64 bits so an opaque colour stays positive: white, 0xffffffff, is stored as
    // 4294967295 and compares equal when read back.
    const auto argb = static_cast<juce::int64>(base.getARGB());
    auto& properties = button.getProperties();
    // The contains test is needed because a missing property reads as 0, which would match fully
    // transparent black and skip the first colouring. Comparing the base alone is enough, as the
    // other two colours derive from it.
    if (properties.contains(kShownColour) && static_cast<juce::int64>(properties[kShownColour]) == argb)
        return;
    properties.set(kShownColour, argb);
    button.setColours(base, base.withAlpha(0.7f), base.withAlpha(0.5f));
    button.repaint();
}

void KovoEditor::setButtonIcon(juce::ShapeButton& button, const juce::Path& icon)
{
    // An empty path leaves the button with the shape it already has. The flags keep the button's
    // size, keep the icon's proportions and draw no shadow.
    if (!icon.isEmpty())
        button.setShape(icon, false, true, false);
}

void KovoEditor::setTheme(UiTheme newTheme, bool persist)
{
    const auto old = theme;
    // Assigned before the button update, which reads the member to pick colours, icon and tooltip.
    // The buttons are refreshed even when the theme stays the same; the full repaint is kept for a
    // real change.
    theme = newTheme;
    loopManager.setTheme(theme);
    updateThemeButtons();
    if (old != theme)
        repaint();
    if (persist)
        saveTheme(uiSettingsFileIn(getSettingsDirectory()), theme);
}

void KovoEditor::cycleTheme()
{
    setTheme(nextTheme(theme), true);
}

void KovoEditor::updateThemeButtons()
{
    const auto muted = themeMutedColour();
    setButtonIcon(runtimeWebButton, terminalIcon);
    setButtonColours(runtimeWebButton, muted);

    setButtonIcon(tapePlayButton, playIcon);
    setButtonIcon(tapeStopButton, stopIcon);
    setButtonIcon(tapeFastForwardButton, fastForwardIcon);
    setButtonIcon(tapeRewindButton, rewindIcon);
    setButtonIcon(tapeRecordButton, recordIcon);

    updateFullScreenButton();

    // The theme button shows the theme the next press selects.
    const auto& nextIcon = theme == kDarkTheme ? smileIcon : theme == kSmileTheme ? sunIcon : moonIcon;
    setButtonIcon(themeButton, nextIcon);
    setButtonColours(themeButton, muted);
    themeButton.setTooltip(themeToggleTooltip(theme));

    setButtonIcon(monomeStatusButton, gridIcon);
    setButtonColours(monomeStatusButton, muted);

    updateTransportButtons();
}

void KovoEditor::updateTransportButtons()
{
    const auto colours = themeColour();
    const auto inactive = colours.secondary.withAlpha(kInactiveAlpha);
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;

    if (const auto selected = loopManager.getSelectedLoop())
    {
        // A loop without info counts as stopped at rate 1, so Stop lights. While playing, rate 1
        // lights Play, 2 or 0.5 lights Fast Forward and -1 lights Rewind; at rate 0 none of these
        // lights. Record is independent of them.
        const auto info = getLoopInfoFor(*selected);
        const bool playing = info && info->isPlaying;
        const bool recording = info && info->isRecording;
        const double rate = info ? info->rate : 1.0;
        play = playing && std::abs(rate - 1.0) <= kRateTolerance;
        stop = !playing;
        fastForward = playing && rate > 0.0 && std::abs(rate - 1.0) > kRateTolerance;
        rewind = playing && rate < -kRateTolerance;
        record = recording;
    }
    else
    {
        // With no loop selected, the buttons sum up all loops that have info. Three of three
        // playing lights Play, none of three lights Stop, and two of three lights neither, as does
        // having no loops at all.
        int known = 0, playingCount = 0;
        for (const auto handle : processor.getLoopHandles())
            if (const auto info = getLoopInfoFor(handle))
            {
                ++known;
                playingCount += info->isPlaying ? 1 : 0;
            }
        play = known > 0 && playingCount == known;
        stop = known > 0 && playingCount == 0;
    }

    setButtonColours(tapePlayButton, play ? colours.primary : inactive);
    setButtonColours(tapeStopButton, stop ? colours.primary : inactive);
    setButtonColours(tapeFastForwardButton, fastForward ? colours.primary : inactive);
    setButtonColours(tapeRewindButton, rewind ? colours.primary : inactive);
    setButtonColours(tapeRecordButton, record ? colours.accent : inactive);
}

void KovoEditor::updateFullScreenButton()
{
    if (!isStandalone())
    {
        fullScreenButton.setVisible(false);
        fullScreenButton.setBounds({});
        return;
    }
    setButtonColours(fullScreenButton, themeMutedColour());
    const auto* peer = getPeer();
    // Without a peer, as before the window is on the desktop, the state counts as windowed. Icon
    // and tooltip name what a press will do, not the current state.
    const bool fullScreen = peer != nullptr && peer->isFullScreen();
    setButtonIcon(fullScreenButton, fullScreen ? minimizeIcon : maximizeIcon);
    fullScreenButton.setTooltip(fullScreen ? "Exit full screen" : "Enter full screen");
}

void KovoEditor::openRuntimeWebEditor()
{
    // The policy is checked before the URL is asked for, so the log tells a disabled runtime from
    // one that has no address to offer.
    if (!processor.shouldStartZuliRuntime())
    {
        log(juce::String("[zuli] runtime web UI disabled by policy; ") +
            "Set KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
        return;
    }
    const auto url = processor.getZuliRuntimeWebUrl();
    if (url.isEmpty())
    {
        log("[zuli] runtime web UI unavailable");
        return;
    }
    juce::URL(url).launchInDefaultBrowser();
}

void KovoEditor::showStartupHelp()
{
    if (startupCallDone)
        return;
    // Set before the pending check, so the first call uses up the one chance even if no help was
    // pending then.
    startupCallDone = true;
    if (!startupHelpPending)
        return;
    startupHelpPending = false;
    if (controlsHidden)
    {
        helpOverlayAlpha = 0.0f;
        helpOverlayTarget = 0.0f;
        return;
    }
    if (showHelpOnStartup)
    {
        // Only the target is raised; the timer then fades the overlay in from 0.
        helpOverlayTarget = 1.0f;
        helpOverlayAlpha = 0.0f;
        repaint();
    }
}

void KovoEditor::showBusyCompletion(const juce::String& verb, const juce::String& target, int failed, bool burst)
{
    busyNotice.setBounds(getBusyNoticeBounds());
    busyNotice.showCompletion(verb, target, failed, 0.45, burst);
    repaint();
}

void KovoEditor::showCompletionBurst(const juce::String& verb, const juce::String& target, bool failed, bool particles)
{
    showBusyCompletion(verb, target, failed ? 1 : 0, particles);
}
