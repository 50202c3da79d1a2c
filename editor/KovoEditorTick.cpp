/*
 * Drives the editor frame by frame: each timer tick re-arms the timer, advances notices and fades,
 * and pulls the processor's state into the window. The footer and loop selection are refreshed
 * before the transport buttons, because following the processor's active loop can change the
 * selection those buttons show. Values such as the CPU figure and the grid status are compared
 * with what is on screen, so an unchanged value costs no repaint of the top strip.
 */
#include "KovoEditor.h"

#include "EditorClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double kDefaultTickSeconds = 1.0 / 60.0;
constexpr double kLongestTickSeconds = 0.1;
constexpr double kCpuRiseShare = 0.12;
constexpr double kCpuFallShare = 0.03;
constexpr float kHelpFadeStep = 0.08f;
// Two empty sides are equal whatever their handles hold; handles are compared only when both sides
// have one.
bool sameActive(bool hasA, kovo::VoiceHandle a, bool hasB, kovo::VoiceHandle b)
{
    return hasA == hasB && (!hasA || sameVoiceHandle(a, b));
}
} // namespace

void KovoEditor::timerCallback()
{
    // The interval is worked out anew for each frame, before the tick's work. A timer that has
    // been stopped is not started again.
    if (isTimerRunning())
        startTimer(frameCadence.millisecondsToNextFrame(nowSeconds() * 1000.0));
    if (isUiScaleDebugEnabled() && !timerScaleLineWritten)
    {
        const auto screen = getScreenBounds();
        std::fprintf(
            stderr,
            "[UI_SCALE] stage=timer wrapper=%s desktopScale=%.3f approxScale=%.3f localSize=%dx%d "
            "screenBounds=%dx%d\n",
            wrapperTypeName(static_cast<int>(juce::PluginHostType::jucePlugInClientCurrentWrapperType)).toRawUTF8(),
            static_cast<double>(getDesktopScaleFactor()),
            static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(this)), getWidth(), getHeight(),
            screen.getWidth(), screen.getHeight());
        std::fflush(stderr);
        timerScaleLineWritten = true;
    }

    const double now = nowSeconds();
    updateHoldAction();

    double dt = kDefaultTickSeconds;
    // A step of 16 ms passes unchanged, a stall of 3 s counts as 0.1 s so animations do not leap,
    // and a clock that went backwards gives 0. The first tick has no earlier time and uses the
    // default.
    if (lastTickSeconds > 0.0)
        dt = now - lastTickSeconds < 0.0 ? 0.0 : std::min(kLongestTickSeconds, now - lastTickSeconds);
    lastTickSeconds = now;

    if (busyNotice.update(static_cast<float>(dt)))
        repaint();

    followMutedRecordStarts();
    followStateRestore();
    keepFooterSelection(now, false);
    drops.expireBanner(now);

    updateFullScreenButton();

    const auto status = processor.getMonomeStatus();
    if (status.connected != gridStatusConnected || status.text != gridStatusText)
    {
        gridStatusConnected = status.connected;
        gridStatusText = status.text;
        monomeStatusButton.setVisible(status.connected && !controlsHidden);
        monomeStatusButton.setTooltip(status.text);
        if (!controlsHidden)
            repaintTopStrip(42);
    }

    const double load = std::clamp(processor.getCpuLoadPercent(), 0.0, 100.0);
    // The figure rises faster than it falls: from 20, a load of 70 gives 26 after one tick, while
    // from 70 a load of 20 gives 68.5. The first reading is taken as it is.
    if (cpuSmoothedValid)
        cpuSmoothedPercent += (load - cpuSmoothedPercent) * (load > cpuSmoothedPercent ? kCpuRiseShare : kCpuFallShare);
    else
    {
        cpuSmoothedPercent = load;
        cpuSmoothedValid = true;
    }
    const int target = std::clamp(static_cast<int>(std::lround(cpuSmoothedPercent)), 0, 100);
    int shown = target;
    // The shown number moves by at most one point per tick. A negative value means nothing has
    // been shown yet, so the first target appears at once.
    if (shownCpuPercent >= 0)
        shown = shownCpuPercent + std::clamp(target - shownCpuPercent, -1, 1);
    if (shown != shownCpuPercent)
    {
        shownCpuPercent = shown;
        repaintTopStrip(32);
    }

    finishIdlePanVolumeDrags(now);
    refreshFooterFromSelection();
    processor.refreshFooterWaveformSnapshot();
    repaintFooterWaveformIfMoved();
    updateTransportButtons();

    if (controlsHidden)
        helpOverlayAlpha = helpOverlayTarget = 0.0f;
    // The alpha moves 0.08 per tick and is held at the target, so a fade from 0 to 1 takes 13
    // ticks. Landing exactly on the target is what ends the repaints.
    const float before = helpOverlayAlpha;
    if (helpOverlayTarget > helpOverlayAlpha)
        helpOverlayAlpha = std::min(helpOverlayAlpha + kHelpFadeStep, helpOverlayTarget);
    else if (helpOverlayTarget < helpOverlayAlpha)
        helpOverlayAlpha = std::max(helpOverlayAlpha - kHelpFadeStep, helpOverlayTarget);
    if (helpOverlayAlpha != before)
        repaint();

    updateParameterPickerVisibility();
    loopManager.advanceFrame();
}

