#pragma once

#include <juce_core/juce_core.h>

// The folder that holds every file the instrument keeps (the presets, the UI settings, the first-run marker and the
// standalone application's properties file): KOVO_SETTINGS_DIR when set and not empty, else the user's
// configuration folder plus "Kovo". The folder is created when missing. A folder that cannot be created is still
// answered (never another one in its place, such as the working folder), later writes into it fail on their own, and
// the first such call of the process logs one line saying so. Reads the environment at every call. Message thread.
juce::File getSettingsDirectory();
