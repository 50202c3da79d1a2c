#include "EditorClock.h"

#include <juce_core/juce_core.h>

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}
