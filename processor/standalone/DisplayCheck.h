#pragma once

#include <juce_core/juce_core.h>

// Why the standalone application cannot show its window on this machine (no DISPLAY, or an X display that cannot be
// opened), or an empty text when it can. The framework's window code fails deep inside without one, so this is asked
// before anything is built.
juce::String findMissingDisplay();