void KovoEditor::repaintTopStrip(int maximumHeight)
{
    const auto b = getLocalBounds();
    // The strip is inset by 8 at the sides and 4 at top and bottom: a window 800 wide and at least
    // 42 high, asked for 42, repaints 784x34. Tiny windows give 0, not a negative size.
    repaint(b.getX() + 8, b.getY() + 4, std::max(0, b.getWidth() - 16),
            std::max(0, std::min(b.getHeight(), maximumHeight) - 8));
}

void KovoEditor::refreshFooterFromSelection()
{
    // Only what the processor publishes for other threads is read here; edits the processor has not published yet
    // keep the footer's values (see ControlEditTracker).
    if (const auto published = processor.loadPublishedControlState())
        footer.settleEdits(*published);

    bool changed = footer.followGlobals();
    followPublishedActiveLoop();
    refreshLoopsFromProcessor(changed);
    if (isLoopPanelActive() && validateSelectedLoopParameter())
        changed = true;
    // A running LFO on the shown parameter moves its value line on every frame, on the GLOBAL panel too.
    if (isLfoEnabled(selectedParameterKind()))
        changed = true;
    if (changed)
        repaintFooterTexts();
}

void KovoEditor::followPublishedActiveLoop()
{
    const auto published = processor.loadPublishedControlState();
    const auto active = published ? published->activeLoop : std::nullopt;
    bool has = active.has_value();
    const auto handle = active.value_or(kovo::VoiceHandle::none());
    // The host parameters act on the first loop while no loop is chosen; the window keeps the empty selection the
    // musician chose.
    const bool adoptedOverEmptySelection = has && published->activeLoopAdopted && selectionEmptiedInWindow;

    // Compared and stored as published, before the rules below clear has, so the next tick
    // compares like with like.
    const bool unchanged = sameActive(has, handle, lastSeenHasActiveLoop, lastSeenActiveLoop);
    if (!unchanged)
    {
        lastSeenHasActiveLoop = has;
        lastSeenActiveLoop = handle;
    }
    if (adoptedOverEmptySelection)
        has = false;

    // While the window's own choice awaits publication, an unchanged published loop is stale and
    // ignored. Say B was picked while A is published: A is skipped, B settles the wait, and a
    // change to C ends it too and is followed.
    if (selectionPending)
    {
        const bool caughtUp =
            sameActive(has, handle, pendingSelection.has_value(), pendingSelection.value_or(kovo::VoiceHandle::none()));
        if (!caughtUp && unchanged)
            has = false;
        else
        {
            selectionPending = false;
            pendingSelection.reset();
        }
    }

    const auto selected = loopManager.getSelectedLoop();
    // A published empty selection never clears the window's selection here. The suppression flag
    // is put back to its earlier value, so an outer suppression survives this call.
    if (has && (!selected || !sameVoiceHandle(*selected, handle)))
    {
        const bool suppressedBefore = selectionPushSuppressed;
        selectionPushSuppressed = true;
        loopManager.selectLoop(handle);
        selectionPushSuppressed = suppressedBefore;
    }
}

void KovoEditor::refreshLoopsFromProcessor(bool& changed)
{
    auto& engine = processor.getEngine();
    for (const auto handle : processor.getLoopHandles())
    {
        const auto settings = processor.getLoopSettings(handle);
        if (!settings)
            continue;
        double pan = settings->pan;
        double volumeDb = settings->volumeDb;
        // The engine's live pan and volume win over the stored settings when it knows the loop;
        // otherwise the settings place it.
        if (const auto info = engine.getLoopInfo(handle); info.status == kovo::Status::ok)
        {
            pan = info.pan;
            volumeDb = info.volumeDb;
        }
        // The footer follows the live loop unless its own edit of the loop has not been published yet, or a typed
        // window has not been applied yet (the processor clears its window marks once it has).
        if (footer.followLoop(handle, *settings))
            changed = true;
        loopManager.placeLoop(handle, pan, volumeDb);
    }
}
