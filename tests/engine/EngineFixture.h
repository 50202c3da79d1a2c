#pragma once

#include "LooperEngine.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace kovo::testing
{
// A prepared engine with loop memory and block buffers owned by the test, as the processor owns them.
struct EngineFixture
{
    static constexpr double kRate = 48000.0;
    static constexpr std::uint32_t kVoices = 16;

    struct Memory
    {
        std::vector<double> left, right;
    };

    std::unique_ptr<LooperEngine> engine = std::make_unique<LooperEngine>();
    std::deque<Memory> memories; // deque: earlier buffers stay where they are when more are added
    std::uint32_t blockSize;
    std::vector<double> inLeft, inRight, outLeft, outRight;

    explicit EngineFixture(std::uint32_t block = 256) : blockSize(block)
    {
        EXPECT_EQ(engine->prepare({kRate, kVoices, block}), Status::ok);
    }

    LoopCreateSpec specFor(std::uint32_t capacityFrames, double lengthSeconds, double startSeconds = 0.0)
    {
        auto& memory = memories.emplace_back();
        memory.left.assign(capacityFrames, 0.0);
        memory.right.assign(capacityFrames, 0.0);
        LoopCreateSpec spec;
        spec.bufferLeft = memory.left.data();
        spec.bufferRight = memory.right.data();
        spec.capacityFrames = capacityFrames;
        spec.lengthSeconds = lengthSeconds;
        spec.startSeconds = startSeconds;
        spec.fadeSeconds = 0.01;
        spec.inputWriteGain = 1.0;
        return spec;
    }

    VoiceHandle createLoop(std::uint32_t capacityFrames, double lengthSeconds, double startSeconds = 0.0)
    {
        const auto created = engine->createLoop(specFor(capacityFrames, lengthSeconds, startSeconds));
        EXPECT_EQ(created.status, Status::ok);
        return created.handle;
    }

    // One block whose input sample i (both sides) is signal(first + i), counted from the engine's clock.
    template <typename Signal> Status processSignal(Signal&& signal)
    {
        const auto first = engine->getSampleClock();
        inLeft.resize(blockSize);
        for (std::uint32_t i = 0; i < blockSize; ++i)
            inLeft[i] = signal(first + i);
        inRight = inLeft;
        outLeft.assign(blockSize, 0.0);
        outRight.assign(blockSize, 0.0);
        return engine->process({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockSize});
    }

    // One block of a constant input; the output lands in outLeft/outRight.
    Status process(double inputLeft = 0.0, double inputRight = 0.0, std::uint32_t n = 0)
    {
        n = n == 0 ? blockSize : n;
        inLeft.assign(n, inputLeft);
        inRight.assign(n, inputRight);
        outLeft.assign(n, 0.0);
        outRight.assign(n, 0.0);
        return engine->process({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), n});
    }
};
} // namespace kovo::testing
