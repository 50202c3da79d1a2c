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
constexpr double kValueTolerance = 1e-6;

// Copies one published (or mirrored) value into the footer's copy; answers whether it differed.
bool follow(double& shown, double value)
{
    if (!(std::abs(shown - value) > kValueTolerance))
        return false;
    shown = value;
    return true;
}

template <typename T> bool followExactly(T& shown, T value)
{
    if (shown == value)
        return false;
    shown = value;
    return true;
}

bool sameActive(bool hasA, kovo::VoiceHandle a, bool hasB, kovo::VoiceHandle b)
{
    return hasA == hasB && (!hasA || sameVoiceHandle(a, b));
}
} // namespace

void KovoEditor::timerCallback()
{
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
    if (lastTickSeconds > 0.0)
        dt = now - lastTickSeconds < 0.0 ? 0.0 : std::min(kLongestTickSeconds, now - lastTickSeconds);
    lastTickSeconds = now;

    if (busyNotice.update(static_cast<float>(dt)))
        repaint();

    if (dropMessageShowing && now >= dropMessageExpirySeconds)
    {
        dropMessageShowing = false;
        repaint();
    }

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
    if (cpuSmoothedValid)
        cpuSmoothedPercent += (load - cpuSmoothedPercent) * (load > cpuSmoothedPercent ? kCpuRiseShare : kCpuFallShare);
    else
    {
        cpuSmoothedPercent = load;
        cpuSmoothedValid = true;
    }
    const int target = std::clamp(static_cast<int>(std::lround(cpuSmoothedPercent)), 0, 100);
    int shown = target;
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
    updateTransportButtons();

    if (controlsHidden)
        helpOverlayAlpha = helpOverlayTarget = 0.0f;
    const float before = helpOverlayAlpha;
    if (helpOverlayTarget > helpOverlayAlpha)
        helpOverlayAlpha = std::min(helpOverlayAlpha + kHelpFadeStep, helpOverlayTarget);
    else if (helpOverlayTarget < helpOverlayAlpha)
        helpOverlayAlpha = std::max(helpOverlayAlpha - kHelpFadeStep, helpOverlayTarget);
    if (helpOverlayAlpha != before)
        repaint();
}

void KovoEditor::repaintTopStrip(int maximumHeight)
{
    const auto b = getLocalBounds();
    repaint(b.getX() + 8, b.getY() + 4, std::max(0, b.getWidth() - 16),
            std::max(0, std::min(b.getHeight(), maximumHeight) - 8));
}

void KovoEditor::refreshFooterFromSelection()
{
    // Only what the processor publishes for other threads is read here; edits the processor has not published yet
    // keep the footer's values (see ControlEditTracker).
    if (const auto published = processor.loadPublishedControlState())
        unconfirmedEdits.settle(*published);

    bool changed = refreshGlobalsFromProcessor();
    followPublishedActiveLoop();
    refreshLoopsFromProcessor(changed);
    if (isLoopPanelActive() && validateSelectedLoopParameter())
        changed = true;
    if (changed)
        repaint();
}

bool KovoEditor::refreshGlobalsFromProcessor()
{
    if (unconfirmedEdits.isGlobalEditUnconfirmed())
        return false;
    const auto published = processor.getPublishedGlobalControlState();
    // A value the control state has never carried is read from the processor's atomic mirror of the live
    // settings, which every thread may read.
    const auto mirror = processor.getGlobalSettings();
    const auto pick = [](const auto& field, auto fallback) { return field.has_value() ? *field : fallback; };
    auto& g = cachedGlobals;
    bool changed = false;
    changed |= follow(g.inputDb, pick(published.inputDb, mirror.inputDb));
    changed |= follow(g.dryDb, pick(published.dryDb, mirror.dryDb));
    changed |= follow(g.wetDb, pick(published.wetDb, mirror.wetDb));
    changed |= follow(g.reverbPredelayMs, pick(published.reverbPredelayMs, mirror.reverbPredelayMs));
    changed |=
        follow(g.reverbInputAmountPercent, pick(published.reverbInputAmountPercent, mirror.reverbInputAmountPercent));
    changed |= follow(g.reverbInputLowpassHz, pick(published.reverbInputLowpassHz, mirror.reverbInputLowpassHz));
    changed |= follow(g.reverbInputHighpassHz, pick(published.reverbInputHighpassHz, mirror.reverbInputHighpassHz));
    changed |= follow(g.reverbDampingHz, pick(published.reverbDampingHz, mirror.reverbDampingHz));
    changed |= follow(g.reverbModFrequencyHz, pick(published.reverbModFrequencyHz, mirror.reverbModFrequencyHz));
    changed |= follow(g.reverbModDepthMs, pick(published.reverbModDepthMs, mirror.reverbModDepthMs));
    changed |= follow(g.reverbShimmerPercent, pick(published.reverbShimmerPercent, mirror.reverbShimmerPercent));
    changed |= follow(g.recordThresholdDb, pick(published.recordThresholdDb, mirror.recordThresholdDb));
    changed |= followExactly(g.lengthQuantizeMode, pick(published.lengthQuantizeMode, mirror.lengthQuantizeMode));
    changed |= followExactly(g.rateScaleMode, pick(published.rateScaleMode, mirror.rateScaleMode));
    changed |= followExactly(g.recordChainEnabled, pick(published.recordChainEnabled, mirror.recordChainEnabled));
    changed |=
        followExactly(g.autoTruncationEnabled, pick(published.autoTruncationEnabled, mirror.autoTruncationEnabled));
    changed |= follow(g.lengthQuantizeBpm, std::nearbyint(pick(published.lengthQuantizeBpm, mirror.lengthQuantizeBpm)));
    changed |= syncGlobalLfos(published);
    return changed;
}

