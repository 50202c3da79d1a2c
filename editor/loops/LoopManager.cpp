/*
 * Drives the loop area: a frame path that keeps one view per loop and a mouse path that works on
 * the same views. A frame reconciles the views with the processor's handles, pushes each loop's
 * state into its view, steps the animations and repaints the cells they marked. A press reconciles
 * too, picks a view by distance and leaves behind either a loop drag or a possible background
 * drag, which mouseDrag and mouseUp then read. Selection changes go through setSelection, whose
 * hook may change the views, so view pointers must not be kept across it.
 */
#include "loops/LoopManager.h"

#include "loops/LoopPressPick.h"

#include "EditorDiagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr int kLargestViewSide = 512;
constexpr int kFramesPerSecond = 60;
constexpr float kNewViewStep = 22.0f;
constexpr float kDragThreshold = 8.0f;

// KOVO_DEBUG_UI_TIMING, read once per process.
bool uiTimingDebug()
{
    static const bool on = isUiTimingDebugOn();
    return on;
}

bool sameSelection(const std::optional<kovo::VoiceHandle>& a, const std::optional<kovo::VoiceHandle>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a.has_value() || sameVoiceHandle(*a, *b);
}

bool listHolds(const std::vector<kovo::VoiceHandle>& handles, kovo::VoiceHandle handle)
{
    return std::any_of(handles.begin(), handles.end(), [&](kovo::VoiceHandle h) { return sameVoiceHandle(h, handle); });
}
} // namespace

LoopManager::LoopManager(KovoProcessor& owner)
    : processor(owner), debugTiming(uiTimingDebug()),
      lastReportSeconds(juce::Time::getMillisecondCounterHiRes() / 1000.0)
{
    startTimerHz(kFramesPerSecond);
}

LoopManager::~LoopManager()
{
    // The hooks go first so that nothing done while the views are torn down can reach the owner.
    onLoopDragged = nullptr;
    onSelectionChanged = nullptr;
    onBackgroundDrag = nullptr;
    onBackgroundDragEnd = nullptr;
    onPressFirst = nullptr;
    onHover = nullptr;
    views.clear();
    stopTimer();
}

void LoopManager::timerCallback()
{
    advanceFrame();
}

void LoopManager::advanceFrame()
{
    // New views must exist before they are stepped, and the grid must be reset before the views
    // mark it.
    reconcileLoops();
    repaintGrid.reset(getLocalBounds());
    for (auto& view : views)
    {
        for (int step = 0; step < Loop::kStepsPerSecond / kFramesPerSecond; ++step)
            view->advanceAnimation();
        view->repaintMovedArea(&repaintGrid);
    }
    repaintGrid.forEachRectangle([this](juce::Rectangle<int> area) { repaint(area); });
}

int LoopManager::viewSide() const
{
    if (getWidth() > 0 && getHeight() > 0)
        return std::min({getWidth(), getHeight(), kLargestViewSide});
    return 1;
}

