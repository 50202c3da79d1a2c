#include "loops/Loop.h"

#include <algorithm>
#include <cmath>

Loop::Loop(kovo::LooperEngine& loopEngine, kovo::VoiceHandle loopHandle) : engine(loopEngine), handle(loopHandle)
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    startTimerHz(120);
}

Loop::~Loop()
{
    stopTimer();
}

void Loop::setState(const LoopViewState& state)
{
    if (state.lengthSeconds > 0.0)
        displayLength = state.lengthSeconds;
}

void Loop::setSelected(bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void Loop::setSelectionEmpty(bool nothingSelected)
{
    if (selectionEmpty == nothingSelected)
        return;
    selectionEmpty = nothingSelected;
    repaint();
}

void Loop::setTheme(UiTheme newTheme)
{
    if (theme == newTheme)
        return;
    theme = newTheme;
    repaint();
}

float Loop::ringRadius(juce::Rectangle<float> bounds) const
{
    const float maxR =
        std::max(std::clamp(std::min(bounds.getWidth(), bounds.getHeight()) * 0.5f - 6.0f, 1.0f, 250.0f), 7.0f);
    float t = static_cast<float>((std::log10(std::max(displayLength, 0.01)) - std::log10(0.01)) /
                                 (std::log10(600.0) - std::log10(0.01)));
    t = std::clamp(t, 0.0f, 1.0f);
    t *= t;
    const float r = 7.0f + (maxR - 7.0f) * t;
    return r < 7.0f ? 7.0f : std::min(maxR, r);
}

bool Loop::hitTestRing(juce::Point<float> point) const
{
    const auto bounds = getLocalBounds().toFloat();
    return point.getDistanceFrom(bounds.getCentre()) <= 1.25f * ringRadius(bounds) + 10.0f;
}

bool Loop::seekFromPoint(juce::Point<float>)
{
    return false;
}

void Loop::timerCallback() {}
