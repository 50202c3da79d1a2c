/*
 * Turns the framework's millisecond counter into seconds and spaces frames by whole-millisecond
 * waits that average out to the exact period.
 */
#include "EditorClock.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

int FrameCadence::millisecondsToNextFrame(double nowMs)
{
    // At 60 frames a second, frames at 0, 17 and 33 ms get waits of 17, 16 and 17 ms, because the
    // due time keeps the fraction that rounding drops.
    dueMs = started && nowMs - dueMs <= periodMs ? dueMs + periodMs : nowMs + periodMs;
    started = true;
    return std::max(1, static_cast<int>(std::lround(dueMs - nowMs)));
}