// The order matters: views of gone loops are dropped, new ones added, the selection checked
// against the result, then state handed out.
void LoopManager::reconcileLoops()
{
    if (debugTiming)
        ++reconcileCount;
    auto& engine = processor.getEngine();
    if (!engine.isPrepared())
    {
        views.clear();
        setSelection(std::nullopt);
        return;
    }

    const auto handles = processor.getLoopHandles();
    views.erase(std::remove_if(views.begin(), views.end(),
                               [&](const std::unique_ptr<Loop>& view)
                               { return !listHolds(handles, view->getHandle()); }),
                views.end());

    const int side = viewSide();
    const auto area = getLocalBounds().toFloat();
    for (const auto handle : handles)
    {
        if (findLoop(handle) != nullptr)
            continue;
        // Counts the views already there, so newcomers are staggered: the third is aimed 44 pixels
        // right of and below the centre, before keepInside pulls it back where it must.
        const float n = static_cast<float>(views.size());
        auto view = std::make_unique<Loop>(engine, handle);
        view->setTheme(theme);
        view->setRecordToggleCallback([this, handle] { processor.toggleRecord(handle); });
        view->setInterceptsMouseClicks(false, false);
        view->setBounds(0, 0, side, side);
        placeLoopCentre(*view, {area.getX() + area.getWidth() * 0.5f + kNewViewStep * n,
                                area.getY() + area.getHeight() * 0.5f + kNewViewStep * n});
        if (getWidth() > 0 && getHeight() > 0)
            keepInside(*view, side);
        addAndMakeVisible(*view);
        views.push_back(std::move(view));
    }

    if (selection && findLoop(*selection) == nullptr)
        setSelection(std::nullopt);
    // Applied again even when unchanged, because views made above have not yet been told whether
    // they are selected. The hook stays quiet, since the old and new handle match.
    setSelection(selection);

    for (auto& view : views)
    {
        const double started = debugTiming ? juce::Time::getMillisecondCounterHiRes() : 0.0;
        const auto info = engine.getLoopInfo(view->getHandle());
        if (debugTiming)
        {
            ++snapshotCount;
            snapshotMsTotal += std::max(juce::Time::getMillisecondCounterHiRes() - started, 0.0);
        }
        // A loop whose info fails keeps the state its view had last.
        if (info.status != kovo::Status::ok)
            continue;
        // Built on the stack: 130 heads at most, copied into the view.
        LoopViewState state;
        state.isPlaying = info.isPlaying;
        state.isRecording = info.isRecording;
        state.isArmed = processor.getLoopArmState(view->getHandle());
        state.positionSeconds = info.positionSeconds;
        state.lengthSeconds = info.loopLengthSeconds;
        state.phase = info.phase;
        state.rate = info.rate;
        // A failed head report leaves headCount at 0: the view still gets the transport, without
        // heads.
        if (const auto report = engine.getPlayHeads(view->getHandle()); report.status == kovo::Status::ok)
            for (const auto& head : report.heads)
            {
                if (state.headCount == LoopViewState::kMaxHeads)
                    break;
                state.heads[state.headCount++] = {
                    head.kind,     static_cast<std::uint8_t>(head.state), head.phase, head.rate, head.gain, head.note,
                    head.fadingOut};
            }
        view->setState(state);
    }

    if (debugTiming)
    {
        const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        if (now - lastReportSeconds >= 1.0)
        {
            std::fprintf(stderr, "[UIDBG_SNAPSHOT reconcile=%llu snapshots=%llu avgSnapshotMs=%.3f loops=%zu]\n",
                         static_cast<unsigned long long>(reconcileCount),
                         static_cast<unsigned long long>(snapshotCount),
                         snapshotCount > 0 ? snapshotMsTotal / static_cast<double>(snapshotCount) : 0.0, views.size());
            lastReportSeconds = now;
            reconcileCount = snapshotCount = 0;
            snapshotMsTotal = 0.0;
        }
    }
}

void LoopManager::keepInside(Loop& view, int side)
{
    const auto area = getLocalBounds();
    // The side shrinks to the shorter edge of the area, which keeps both clamp ranges below valid:
    // their low end never exceeds their high end. For a 300 side in an 800 by 300 area, h is 150,
    // the centre is held to x 150..650 and y 150, so the corner lies at x 0..500 and y 0.
    const int e = std::min(std::max(std::min(area.getWidth(), area.getHeight()), 1), side);
    const int h = e / 2;
    const int cx = std::clamp(view.getX() + h, area.getX() + h, area.getRight() - h);
    const int cy = std::clamp(view.getY() + h, area.getY() + h, area.getBottom() - h);
    view.setBounds(cx - h, cy - h, e, e);
}

Loop* LoopManager::findLoop(kovo::VoiceHandle handle) const
{
    for (const auto& view : views)
        if (sameVoiceHandle(view->getHandle(), handle))
            return view.get();
    return nullptr;
}

std::optional<kovo::VoiceHandle> LoopManager::getSelectedLoop() const
{
    if (selection && findLoop(*selection) != nullptr)
        return selection;
    return std::nullopt;
}

Loop* LoopManager::getSelectedLoopView() const
{
    return selection ? findLoop(*selection) : nullptr;
}

void LoopManager::selectLoop(kovo::VoiceHandle handle)
{
    // Reconciling first gives a loop just added to the list its view; a handle still without one
    // leaves the selection alone.
    reconcileLoops();
    if (findLoop(handle) != nullptr)
        setSelection(handle);
}

// Every view learns both whether it is selected and whether nothing is. The selection is stored
// before and the hook called after the walk over the views, because the hook may call back in and
// change that list; it fires only when the handle differs.
void LoopManager::setSelection(std::optional<kovo::VoiceHandle> handle)
{
    const auto old = selection;
    selection = handle;
    for (auto& view : views)
    {
        const bool isSelected = handle.has_value() && sameVoiceHandle(view->getHandle(), *handle);
        view->setSelected(isSelected);
        view->setSelectionEmpty(!handle.has_value());
        if (isSelected)
            view->toFront(false);
    }
    if (!sameSelection(old, handle) && onSelectionChanged)
        onSelectionChanged(handle.has_value());
}

