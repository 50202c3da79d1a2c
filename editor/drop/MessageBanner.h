#pragma once

#include "Theme.h"

#include <juce_graphics/juce_graphics.h>

// The timed message strip at the top of the editor: what a drop did, as an error or as information, until the
// editor's tick hides it.
struct MessageBanner
{
    enum Kind
    {
        information = 0,
        error = 1,
    };

    juce::String text;
    int kind = information;
    // Seconds of the editor's clock.
    double hideTime = 0.0;
    bool active = false;

    // Shows text for duration seconds from now (at least 0.2 s); a new message restarts the time.
    void show(const juce::String& message, int messageKind, double durationSeconds, double now);
    void hide();
    // True when it was showing and its time has come: it is hidden then.
    bool expire(double now);
    bool isShowing() const { return active && text.isNotEmpty(); }
};

// The strip of an editor of the given width: centred, 50 px from the top, 32 px high, 120..640 px wide.
juce::Rectangle<int> messageBannerBounds(int editorWidth);

// Draws a showing banner into its strip: an error in the accent colour, information in the primary colour.
void drawMessageBanner(juce::Graphics& g, const MessageBanner& banner, juce::Rectangle<int> bounds,
                       const ThemeColours& colours, const juce::Font& font);
