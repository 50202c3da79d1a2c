#pragma once

// The processor the fuzz targets that load whole instruments share: one instrument as a plug-in host makes it, prepared
// once, quiet, with a settings folder of its own; audio blocks with input and MIDI; and the checks every such target
// holds it to.
#include "KovoProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace kovo::fuzz
{
inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The processor's log lines would cost more than the work itself.
struct QuietLogger final : juce::Logger
{
    void logMessage(const juce::String&) override {}
};

constexpr int kBlockFrames = 256;

inline KovoProcessor& processor()
{
    static QuietLogger logger;
    static const auto made = []
    {
        juce::Logger::setCurrentLogger(&logger);
        // Its own settings folder: a plug-in wrapper never writes the first-run marker, but nothing is left to
        // chance in the user's.
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("kovo-fuzz-" + juce::String(juce::Time::currentTimeMillis()));
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        auto made = std::make_unique<KovoProcessor>();
        made->setRateAndBufferSizeDetails(48000.0, kBlockFrames);
        made->prepareToPlay(48000.0, kBlockFrames);
        return made;
    }();
    return *made;
}

// Blocks of noise and notes through whatever the processor holds now; the output must stay finite.
inline void renderBlocks(KovoProcessor& target, int blocks)
{
    static juce::AudioBuffer<float> buffer(2, kBlockFrames);
    static juce::Random random(7);
    for (int b = 0; b < blocks; ++b)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kBlockFrames; ++i)
                buffer.setSample(channel, i, random.nextFloat() * 2.0f - 1.0f);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1 + b % 16, 60 + b, 0.8f), 17);
        midi.addEvent(juce::MidiMessage::noteOff(1 + b % 16, 60 + b), 200);
        const juce::ScopedLock lock(target.getCallbackLock());
        target.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kBlockFrames; ++i)
                require(std::isfinite(buffer.getSample(channel, i)));
    }
}

// At most sixteen loops, every handle live, numbers rising within 1..16.
inline void requireValidLoopList(KovoProcessor& target)
{
    const auto handles = target.getLoopHandles();
    require(handles.size() <= 16);
    int previous = 0;
    for (const auto handle : handles)
    {
        require(target.getEngine().isLoopHandleValid(handle));
        const auto number = target.getLoopNumber(handle);
        require(number.has_value() && *number > previous && *number <= 16);
        previous = *number;
    }
}

// A scratch file the target rewrites with each input, one per name, removed at exit.
inline const juce::File& scratchFile(const char* name)
{
    static std::map<std::string, juce::TemporaryFile> files;
    const auto found = files.try_emplace(name, "-" + juce::String(name)).first;
    return found->second.getFile();
}

inline void writeScratch(const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    file.replaceWithData(data, size);
}
} // namespace kovo::fuzz
