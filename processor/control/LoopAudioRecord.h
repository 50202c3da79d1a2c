#pragma once

#include "LoopFrames.h"

#include <cstdint>
#include <vector>

// One loop as the host state chunk carries it: its whole buffer as interleaved 32-bit floats, its window and
// recorded range in frames, the rates they were counted at, its loop number and whether it played.
struct LoopAudioRecord
{
    std::uint32_t frames = 0;
    // The engine's rate when the record was made.
    std::uint32_t sampleRate = 0;
    // The rate of the loop's material.
    std::uint32_t sourceSampleRate = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    std::uint32_t contentStartFrame = 0;
    std::uint32_t contentEndFrame = 0;
    // 0 when the record carries none.
    std::uint32_t loopNumber = 0;
    bool isPlaying = false;
    // Left and right of frame 0, then of frame 1, and so on.
    std::vector<float> samples;
};

// A record's audio as loop buffers for an engine running at engineRate, with its frame numbers made consistent
// (the recorded range inside the buffer, the window inside the range, each at least one frame). A record made at
// another engine rate is resampled, and its frames and source rate scaled, so every time in seconds and the pitch
// stay as they were. The record must hold 2 * frames samples and at least one frame.
struct LoopAudioAtRate
{
    LoopBuffers buffers;
    std::uint32_t frames = 0;
    LoopDumpFrames ranges;
    std::uint32_t sampleRate = 1;
    std::uint32_t sourceSampleRate = 1;
};

LoopAudioAtRate loopAudioAtRate(const LoopAudioRecord& record, std::uint32_t engineRate);