void LoopManager::refresh(bool keepSelection)
{
    // Copied first, as the reconcile below may clear the selection or run a hook that changes it.
    const auto remembered = keepSelection ? selection : std::nullopt;
    reconcileLoops();
    if (keepSelection)
        setSelection(remembered && findLoop(*remembered) != nullptr ? remembered : std::nullopt);
}

void LoopManager::setTheme(UiTheme newTheme)
{
    if (newTheme == theme)
        return;
    theme = newTheme;
    for (auto& view : views)
        view->setTheme(theme);
    repaint();
}

// The upper half is linear in decibels, the lower half linear in gain. So +12 dB gives 0, +6 dB
// 0.25, 0 dB 0.5, and -20 dB, a gain of 0.1, gives 0.5 + 0.9 * 0.5 = 0.95. NaN counts as 0 dB, and
// anything from about -160 dB down is the bottom.
double LoopManager::volumeDbToY(double volumeDb)
{
    if (std::isnan(volumeDb))
        volumeDb = 0.0;
    if (volumeDb <= -159.999999999)
        return 1.0;
    volumeDb = std::min(volumeDb, 12.0);
    if (volumeDb >= 0.0)
        return std::clamp((12.0 - volumeDb) / 12.0 * 0.5, 0.0, 0.5);
    const double gain = std::pow(10.0, volumeDb / 20.0);
    if (gain <= 1e-8)
        return 1.0;
    return std::clamp(0.5 + (1.0 - gain) * 0.5, 0.5, 1.0);
}

double LoopManager::yToVolumeDb(double y)
{
    if (y <= 0.5)
        return 12.0 - 24.0 * y;
    // Undoes the gain half: y 0.75 gives t 0.5, about -6 dB. The test on t comes before log10,
    // which would be minus infinity at the bottom edge.
    const double t = 1.0 - (y - 0.5) * 2.0;
    if (t <= 1e-8)
        return -160.0;
    return std::max(20.0 * std::log10(t), -160.0);
}

void LoopManager::placeLoopCentre(Loop& view, juce::Point<float> centre)
{
    // Only the centre is held inside the area, so a view at full pan hangs over the edge by half,
    // unlike after keepInside.
    const auto area = getLocalBounds().toFloat();
    const float x = std::clamp(centre.x, area.getX(), area.getRight());
    const float y = std::clamp(centre.y, area.getY(), area.getBottom());
    const auto w = static_cast<float>(view.getWidth());
    const auto h = static_cast<float>(view.getHeight());
    // The view keeps its size: the smallest integer rectangle round a fractional centre would be a pixel wider than
    // the view, and a view placed on every tick would grow by a pixel a tick (and repaint whole each time).
    const auto corner = juce::Rectangle<float>(x - w / 2.0f, y - h / 2.0f, w, h).getSmallestIntegerContainer();
    view.setBounds(corner.getX(), corner.getY(), view.getWidth(), view.getHeight());
}

void LoopManager::placeLoop(kovo::VoiceHandle handle, double pan, double volumeDb)
{
    if (dragging && dragHandle && sameVoiceHandle(*dragHandle, handle))
        return;
    auto* view = findLoop(handle);
    if (view == nullptr || getWidth() <= 1 || getHeight() <= 1)
        return;
    const auto area = getLocalBounds().toFloat();
    // Pan -1..1 spans the width: 0.5 in an 800 wide area lands at 1.5 * 0.5 * 800 = 600.
    const double x = area.getX() + (std::clamp(pan, -1.0, 1.0) + 1.0) * 0.5 * area.getWidth();
    const double y = area.getY() + volumeDbToY(volumeDb) * area.getHeight();
    placeLoopCentre(*view, {static_cast<float>(x), static_cast<float>(y)});
}

void LoopManager::placeSelectedLoop(double pan, double volumeDb)
{
    if (selection)
        placeLoop(*selection, pan, volumeDb);
}

void LoopManager::resized()
{
    reconcileLoops();
    const int side = viewSide();
    for (auto& view : views)
    {
        if (getWidth() > 0 && getHeight() > 0)
            keepInside(*view, side);
        else
            view->setBounds(view->getX(), view->getY(), side, side);
    }
}

void LoopManager::mouseMove(const juce::MouseEvent& event)
{
    if (onHover)
        onHover(event);
}

void LoopManager::mouseExit(const juce::MouseEvent& event)
{
    if (onHover)
        onHover(event);
}

