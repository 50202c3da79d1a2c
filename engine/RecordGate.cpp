/*
 * Works out, one tick per frame, how much existing audio to keep and how much input to write while
 * recording starts, holds and stops. tick goes from Idle to Recording, which fades in, then to
 * PostRoll, which holds the stop gains and fades out before Idle. The enabled flag or a fixed
 * length drives these moves. While isSteadyFor is true, steadyTick gives the same factors without
 * stepping the state.
 */
#include "RecordGate.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;

// At least one frame, also for zero, negative or NaN input: 0.01 s at 48000 Hz gives 480, 0 s
// gives 1.
std::uint64_t framesOf(double seconds, double sampleRate) noexcept
{
    if (!(seconds > 0.0) || !(sampleRate > 0.0))
        return 1;
    return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(seconds * sampleRate)));
}
} // namespace

Status RecordGate::prepare(double rate) noexcept
{
    if (!(rate > 0.0))
        return Status::invalid_argument;
    sampleRate = rate;
    fadeFrames = framesOf(kFadeSeconds, sampleRate);
    return Status::ok;
}

void RecordGate::setPostRollSeconds(double seconds) noexcept
{
    // Converted to frames when a post-roll begins, so one already running keeps its length.
    postRollSeconds = std::clamp(seconds, 0.0, kMaxPostRollSeconds);
}

Status RecordGate::setRecordLengthFrames(std::uint64_t frames) noexcept
{
    if (frames == 0)
        return Status::invalid_argument;
    recordLengthFrames = frames;
    return Status::ok;
}

void RecordGate::completeFadeIn() noexcept
{
    if (gateState == RecordGateState::Recording && !fadeInDone)
    {
        fadeInCount = fadeFrames;
        fadeInDone = true;
    }
}

double RecordGate::fadeProgress(std::uint64_t count, std::uint64_t frames) noexcept
{
    // Below 2 frames the divisor would be zero or wrap. Otherwise the last frame lands exactly on
    // 1: with 5 frames, counts 0 to 4 give 0, 0.25, 0.5, 0.75 and 1.
    if (frames < 2)
        return 1.0;
    return static_cast<double>(std::min(count, frames - 1)) / static_cast<double>(frames - 1);
}

bool RecordGate::isSteadyFor(std::uint64_t frames) const noexcept
{
    if (frames == 0)
        return true;
    if (gateState == RecordGateState::Idle)
        return !enabled;
    if (gateState != RecordGateState::Recording || !enabled || !fadeInDone)
        return false;
    // The last of the frames must still fall inside the length: with a length of 100 and 90
    // elapsed, 10 frames pass (99 < 100) and 11 do not.
    return mode != kFixedLengthMode || tickCount - startCount + (frames - 1) < recordLengthFrames;
}

RecordGateTick RecordGate::steadyTick() const noexcept
{
    RecordGateTick out;
    out.state = gateState;
    if (gateState == RecordGateState::Recording)
    {
        out.keepFactor = keepGain;
        out.writeFactor = writeGain;
    }
    return out;
}

RecordGateTick RecordGate::tick(double rate) noexcept
{
    RecordGateTick out;
    if (gateState == RecordGateState::Idle && enabled)
    {
        startCount = tickCount;
        startKeep = keepGain;
        startWrite = writeGain;
        gateState = RecordGateState::Recording;
        fadeInDone = false;
        fadeInCount = 0;
    }
    if (gateState == RecordGateState::Recording)
    {
        const bool lengthReached = mode == kFixedLengthMode && tickCount - startCount >= recordLengthFrames;
        if (!enabled || lengthReached)
        {
            // Without this the gate would start a new recording as soon as the post-roll had
            // returned it to Idle.
            if (lengthReached)
                enabled = false;
            gateState = RecordGateState::PostRoll;
            postRollCount = 0;
            reverse = rate < 0.0;
            postRollFrames = framesOf(postRollSeconds, sampleRate);
            fadeOutStarted = false;
            fadeOutCount = 0;
            stopKeep = keepGain;
            stopWrite = writeGain;
            out.stoppedNow = true;
            out.reverse = reverse;
        }
    }

    out.state = gateState;
    if (gateState == RecordGateState::Recording)
    {
        if (fadeInDone)
        {
            out.keepFactor = keepGain;
            out.writeFactor = writeGain;
        }
        else
        {
            const double g = std::clamp(fadeProgress(fadeInCount, fadeFrames), 0.0, 1.0);
            // Moves from keep 1 and write 0 to the start gains along a quarter sine; halfway, with
            // startKeep 0 and startWrite 1, both are about 0.707.
            out.keepFactor = std::cos(g * kHalfPi) + std::sin(g * kHalfPi) * startKeep;
            out.writeFactor = std::sin(g * kHalfPi) * startWrite;
            if (++fadeInCount >= fadeFrames)
                fadeInDone = true;
        }
    }
    else if (gateState == RecordGateState::PostRoll)
    {
        if (!fadeOutStarted)
        {
            out.keepFactor = stopKeep;
            out.writeFactor = stopWrite;
            // postRollFrames is at least 1, so even a post-roll of zero seconds holds the stop
            // gains for one tick.
            if (++postRollCount >= postRollFrames)
            {
                fadeOutStarted = true;
                fadeOutCount = 0;
            }
        }
        else
        {
            const double g = std::clamp(fadeProgress(fadeOutCount, fadeFrames), 0.0, 1.0);
            out.keepFactor = std::sin(g * kHalfPi) + std::cos(g * kHalfPi) * stopKeep;
            out.writeFactor = std::cos(g * kHalfPi) * stopWrite;
            // out.state is already set, so the last fade tick still reports PostRoll.
            if (++fadeOutCount >= fadeFrames)
                gateState = RecordGateState::Idle;
        }
    }
    ++tickCount;
    return out;
}
} // namespace kovo
