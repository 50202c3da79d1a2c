// Feeds arbitrary host state blocks to the processor's whole restore path, the way a host or the standalone's
// session file hands one back: setStateInformation, then audio blocks with input and MIDI through whatever it
// restored. Beyond the sanitizers' checks it holds the processor to its promises: the loop list stays valid and
// playable, and an instrument restored whole saves a block that decodes again with the same loops.
#include "KovoProcessor.h"
#include "StateChunk.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The processor's log lines would cost more than the restore itself.
struct QuietLogger final : juce::Logger
{
    void logMessage(const juce::String&) override {}
};

constexpr int kBlockFrames = 256;

KovoProcessor& processor()
{
    static QuietLogger logger;
    static const auto made = [] {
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

void renderBlocks(KovoProcessor& target, int blocks)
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

void requireValidLoopList(KovoProcessor& target)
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    auto& target = processor();
    target.setStateInformation(data, static_cast<int>(size));
    requireValidLoopList(target);
    renderBlocks(target, 2);
    requireValidLoopList(target);

    if (target.lastStateRestoreWasComplete())
    {
        juce::MemoryBlock saved;
        target.getStateInformation(saved);
        StateChunk chunk;
        require(decodeStateChunk(saved.getData(), static_cast<int>(saved.getSize()), chunk));
        require(chunk.refusedTexts == 0);
        require(chunk.loops.size() == target.getLoopHandles().size());
    }
    return 0;
}
