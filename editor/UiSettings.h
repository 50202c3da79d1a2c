#pragma once

#include "Theme.h"

#include <juce_core/juce_core.h>

#include <optional>

// "ui-settings.json" in the settings folder: the last preset slot, whether the keybindings help opens at start-up,
// the theme and the footer's selected parameters. Every reader reads the file afresh; every writer re-reads it, changes
// one key and writes the whole object back, so keys it does not know (or a value a user changed by hand) survive.
// Message thread.
//
// The functions take the file so tests can point them anywhere; the editor passes the one in the settings folder.

juce::File uiSettingsFileIn(const juce::File& settingsFolder);

// The file's top-level object, or a new empty one (missing file, text that is not a JSON object).
juce::DynamicObject::Ptr loadUiSettingsObject(const juce::File& file);
// Creates the folder when missing and writes the properties in order as multi-line JSON (15 decimals at most)
// through a temporary file moved over the old one, 8-bit text with CR LF line endings.
bool writeUiSettings(const juce::File& file, juce::DynamicObject& object);

// -1 without a number under "last_preset_index"; a number rounds half away from zero.
int loadLastPresetIndex(const juce::File& file);
bool saveLastPresetIndex(const juce::File& file, int index);
// true without the key; a value that is not a bool logs and answers true.
bool loadShowHelpOnStartup(const juce::File& file);
bool saveShowHelpOnStartup(const juce::File& file, bool show);
// smile without the key; an unknown text logs and answers smile.
UiTheme loadTheme(const juce::File& file);
bool saveTheme(const juce::File& file, UiTheme theme);
// The footer's selected parameters: "footer_loop_parameter" (a loop parameter, 0..loopCount - 1) and
// "footer_global_parameter" (a global parameter, 0..globalCount - 1); each none without a whole number in range.
struct FooterSelection
{
    std::optional<int> loopParameter;
    std::optional<int> globalParameter;
};
FooterSelection loadFooterSelection(const juce::File& file, int loopCount, int globalCount);
bool saveFooterSelection(const juce::File& file, int loopParameter, int globalParameter);
