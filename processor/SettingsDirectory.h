#pragma once

#include <juce_core/juce_core.h>

// The folder that holds the presets, the UI settings and the first-run marker: KOVO_SETTINGS_DIR when set and
// not empty, else the user's configuration folder plus "Kovo", else the working folder plus "Kovo". The folder
// is created when missing; a folder that cannot be created is still answered, and later writes fail on their
// own. Reads the environment at every call. Message thread.
juce::File getSettingsDirectory();
