#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The editor's colour themes. A theme is an int so that stored values outside the table survive: 0 dark, 1 light,
// 2 smile (the default).
using UiTheme = int;
constexpr UiTheme kDarkTheme = 0;
constexpr UiTheme kLightTheme = 1;
constexpr UiTheme kSmileTheme = 2;

// The six colours every editor painter takes its colours from.
struct ThemeColours
{
    juce::Colour background;
    juce::Colour primary;
    juce::Colour secondary;
    juce::Colour accent;
    juce::Colour panel;
    juce::Colour panelOutline;
};

// The colours of a theme; a value outside the table is drawn as dark.
ThemeColours themeColoursFor(UiTheme theme);

// The cycle of the T key and the theme button: dark to smile, smile to light, light (and any other value) to dark.
UiTheme nextTheme(UiTheme theme);

// The theme button's tooltip, naming the theme the next cycle selects.
juce::String themeToggleTooltip(UiTheme theme);

// "dark", "light" or "smile"; any other value is written as "smile".
juce::String themeName(UiTheme theme);

// The stored text, trimmed and in any case; nothing for an unknown name.
std::optional<UiTheme> themeFromName(const juce::String& text);
