#pragma once

#include "Theme.h"
#include "loops/LoopViewState.h"

#include "LooperEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// One loop of the instrument drawn as a circular tape. The loop manager creates, places and sizes it, feeds it
// the loop's state each tick and asks it about mouse positions; the view talks to the engine only to seek.
// Message thread only.
class Loop : public juce::Component, private juce::Timer
{
public:
    Loop(kovo::LooperEngine& engine, kovo::VoiceHandle handle);
    ~Loop() override;

    kovo::VoiceHandle getHandle() const noexcept { return handle; }

    void setState(const LoopViewState& state);
    void setSelected(bool shouldBeSelected);
    void setSelectionEmpty(bool nothingSelected);
    void setTheme(UiTheme newTheme);
    void setRecordToggleCallback(std::function<void()> callback) { onToggleRecord = std::move(callback); }

    // Whether a point (view coordinates) is near enough to the ring to pick this loop.
    bool hitTestRing(juce::Point<float> point) const;
    // Cuts the selected loop to the angle of a point on its ring; true when the cut was made.
    bool seekFromPoint(juce::Point<float> point);

    bool isSelected() const noexcept { return selected; }
    bool isSelectionEmpty() const noexcept { return selectionEmpty; }
    UiTheme getTheme() const noexcept { return theme; }

    float ringRadius(juce::Rectangle<float> bounds) const;

private:
    void timerCallback() override;

    kovo::LooperEngine& engine;
    kovo::VoiceHandle handle;
    bool selected = false;
    bool selectionEmpty = false;
    UiTheme theme = kDarkTheme;
    double displayLength = 1.0;
    std::function<void()> onToggleRecord;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Loop)
};
