/*
 * Fits the editor window to the display's usable area, first as room, then as a reduced scale or a
 * clamped size, logging when the request had to change.
 */
#include "KovoEditor.h"

#include <algorithm>

namespace
{
juce::String areaText(juce::Rectangle<int> area)
{
    return juce::String(area.getWidth()) + "x" + juce::String(area.getHeight());
}
} // namespace

std::optional<juce::Point<int>> KovoEditor::windowRoom(const juce::Displays::Display* display) const
{
    // No result means the room is unknown, which callers must tell apart from a room that is too
    // small.
    if (display == nullptr || display->userArea.isEmpty())
        return std::nullopt;
    const bool framed = isStandalone();
    // The frame allowance is taken off for the standalone window alone, and the result can drop to
    // zero or below on a very small area.
    return juce::Point<int>{display->userArea.getWidth() - (framed ? kStandaloneFrameWidth : 0),
                            display->userArea.getHeight() - (framed ? kStandaloneFrameHeight : 0)};
}

float KovoEditor::fitScaleIntoRoom(float requested, juce::Point<int> room, juce::Rectangle<int> userArea)
{
    const float fitted = scaleFittingRoom(requested, room);
    if (fitted < requested)
        juce::Logger::writeToLog("[UI_SCALE] requested scale " + juce::String(requested, 3) + " reduced to " +
                                 juce::String(fitted, 3) + " so that the window fits the display's user area " +
                                 areaText(userArea));
    return fitted;
}

juce::Point<int> KovoEditor::fitSizeIntoRoom(juce::Point<int> size, juce::Point<int> room,
                                             juce::Rectangle<int> userArea)
{
    // Raising the upper limit to at least 1 keeps std::clamp's bounds in order even for a negative
    // room. Each axis is held separately: 1400x900 in a room of 1280x1000 becomes 1280x900, so
    // proportions may change.
    const juce::Point<int> fitted{std::clamp(size.x, 1, std::max(room.x, 1)),
                                  std::clamp(size.y, 1, std::max(room.y, 1))};
    if (fitted != size)
        juce::Logger::writeToLog("[UI_SCALE] requested window " + juce::String(size.x) + "x" + juce::String(size.y) +
                                 " reduced to " + juce::String(fitted.x) + "x" + juce::String(fitted.y) +
                                 " so that it fits the display's user area " + areaText(userArea));
    return fitted;
}
