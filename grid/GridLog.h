#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kovo
{
// Grid log lines go to the framework's logger. Never from the audio thread.
inline void writeGridLog(const std::string& line)
{
    juce::Logger::writeToLog(juce::String(line));
}
} // namespace kovo
