#pragma once

#include "Theme.h"
#include "loops/Loop.h"
#include "loops/RepaintGrid.h"

#include "KovoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The editor's loop area: one Loop view per loop of the processor's loop list, kept in step with the list sixty
// times a second (the one clock that also animates every view), laid out as squares, with the single selection. Every
// press lands here (the views ignore clicks) and becomes a selection, a cut on the ring, a drag of a loop (horizontal
// position is its pan, height its volume) or a drag on empty space for the editor's selected parameter. It paints
// nothing itself.
//
// Message thread only. The processor is read through its published loop handles and the engine's queries.
class LoopManager : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    explicit LoopManager(KovoProcessor& processor);
    ~LoopManager() override;

    // Makes the views match the loop list and hands every view its loop's state.
    void reconcileLoops();
    // One 60 Hz frame of the loop area, what its timer runs: the views follow the loop list, every view takes two
    // 1/120 s steps of its animation and repaints what moved.
    void advanceFrame();
    // Hands the loop area's frames to an owner's clock (the editor's tick, so that one repaint of the window takes
    // the loop area and the footer together); the owner then calls advanceFrame once per frame.
    void followOwnerClock() { stopTimer(); }
    Loop* findLoop(kovo::VoiceHandle handle) const;
    std::optional<kovo::VoiceHandle> getSelectedLoop() const;
    Loop* getSelectedLoopView() const;
    void selectLoop(kovo::VoiceHandle handle);
    void setSelection(std::optional<kovo::VoiceHandle> handle);
    // With keepSelection the previous selection is taken again when its loop still has a view, else cleared.
    void refresh(bool keepSelection);
    void setTheme(UiTheme newTheme);
    UiTheme getTheme() const noexcept { return theme; }

    // Puts a loop's view where its pan (x) and volume (y) say; nothing for the loop being dragged.
    void placeSelectedLoop(double pan, double volumeDb);
    void placeLoop(kovo::VoiceHandle handle, double pan, double volumeDb);
    // Height 0 (top, +12 dB) .. 1 (bottom, silence) of a volume, and back.
    static double volumeDbToY(double volumeDb);
    static double yToVolumeDb(double y);
    void placeLoopCentre(Loop& view, juce::Point<float> centre);

    void setOnLoopDragged(std::function<void(double pan, double volumeDb)> callback)
    {
        onLoopDragged = std::move(callback);
    }
    void setOnSelectionChanged(std::function<void(bool hasSelection)> callback)
    {
        onSelectionChanged = std::move(callback);
    }
    void setOnBackgroundDrag(std::function<void(double position)> callback) { onBackgroundDrag = std::move(callback); }
    void setOnBackgroundDragEnd(std::function<void()> callback) { onBackgroundDragEnd = std::move(callback); }
    void setOnPressFirst(std::function<bool(const juce::MouseEvent&)> callback) { onPressFirst = std::move(callback); }
    void setOnHover(std::function<void(const juce::MouseEvent&)> callback) { onHover = std::move(callback); }

    const std::vector<std::unique_ptr<Loop>>& getViews() const noexcept { return views; }

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void resized() override;

private:
    void timerCallback() override;
    int viewSide() const;
    // Pushes a view back inside the area, keeping its top-left corner where it can.
    void keepInside(Loop& view, int side);

    KovoProcessor& processor;
    std::vector<std::unique_ptr<Loop>> views;
    // What the views' frame asks to repaint, repainted as one.
    RepaintGrid repaintGrid;
    std::optional<kovo::VoiceHandle> selection;
    bool dragging = false;
    std::optional<kovo::VoiceHandle> dragHandle;
    UiTheme theme = kDarkTheme;
    bool backgroundPressed = false;
    bool backgroundDragActive = false;
    juce::Point<float> pressPosition;
    juce::Point<float> grabOffset;
    std::function<void(double, double)> onLoopDragged;
    std::function<void(bool)> onSelectionChanged;
    std::function<void(double)> onBackgroundDrag;
    std::function<void()> onBackgroundDragEnd;
    std::function<bool(const juce::MouseEvent&)> onPressFirst;
    std::function<void(const juce::MouseEvent&)> onHover;
    bool debugTiming = false;
    double lastReportSeconds = 0.0;
    std::uint64_t reconcileCount = 0;
    std::uint64_t snapshotCount = 0;
    double snapshotMsTotal = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoopManager)
};
