/*
 * Opens a connection to the default X display and closes it at once, so an empty result only says
 * it was reachable then.
 */
#include "DisplayCheck.h"

#include <cstdlib>

// Xlib's macros stay in this file.
#include <X11/Xlib.h>

juce::String findMissingDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0)
        return "DISPLAY is not set";
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return "the X display \"" + juce::String::fromUTF8(name) + "\" cannot be opened";
    XCloseDisplay(display);
    return {};
}
