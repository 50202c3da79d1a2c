#pragma once

#include "CommandQueue.h"
#include "TapeVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kovo::testing
{
constexpr double kTestRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

// A prepared voice over tape memory owned by the test, with its own event ring and block buffers.
struct VoiceFixture
{
    std::vector<double> left, right;
    std::unique_ptr<TapeVoice> voice = std::make_unique<TapeVoice>();
    std::unique_ptr<CommandQueue> events = std::make_unique<CommandQueue>();
    std::vector<double> liveLeft, liveRight, outLeft, outRight;

    VoiceFixture(std::uint32_t frames, std::uint32_t windowStart, std::uint32_t windowEnd, double fadeSeconds = 0.01,
                 std::uint32_t voiceIndex = 0, double sampleRate = kTestRate)
        : left(frames, 0.0), right(frames, 0.0)
    {
        VoiceConfig config;
        config.sampleRate = sampleRate;
        config.bufferLeft = left.data();
        config.bufferRight = right.data();
        config.capacityFrames = frames;
        config.windowStartFrame = windowStart;
        config.windowEndFrame = windowEnd;
        config.fadeTimeSeconds = fadeSeconds;
        config.voiceIndex = voiceIndex;
        EXPECT_EQ(voice->prepare(config), Status::ok);
        voice->setEventSink(events.get());
    }

    // Frame i of both channels holds f(i).
    template <typename F> void fillTape(F f)
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = f(static_cast<double>(i));
    }

    // Renders n frames of the given live input; the output lands in outLeft/outRight.
    Status render(std::uint32_t n, double inputLeft = 0.0, double inputRight = 0.0)
    {
        liveLeft.assign(n, inputLeft);
        liveRight.assign(n, inputRight);
        return renderLive(n);
    }

    // Renders n frames of whatever liveLeft/liveRight hold (at least n values each).
    Status renderLive(std::uint32_t n)
    {
        outLeft.assign(n, 0.0);
        outRight.assign(n, 0.0);
        VoiceRenderJob job;
        job.liveLeft = liveLeft.data();
        job.liveRight = liveRight.data();
        job.outputLeft = outLeft.data();
        job.outputRight = outRight.data();
        job.frameCount = n;
        return voice->render(job);
    }

    // Renders frame by frame, so the clock a voice reports stays in step with the test.
    Status renderFrames(std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i)
        {
            voice->setClock(clock);
            const auto status = render(1);
            if (status != Status::ok)
                return status;
            ++clock;
        }
        return Status::ok;
    }

    std::vector<EngineEventRecord> drainEvents()
    {
        std::vector<EngineEventRecord> out(CommandQueue::kEventRingCapacity);
        out.resize(events->popEvents(out.data(), out.size()));
        return out;
    }

    const PlayHead& active() const { return voice->getHeadPair().active(); }
    const PlayHead& inactive() const { return voice->getHeadPair().inactive(); }

    std::uint64_t clock = 0;
};

inline std::unique_ptr<VoiceFixture> makeVoice(std::uint32_t frames, std::uint32_t windowStart, std::uint32_t windowEnd,
                                               double fadeSeconds = 0.01)
{
    return std::make_unique<VoiceFixture>(frames, windowStart, windowEnd, fadeSeconds);
}
} // namespace kovo::testing
