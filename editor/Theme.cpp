/*
 * Turns a theme value into its colours, its successor in the cycle, its tooltip and its stored
 * name, and turns a stored name back into a theme. The functions keep no state; what ties them
 * together is the set of three constants, so a new theme needs a case in each of them.
 */
#include "Theme.h"

ThemeColours themeColoursFor(UiTheme theme)
{
    switch (theme)
    {
    case kLightTheme:
        // The values fill ThemeColours by position, background first and panelOutline last. All
        // six have one type, so reordering the fields would swap colours without a compile error.
        return {juce::Colour(0xffffffff),
                juce::Colour(0xff000000),
                juce::Colour(0xff5f5f5f),
                juce::Colour(0xff8f2f2f),
                juce::Colours::white.withAlpha(0.9f),
                juce::Colour(0xff000000)};
    case kSmileTheme:
        return {juce::Colour(0xfffbf8cc),
                juce::Colour(0xff000000),
                juce::Colour(0xff5f5f5f),
                juce::Colour(0xff8f2f2f),
                juce::Colours::white.withAlpha(0.9f),
                juce::Colour(0xff000000)};
    case kDarkTheme:
    default:
        return {juce::Colour(0xff000000),
                juce::Colour(0xffffffff),
                juce::Colour(0xff8f8f8f),
                juce::Colour(0xffe58a8a),
                juce::Colours::black.withAlpha(0.9f),
                juce::Colour(0xffffffff)};
    }
}

UiTheme nextTheme(UiTheme theme)
{
    switch (theme)
    {
    case kSmileTheme:
        return kLightTheme;
    case kLightTheme:
        return kDarkTheme;
    case kDarkTheme:
    default:
        return kSmileTheme;
    }
}

// Spells out nextTheme's order a second time: smile goes to light there, so smile's text here
// names light. A change to the cycle must be made in both.
juce::String themeToggleTooltip(UiTheme theme)
{
    switch (theme)
    {
    case kDarkTheme:
        return "Switch to smile mode";
    case kSmileTheme:
        return "Switch to light mode";
    default:
        return "Switch to dark mode";
    }
}

juce::String themeName(UiTheme theme)
{
    switch (theme)
    {
    case kDarkTheme:
        return "dark";
    case kLightTheme:
        return "light";
    default:
        return "smile";
    }
}

std::optional<UiTheme> themeFromName(const juce::String& text)
{
    // " Dark " becomes "dark" and matches.
    const auto name = text.trim().toLowerCase();
    if (name == "dark")
        return kDarkTheme;
    if (name == "light")
        return kLightTheme;
    if (name == "smile")
        return kSmileTheme;
    return std::nullopt;
}
