#include "TapeVoice.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
Status TapeVoice::prepare(const VoiceConfig& config) noexcept
{
    if (config.bufferLeft == nullptr || config.bufferRight == nullptr || config.capacityFrames == 0 ||
        config.windowStartFrame >= config.windowEndFrame || config.windowEndFrame > config.capacityFrames)
        return Status::invalid_argument;
    sampleRate = config.sampleRate;
    bufferLeft = config.bufferLeft;
    bufferRight = config.bufferRight;
    capacityFrames = config.capacityFrames;
    windowStartFrame = config.windowStartFrame;
    windowEndFrame = config.windowEndFrame;
    recordedStartFrame = windowStartFrame;
    recordedEndFrame = windowEndFrame;
    voiceIndex = config.voiceIndex;
    positionFrames = windowStartFrame;
    prepared = true;
    return Status::ok;
}

Status TapeVoice::render(const VoiceRenderJob& job) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (job.frameCount == 0)
        return Status::ok;
    if (job.liveLeft == nullptr || job.liveRight == nullptr || job.outputLeft == nullptr || job.outputRight == nullptr)
        return Status::null_pointer;
    std::fill(job.outputLeft, job.outputLeft + job.frameCount, 0.0);
    std::fill(job.outputRight, job.outputRight + job.frameCount, 0.0);
    sampleClock += job.frameCount;
    return Status::ok;
}

Status TapeVoice::setLoopBounds(std::uint64_t startFrame, std::uint64_t endFrame) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (startFrame >= endFrame || endFrame > capacityFrames)
        return Status::invalid_argument;
    windowStartFrame = static_cast<std::uint32_t>(startFrame);
    windowEndFrame = static_cast<std::uint32_t>(endFrame);
    positionFrames = std::clamp<double>(positionFrames, windowStartFrame, windowEndFrame - 1);
    return Status::ok;
}

Status TapeVoice::seekToSeconds(double seconds, double) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (!std::isfinite(seconds))
        return Status::invalid_argument;
    positionFrames = std::clamp<double>(seconds * sampleRate, windowStartFrame, windowEndFrame - 1);
    return Status::ok;
}

double TapeVoice::getPublishedPositionSeconds() const noexcept
{
    return sampleRate > 0.0 ? positionFrames / sampleRate : 0.0;
}
} // namespace kovo
