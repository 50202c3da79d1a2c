#pragma once

#include "KovoProcessor.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovo::test
{
// The rate the constructor prepares the engine at, which the tests' frame counts assume.
constexpr double kTestRate = 48000.0;

// Sets (or, with a null value, unsets) one environment variable for a scope and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const char* value) : name(variableName)
    {
        if (const char* old = std::getenv(name.c_str()))
            previous = old;
        apply(value);
    }
    ~ScopedEnvironment() { apply(previous ? previous->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const char* value)
    {
        if (value == nullptr)
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value, 1);
    }

    std::string name;
    std::optional<std::string> previous;
};

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the scope.
// The name is unique across processes, as ctest runs test cases in parallel.
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kovo-test-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// Collects the framework's log lines for a scope.
class LogCapture : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }

    bool contains(const juce::String& line) const { return lines.contains(line); }
    bool containsPrefix(const juce::String& prefix) const
    {
        for (const auto& l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    juce::StringArray lines;

private:
    void logMessage(const juce::String& message) override { lines.add(message); }
};

// Deletes every loop, so a test starts from an empty list whatever the constructor made.
inline void removeAllLoops(KovoProcessor& processor)
{
    for (const auto handle : processor.getLoopHandles())
        processor.deleteLoop(handle);
}

// A loop of a few frames with an automatic number, its window the whole buffer or lengthSeconds from 0; the test
// fails when it cannot be made.
inline kovo::VoiceHandle makeSmallLoop(KovoProcessor& processor, std::uint32_t frames = 4800,
                                       std::optional<std::uint32_t> number = std::nullopt,
                                       std::optional<double> lengthSeconds = std::nullopt)
{
    juce::String error;
    const auto handle = processor.createLoop(frames, &error, lengthSeconds, 0.0, number);
    if (!handle)
        throw std::runtime_error(("small loop refused: " + error).toStdString());
    processor.publishControlState();
    return *handle;
}

// A loop numbered number whose window runs lengthSeconds from 0, in a buffer of capacityFrames (the window's
// frames when 0).
inline kovo::VoiceHandle makeLoopOfSeconds(KovoProcessor& processor, std::uint32_t number, double lengthSeconds,
                                           std::uint32_t capacityFrames = 0)
{
    if (capacityFrames == 0)
        capacityFrames = static_cast<std::uint32_t>(std::llround(lengthSeconds * kTestRate));
    return makeSmallLoop(processor, capacityFrames, number, lengthSeconds);
}

// The left buffer of a listed loop, which the engine plays from in place. Only while no block runs.
inline std::vector<double>& leftSamplesOf(KovoProcessor& processor, kovo::VoiceHandle loop)
{
    auto* entry = processor.findLoopEntry(loop);
    if (entry == nullptr)
        throw std::runtime_error("loop not listed");
    return entry->left;
}

// Renders one short silent engine block, which applies the window changes the engine has queued.
inline void renderSilentBlock(kovo::LooperEngine& engine)
{
    std::vector<double> in(64, 0.0), outLeft(64), outRight(64);
    const kovo::ProcessBlock block{in.data(), in.data(), outLeft.data(), outRight.data(), 64};
    if (engine.process(block) != kovo::Status::ok)
        throw std::runtime_error("engine refused a silent block");
}

// A processor as the given wrapper creates it: the wrapper names the type of the next processor and of the
// process. Both are put back to undefined afterwards.
inline std::unique_ptr<KovoProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapper)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = wrapper;
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<KovoProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return processor;
}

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

// Records the host gestures a processor announces, by parameter index, in order.
class GestureRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        begun.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ended.push_back(index); }

    int begunCount(int index) const { return static_cast<int>(std::count(begun.begin(), begun.end(), index)); }
    int endedCount(int index) const { return static_cast<int>(std::count(ended.begin(), ended.end(), index)); }

    std::vector<int> begun, ended;
};

inline bool isRecording(KovoProcessor& processor, VoiceHandle loop)
{
    return processor.getEngine().getLoopInfo(loop).isRecording;
}
// The keys of a JSON object in document order; none when the value is not an object.
inline juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add(property.name.toString());
    return keys;
}

} // namespace kovo::test
