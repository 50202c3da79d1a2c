#include "KeyRepeatReports.h"

// The framework declares its X window system only with Xlib's headers, whose macros stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

void reportKeyRepeatsAsRepeats()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    if (!XkbSetDetectableAutoRepeat(windowSystem->getDisplay(), True, &supported) || !supported)
        juce::Logger::writeToLog("[lifecycle] the X server cannot report key repeats as repeats; holds tell them "
                                 "from releases by their timing");
}