void KovoEditor::copyPublishedGlobals(const GlobalControlState& published)
{
    auto& g = cachedGlobals;
    const auto copy = [](auto& shown, const auto& field)
    {
        if (field.has_value())
            shown = *field;
    };
    copy(g.inputDb, published.inputDb);
    copy(g.dryDb, published.dryDb);
    copy(g.wetDb, published.wetDb);
    copy(g.lengthQuantizeMode, published.lengthQuantizeMode);
    copy(g.rateScaleMode, published.rateScaleMode);
    copy(g.lengthQuantizeBpm, published.lengthQuantizeBpm);
    copy(g.reverbPredelayMs, published.reverbPredelayMs);
    copy(g.reverbInputAmountPercent, published.reverbInputAmountPercent);
    copy(g.reverbInputLowpassHz, published.reverbInputLowpassHz);
    copy(g.reverbInputHighpassHz, published.reverbInputHighpassHz);
    copy(g.reverbDampingHz, published.reverbDampingHz);
    copy(g.reverbModFrequencyHz, published.reverbModFrequencyHz);
    copy(g.reverbModDepthMs, published.reverbModDepthMs);
    copy(g.reverbShimmerPercent, published.reverbShimmerPercent);
    copy(g.recordChainEnabled, published.recordChainEnabled);
    copy(g.autoTruncationEnabled, published.autoTruncationEnabled);
    copy(g.recordThresholdDb, published.recordThresholdDb);
}

bool KovoEditor::syncGlobalLfos(const GlobalControlState& published)
{
    bool changed = false;
    for (std::size_t kind = 47; kind < kGlobalLfoCount; ++kind)
        changed |= copyLfoIfChanged(published.lfos[kind], lfoStates[kind]);
    return changed;
}

void KovoEditor::followPublishedActiveLoop()
{
    const auto active = processor.getPublishedActiveLoop();
    bool has = active.has_value();
    const auto handle = active.value_or(kovo::VoiceHandle::none());

    const bool unchanged = sameActive(has, handle, lastSeenHasActiveLoop, lastSeenActiveLoop);
    if (!unchanged)
    {
        lastSeenHasActiveLoop = has;
        lastSeenActiveLoop = handle;
    }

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
        if (const auto info = engine.getLoopInfo(handle); info.status == kovo::Status::ok)
        {
            pan = info.pan;
            volumeDb = info.volumeDb;
        }
        loopManager.placeLoop(handle, pan, volumeDb);

        if (!selectedLoop || !sameVoiceHandle(*selectedLoop, handle))
            continue;
        // The footer follows the live loop unless its own edit of the loop has not been published yet, or a typed
        // window has not been applied yet (the processor clears its window marks once it has).
        const bool editUnconfirmed = unconfirmedEdits.isLoopEditUnconfirmed(handle);
        if (!editUnconfirmed)
            if (const auto published = processor.getPublishedLoopControlState(handle))
            {
                footerLoop.lengthChanged = published->windowLengthChanged;
                footerLoop.startChanged = published->windowStartChanged;
            }
        if (!editUnconfirmed && !footerLoop.lengthChanged && !footerLoop.startChanged)
            footerLoop.followLoopSettings(*settings);
        changed = true;
    }
}
