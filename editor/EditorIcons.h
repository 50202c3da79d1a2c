#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The icons of the editor's buttons, each a path normalised to the unit square (the shape buttons keep the
// proportions when drawing). A failure logs a "[theme]" line and gives an empty path, which is never set on a
// button. Message thread.

// Fills the unit square exactly (the aspect ratio is not kept); an empty or flat path becomes empty.
juce::Path normaliseIconPath(juce::Path path);
// Strokes a line figure 2 units wide with curved joints and rounded ends, then normalises the outline.
juce::Path makeIconFromPathData(const juce::Path& path);
// Parses SVG path data and strokes it; name is the icon's name in the log lines.
juce::Path makeIconFromSvgPathData(const juce::String& name, const juce::String& pathData);
// The outline of an embedded SVG file (its own strokes), normalised.
juce::Path loadSvgIcon(const juce::String& fileName);

// The inline figures, drawn on a 24-unit grid.
juce::Path makeSunIcon();
juce::Path makeMoonIcon();
juce::Path makeMaximizeIcon();
juce::Path makeMinimizeIcon();
juce::Path makeTerminalPromptIcon();
juce::Path makeGridIcon();

// The embedded UI font, or null when the resource is missing or empty.
juce::Typeface::Ptr loadEmbeddedTypeface(const juce::String& fileName);
// A font of the given height from the typeface, or the default font when there is none.
juce::Font makeUiFont(juce::Typeface::Ptr typeface, float height);
