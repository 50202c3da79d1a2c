/*
 * Gates, formats and writes pattern diagnostics. The switch is asked again at each write, so a
 * text built while it was on is still dropped if it has since gone off.
 */
#include "GridPatternLog.h"

#include "StartupPolicy.h"

bool isGridPatternLogOn() noexcept
{
    return isDebugMonomePatternEnabled();
}

void logMonomePattern(const juce::String& text)
{
    if (isDebugMonomePatternEnabled())
        juce::Logger::writeToLog("[MONOME_PATTERN] " + text);
}

juce::String gridLogNumber(double value)
{
    return juce::String(value, 6);
}

juce::String describeGridPatternEvent(const GridPatternEvent& event)
{
    switch (event.type)
    {
    case GridPatternEventType::note_on:
    case GridPatternEventType::note_off:
        return juce::String(gridPatternEventTypeName(event.type)) + " note=" + juce::String(event.midiNote);
    case GridPatternEventType::slice_cut:
    case GridPatternEventType::slice_set_span:
        break;
    }
    // Both slice types end here, and so does a value outside the enum, which prints as unknown.
    return juce::String(gridPatternEventTypeName(event.type)) + " a=" + gridLogNumber(event.normalizedA) +
           " b=" + gridLogNumber(event.normalizedB);
}
