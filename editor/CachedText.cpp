/*
 * Compares each call with the stored copies of the last layout's inputs, lays the line out again
 * on a difference, then draws the kept glyphs.
 */
#include "CachedText.h"

void CachedText::draw(juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                      juce::Justification justification, juce::Colour colour)
{
    if (!laidOut || text != shownText || font != shownFont || area != shownArea ||
        justification.getFlags() != shownJustification)
    {
        glyphs.clear();
        glyphs.addFittedText(font, text, static_cast<float>(area.getX()), static_cast<float>(area.getY()),
                             static_cast<float>(area.getWidth()), static_cast<float>(area.getHeight()), justification,
                             1, 0.0f);
        shownText = text;
        shownFont = font;
        shownArea = area;
        shownJustification = justification.getFlags();
        laidOut = true;
    }
    // The colour is left out of the comparison because it is applied only here, so changing it
    // costs no layout.
    g.setColour(colour);
    glyphs.draw(g);
}
