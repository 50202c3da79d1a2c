#pragma once

#include "Status.h"

#include <cstdint>

namespace kovo
{
class CommandQueue;

struct VoiceConfig
{
    double sampleRate = 48000.0;
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    double fadeTimeSeconds = 0.0;
    std::uint32_t voiceIndex = 0;
};

// What TapeVoice::render is given. A null routed-input side records the live input instead.
struct VoiceRenderJob
{
    const double* liveLeft = nullptr;
    const double* liveRight = nullptr;
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t frameCount = 0;
};

// One loop's voice over a caller-owned stereo tape. This first form holds the tape, the window and the
// transport flags and renders silence; play heads, recording and the tape stage come with their own code.
class TapeVoice
{
public:
    Status prepare(const VoiceConfig& config) noexcept;
    void setEventSink(CommandQueue* queue) noexcept { eventSink = queue; }
    void setClock(std::uint64_t sampleTime) noexcept { sampleClock = sampleTime; }

    Status render(const VoiceRenderJob& job) noexcept;

    Status setLoopBounds(std::uint64_t startFrame, std::uint64_t endFrame) noexcept;
    Status seekToSeconds(double seconds, double rate) noexcept;
    void setPlaybackEnabled(bool enabled) noexcept { playbackEnabled = enabled; }
    void setRecordEnabled(bool enabled) noexcept { recordEnabled = enabled; }

    bool isPrepared() const noexcept { return prepared; }
    bool isPlaybackEnabled() const noexcept { return playbackEnabled; }
    bool isRecordEnabled() const noexcept { return recordEnabled; }
    std::uint32_t getCapacityFrames() const noexcept { return capacityFrames; }
    std::uint32_t getWindowStartFrame() const noexcept { return windowStartFrame; }
    std::uint32_t getWindowEndFrame() const noexcept { return windowEndFrame; }
    std::uint32_t getRecordedStartFrame() const noexcept { return recordedStartFrame; }
    std::uint32_t getRecordedEndFrame() const noexcept { return recordedEndFrame; }
    double getPublishedPositionSeconds() const noexcept;

private:
    bool prepared = false;
    double sampleRate = 0.0;
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    std::uint32_t voiceIndex = 0;
    double positionFrames = 0.0;
    bool playbackEnabled = false;
    bool recordEnabled = false;
    std::uint64_t sampleClock = 0;
    CommandQueue* eventSink = nullptr;
};
} // namespace kovo