void LoopManager::mouseDown(const juce::MouseEvent& event)
{
    if (onPressFirst && onPressFirst(event))
    {
        // The hook took the press, so the drag state is cleared and the mouseDrag calls that
        // follow do nothing.
        backgroundPressed = backgroundDragActive = false;
        dragging = false;
        dragHandle.reset();
        return;
    }
    reconcileLoops();
    backgroundPressed = backgroundDragActive = false;

    const auto p = event.getPosition().toFloat();
    // One entry per view, misses included, so that an index into hits or tie is also an index into
    // views.
    std::vector<std::optional<float>> hits;
    std::optional<std::size_t> selectedIndex;
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        const auto& view = views[i];
        if (selection && sameVoiceHandle(*selection, view->getHandle()))
            selectedIndex = i;
        if (view->hitTestRing(p - view->getPosition().toFloat()))
            hits.push_back(view->getBounds().toFloat().getCentre().getDistanceSquaredFrom(p));
        else
            hits.push_back(std::nullopt);
    }
    const auto tie = nearestPressTie(hits);
    const bool selectedInTie = selectedIndex && std::find(tie.begin(), tie.end(), *selectedIndex) != tie.end();
    // A press on the ring of the selected loop cuts it, also when other loops lie at the same place.
    if (selectedInTie && tie.size() > 1 &&
        views[*selectedIndex]->seekFromPoint(event.position - views[*selectedIndex]->getPosition().toFloat()))
    {
        dragging = false;
        dragHandle.reset();
        return;
    }
    // A selected view in a real tie that was not cut passes the press to the next in the stack; a
    // single hit is taken as it is.
    const auto picked = pressedViewOfTie(tie, selectedInTie && tie.size() > 1 ? selectedIndex : std::nullopt);
    Loop* candidate = picked ? views[*picked].get() : nullptr;

    if (candidate != nullptr)
    {
        const auto handle = candidate->getHandle();
        const bool wasSelected = selection && sameVoiceHandle(*selection, handle);
        setSelection(handle);
        // The selection hook may have changed the views; the candidate is looked up again.
        candidate = findLoop(handle);
        if (candidate == nullptr)
            return;
        // A cut needs a loop that was selected before this press; a first press on a loop only
        // selects it and starts a drag.
        if (wasSelected && candidate->seekFromPoint(event.position - candidate->getPosition().toFloat()))
        {
            dragging = false;
            dragHandle.reset();
            return;
        }
        dragging = true;
        dragHandle = handle;
        // Keeps the loop from jumping to the pointer: a centre at x 300 pressed at 280 gives +20,
        // and a drag to 310 puts it at 330.
        grabOffset = candidate->getBounds().toFloat().getCentre() - event.position;
        candidate->toFront(false);
        candidate->grabKeyboardFocus();
        return;
    }

    // A double press on empty space clears the selection; a single one only arms a background
    // drag, which starts once the pointer is 8 pixels away.
    if (event.getNumberOfClicks() >= 2)
        setSelection(std::nullopt);
    else
    {
        backgroundPressed = true;
        pressPosition = event.position;
    }
    dragging = false;
    dragHandle.reset();
}

void LoopManager::mouseDrag(const juce::MouseEvent& event)
{
    if (backgroundPressed && !backgroundDragActive && pressPosition.getDistanceFrom(event.position) >= kDragThreshold)
        backgroundDragActive = true;
    const auto area = getLocalBounds().toFloat();
    if (backgroundDragActive)
    {
        if (onBackgroundDrag && area.getHeight() > 1.0f)
            onBackgroundDrag(std::clamp((event.position.y - area.getY()) / area.getHeight(), 0.0f, 1.0f));
        return;
    }
    if (!dragging || !dragHandle)
        return;
    auto* view = findLoop(*dragHandle);
    if (view == nullptr)
        return;
    placeLoopCentre(*view, grabOffset + event.position);
    if (area.getWidth() <= 1.0f || area.getHeight() <= 1.0f)
        return;
    // Read back from the view, so the reported values match where clamping and whole-pixel
    // rounding put it. A centre at three quarters of the width and one quarter of the height
    // reports pan 0.5 and +6 dB.
    const auto centre = view->getBounds().toFloat().getCentre();
    const double nx = (centre.x - area.getX()) / area.getWidth();
    const double ny = std::clamp(static_cast<double>((centre.y - area.getY()) / area.getHeight()), 0.0, 1.0);
    if (selection && sameVoiceHandle(*selection, *dragHandle) && onLoopDragged)
        onLoopDragged(nx * 2.0 - 1.0, yToVolumeDb(ny));
}

void LoopManager::mouseUp(const juce::MouseEvent&)
{
    // Remembered because the flags are cleared before the hook runs; a press that never passed the
    // threshold ends without it.
    const bool wasBackgroundDrag = backgroundDragActive;
    dragging = false;
    dragHandle.reset();
    backgroundPressed = backgroundDragActive = false;
    if (wasBackgroundDrag && onBackgroundDragEnd)
        onBackgroundDragEnd();
}
