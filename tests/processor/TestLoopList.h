#pragma once

#include "KovoProcessor.h"
#include "LoopDirectory.h"
#include "LoopHelpers.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace kovo::test
{
// Loops made in a processor's engine over buffers the test owns, listed by loop number: the processor's view
// of its loop list while a test runs. Loops record the live input at full gain and keep nothing.
class TestLoopList final : public LoopDirectory
{
public:
    struct Loop
    {
        VoiceHandle handle;
        int number = 0;
        std::vector<double> left, right;
        bool recordArmed = false;
        std::optional<RecordSettings> settings;
        std::optional<std::pair<double, double>> storedWindow; // start, length
    };

    explicit TestLoopList(KovoProcessor& owner) : processor(owner) { processor.useLoopDirectory(this); }
    ~TestLoopList() override { processor.useLoopDirectory(nullptr); }
    TestLoopList(const TestLoopList&) = delete;
    TestLoopList& operator=(const TestLoopList&) = delete;

    // A loop whose window is lengthSeconds from 0, in a buffer of capacityFrames (the window's frames when 0).
    VoiceHandle add(int number, double lengthSeconds, std::uint32_t capacityFrames = 0)
    {
        if (capacityFrames == 0)
            capacityFrames = static_cast<std::uint32_t>(std::llround(lengthSeconds * kTestRate));
        auto& loop = loops.emplace_back();
        loop.number = number;
        loop.left.assign(capacityFrames, 0.0);
        loop.right.assign(capacityFrames, 0.0);
        LoopCreateSpec spec;
        spec.bufferLeft = loop.left.data();
        spec.bufferRight = loop.right.data();
        spec.capacityFrames = capacityFrames;
        spec.lengthSeconds = lengthSeconds;
        spec.fadeSeconds = 0.01;
        spec.liveInputGainLeft = 1.0;
        spec.liveInputGainRight = 1.0;
        spec.inputWriteGain = 1.0;
        spec.bufferKeepGain = 0.0;
        const auto created = processor.getEngine().createLoop(spec);
        EXPECT_EQ(created.status, Status::ok);
        loop.handle = created.handle;
        std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.number < b.number; });
        return created.handle;
    }

    // Deletes the voice and the entry, as the loop list does, without telling the record transport.
    void remove(VoiceHandle handle)
    {
        EXPECT_EQ(processor.getEngine().deleteLoop(handle), Status::ok);
        loops.erase(std::remove_if(loops.begin(), loops.end(),
                                   [&](const Loop& loop) { return sameVoiceHandle(loop.handle, handle); }),
                    loops.end());
    }

    Loop& at(VoiceHandle handle)
    {
        auto* loop = find(handle);
        EXPECT_NE(loop, nullptr);
        return *loop;
    }

    bool isListed(VoiceHandle loop) const noexcept override { return find(loop) != nullptr; }

    std::optional<VoiceHandle> nextInListOrder(VoiceHandle loop) const noexcept override
    {
        for (std::size_t i = 0; i + 1 < loops.size(); ++i)
            if (sameVoiceHandle(loops[i].handle, loop))
                return loops[i + 1].handle;
        return std::nullopt;
    }

    void setRecordArmed(VoiceHandle loop, bool armed) noexcept override
    {
        if (auto* entry = find(loop))
            entry->recordArmed = armed;
    }

    void clearRecordArmFlags() noexcept override
    {
        for (auto& loop : loops)
            loop.recordArmed = false;
    }

    bool isRecordArmed(VoiceHandle loop) const noexcept override
    {
        const auto* entry = find(loop);
        return entry != nullptr && entry->recordArmed;
    }

    std::optional<RecordSettings> recordSettings(VoiceHandle loop) const noexcept override
    {
        const auto* entry = find(loop);
        return entry != nullptr ? entry->settings : std::nullopt;
    }

    void storeLoopWindow(VoiceHandle loop, double startSeconds, double lengthSeconds) override
    {
        if (auto* entry = find(loop))
            entry->storedWindow = std::make_pair(startSeconds, lengthSeconds);
    }

    Samples samplesOf(std::uint64_t loopKey) const noexcept override
    {
        for (const auto& loop : loops)
            if (voiceHandleKey(loop.handle) == loopKey)
                return {loop.left.data(), loop.right.data(), loop.left.size(), loop.right.size()};
        return {};
    }

private:
    Loop* find(VoiceHandle handle) noexcept
    {
        for (auto& loop : loops)
            if (sameVoiceHandle(loop.handle, handle))
                return &loop;
        return nullptr;
    }
    const Loop* find(VoiceHandle handle) const noexcept { return const_cast<TestLoopList*>(this)->find(handle); }

    KovoProcessor& processor;
    std::deque<Loop> loops; // deque: a loop's buffers never move while its voice lives
};

// Runs a processor block by block the way a host does, feeding each input frame from a signal of the frame's
// index counted from the first block, and keeping the output.
class BlockRunner
{
public:
    using Signal = std::function<float(std::uint64_t frame, int channel)>;

    explicit BlockRunner(KovoProcessor& owner) : processor(owner) {}

    // One block of frames; answers the output.
    const juce::AudioBuffer<float>& run(int frames, const Signal& signal)
    {
        buffer.setSize(2, frames, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(ch, i,
                                 signal != nullptr ? signal(framesRun + static_cast<std::uint64_t>(i), ch) : 0.0f);
        // As the framework's wrappers do: blocks wait for the callback lock and are skipped while suspended.
        juce::MidiBuffer midi;
        const juce::ScopedLock lock(processor.getCallbackLock());
        if (processor.isSuspended())
            buffer.clear();
        else
            processor.processBlock(buffer, midi);
        framesRun += static_cast<std::uint64_t>(frames);
        return buffer;
    }

    // Blocks of blockFrames until totalFrames have run (the last block may be shorter); each output frame is
    // handed to keep when given.
    void runFor(std::uint64_t totalFrames, int blockFrames, const Signal& signal,
                const std::function<void(std::uint64_t frame, float left, float right)>& keep = nullptr)
    {
        while (totalFrames > 0)
        {
            const int frames =
                static_cast<int>(std::min<std::uint64_t>(totalFrames, static_cast<std::uint64_t>(blockFrames)));
            const auto first = framesRun;
            const auto& out = run(frames, signal);
            if (keep != nullptr)
                for (int i = 0; i < frames; ++i)
                    keep(first + static_cast<std::uint64_t>(i), out.getSample(0, i), out.getSample(1, i));
            totalFrames -= static_cast<std::uint64_t>(frames);
        }
    }

    std::uint64_t frames() const noexcept { return framesRun; }

private:
    KovoProcessor& processor;
    juce::AudioBuffer<float> buffer;
    std::uint64_t framesRun = 0;
};

inline bool isRecording(KovoProcessor& processor, VoiceHandle loop)
{
    return processor.getEngine().getLoopInfo(loop).isRecording;
}
} // namespace kovo::test
