#pragma once

#include "HeadPair.h"

#include <cstdint>

namespace kovo
{
// What other threads may read of a voice while the audio thread renders it. The engine publishes it through
// a sequence lock after every block and after every change it makes to the voice, so the queries never read
// a field the audio thread is writing.
struct VoiceReadout
{
    bool isPlaying = false;
    bool isRecording = false;
    bool recordedWindowValid = false;
    std::uint32_t recordedWindowStartFrame = 0;
    std::uint32_t recordedWindowEndFrame = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    std::uint32_t capacityFrames = 0;
    double rateRatio = 1.0;
    double activeRate = 1.0;
    double panCurrent = 0.0;
    double pan = 0.0;
    double volumeCurrent = 1.0;
    double volume = 1.0;
    PlayHeadSnapshot activeHead;
    PlayHeadSnapshot inactiveHead;
};
} // namespace kovo
