#pragma once

#include <juce_graphics/juce_graphics.h>

// One line of fitted text whose glyphs are laid out again only when its text, font, box or justification changes,
// so a text drawn every frame does not allocate. Message thread only.
class CachedText
{
public:
    void draw(juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
              juce::Justification justification, juce::Colour colour);

private:
    juce::GlyphArrangement glyphs;
    juce::String shownText;
    juce::Font shownFont;
    juce::Rectangle<int> shownArea;
    int shownJustification = 0;
    bool laidOut = false;
};
