/*
 * Keeps one timed message and paints it. Showing it stores a deadline, and expire compares that
 * deadline with a later time, so both must be given readings of the same clock. Drawing reads the
 * same record and changes nothing in it.
 */
#include "MessageBanner.h"

#include <algorithm>

namespace
{
constexpr double kShortestShowSeconds = 0.2;
constexpr float kCorner = 7.0f;
constexpr float kOutline = 1.1f;
} // namespace

void MessageBanner::show(const juce::String& message, int messageKind, double durationSeconds, double now)
{
    text = message;
    kind = messageKind;
    // A zero or negative duration still gives a visible message: shown at 10.0 with duration 0, it
    // hides at 10.2.
    hideTime = now + std::max(durationSeconds, kShortestShowSeconds);
    active = true;
}

void MessageBanner::hide()
{
    active = false;
    text.clear();
}

bool MessageBanner::expire(double now)
{
    // A time equal to hideTime already counts as expired.
    if (!active || now < hideTime)
        return false;
    hide();
    return true;
}

juce::Rectangle<int> messageBannerBounds(int editorWidth)
{
    // An editor 800 wide gets a 640 strip at x 80, and one 400 wide gets 368 at x 16.
    const int width = std::clamp(editorWidth - 32, 120, 640);
    return {(editorWidth - width) / 2, 50, width, 32};
}

void drawMessageBanner(juce::Graphics& g, const MessageBanner& banner, juce::Rectangle<int> bounds,
                       const ThemeColours& colours, const juce::Font& font)
{
    if (!banner.isShowing())
        return;
    // Any kind other than error takes the information colours.
    const bool isError = banner.kind == MessageBanner::error;
    const auto fill = isError ? colours.accent.withMultipliedAlpha(0.16f) : colours.secondary.withMultipliedAlpha(0.2f);
    const auto outline =
        isError ? colours.accent.withMultipliedAlpha(0.95f) : colours.primary.withMultipliedAlpha(0.85f);
    const auto area = bounds.toFloat();
    g.setColour(fill);
    g.fillRoundedRectangle(area, kCorner);
    g.setColour(outline);
    g.drawRoundedRectangle(area, kCorner, kOutline);
    g.setColour(isError ? colours.accent : colours.primary);
    g.setFont(font);
    g.drawFittedText(banner.text, bounds.reduced(10, 3), juce::Justification::centred, 2);
}
