#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using kovo::test::makeProcessor;

namespace
{
constexpr int kBlock = 256;
constexpr int kReverbIndex = 6;
constexpr int kDawSyncIndex = 24;
constexpr int kMidiChannelIndex = 25;
constexpr int kFirstInputSlotIndex = 28;

// What a host hears of its parameters: the last value each notification gave it.
class HostView final : public juce::AudioProcessorListener
{
public:
    explicit HostView(juce::AudioProcessor& watched) : processor(watched) { processor.addListener(this); }
    ~HostView() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        heard[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::map<int, float> heard;

private:
    juce::AudioProcessor& processor;
};

void renderBlock(KovoProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

juce::AudioProcessorParameter& parameter(KovoProcessor& processor, int index)
{
    return *processor.getParameters()[index];
}
} // namespace

// A host sends a normalised value; the loop keeps its own reading of it (a step, or nothing for an input slot
// that refers to no loop). The host is told that reading once the message thread looks, and a value the loop
// keeps as sent is not sent back.
TEST(HostParameterEchoTest, TheHostIsToldTheValueTheLoopKeeps)
{
    struct Case
    {
        const char* what;
        int index;
        float sent;
        std::optional<float> told;
    };
    const Case cases[] = {
        {"DAW Sync between its steps", kDawSyncIndex, 0.512f, 1.0f},
        {"MIDI CH between its steps", kMidiChannelIndex, 0.26f, 4.0f / 17.0f},
        {"an input slot that refers to no loop", kFirstInputSlotIndex, 0.5f, 0.0f},
        {"Reverb, kept as sent", kReverbIndex, 0.5f, std::nullopt},
        {"DAW Sync on its step", kDawSyncIndex, 1.0f, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        ASSERT_EQ(processor->getLoopHandles().size(), 1u);
        processor->prepareToPlay(48000.0, kBlock);
        renderBlock(*processor);

        parameter(*processor, c.index).setValueNotifyingHost(c.sent);
        for (int block = 0; block < 2; ++block)
            renderBlock(*processor);
        HostView host(*processor);
        processor->echoHostParameterValues();

        if (c.told)
        {
            ASSERT_EQ(host.heard.count(c.index), 1u);
            EXPECT_NEAR(host.heard[c.index], *c.told, 1.0e-6f);
            EXPECT_NEAR(parameter(*processor, c.index).getValue(), *c.told, 1.0e-6f);
        }
        else
        {
            EXPECT_TRUE(host.heard.empty());
        }
        // Once told, the host and the loop agree: nothing more is sent.
        renderBlock(*processor);
        host.heard.clear();
        processor->echoHostParameterValues();
        EXPECT_TRUE(host.heard.empty());
        processor->releaseResources();
    }
}

// A value the host moved again before the message thread looked is judged in its own turn, never overwritten
// with an older reading.
TEST(HostParameterEchoTest, ANewerHostValueIsNotOverwritten)
{
    const auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay(48000.0, kBlock);
    renderBlock(*processor);
    auto& sync = parameter(*processor, kDawSyncIndex);
    sync.setValueNotifyingHost(0.512f);
    sync.setValueNotifyingHost(0.0f);
    HostView host(*processor);
    processor->echoHostParameterValues();
    EXPECT_EQ(host.heard.count(kDawSyncIndex), 0u);
    EXPECT_EQ(sync.getValue(), 0.0f);
    processor->releaseResources();
}

// The framework's LV2 wrapper passes on only the values a parameter reports as changed: the LV2 plug-in reports
// every value when it starts to play, the others do not.
TEST(HostParameterEchoTest, OnlyTheLv2PlugInAnnouncesEveryValueWhenItStarts)
{
    for (const auto wrapper : {juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3})
    {
        SCOPED_TRACE(wrapperTypeName(static_cast<int>(wrapper)));
        const auto processor = makeProcessor(wrapper);
        HostView host(*processor);
        processor->prepareToPlay(48000.0, kBlock);
        const std::size_t expected = wrapper == juce::AudioProcessor::wrapperType_LV2 ? kNumHostParameters : 0u;
        ASSERT_EQ(host.heard.size(), expected);
        for (const auto& [index, value] : host.heard)
            EXPECT_EQ(value, parameter(*processor, index).getValue()) << index;
        processor->releaseResources();
    }
}

// The plug-in formats look for values to show the host on the message thread's timer: now and then while none
// waits, so that an instance at rest does not wake the host's threads twenty times a second, and quickly again once
// the host moved a parameter, until the values are told.
TEST(HostParameterEchoTest, TheTimerLooksQuicklyOnlyWhileValuesWait)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay(48000.0, kBlock);
    renderBlock(*processor);
    // The framework's timer thread, when an earlier test made it before any message loop existed, starts only once
    // asked through this loop.
    juce::Timer::callPendingTimersSynchronously();
    const auto pumpUntil = [](const std::function<bool()>& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (!condition() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return condition();
    };
    const int quick = processor->getHostEchoIntervalMs();
    ASSERT_GT(quick, 0);
    ASSERT_TRUE(pumpUntil([&] { return processor->getHostEchoIntervalMs() > quick; }));
    const int idle = processor->getHostEchoIntervalMs();

    parameter(*processor, kDawSyncIndex).setValueNotifyingHost(0.512f);
    renderBlock(*processor);
    HostView host(*processor);
    ASSERT_TRUE(pumpUntil([&] { return host.heard.count(kDawSyncIndex) == 1; }));
    EXPECT_EQ(processor->getHostEchoIntervalMs(), quick);
    EXPECT_NEAR(host.heard[kDawSyncIndex], 1.0f, 1.0e-6f);
    EXPECT_TRUE(pumpUntil([&] { return processor->getHostEchoIntervalMs() == idle; }));
    processor->releaseResources();
}
