#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeProcessor;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr int kBlock = 512;

// A host moves a parameter in its own units through the framework, as a plug-in wrapper does.
void hostSets(KovoProcessor& processor, int index, float value)
{
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[index]);
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// One block of silent input; answers the output's peak in dB over both channels.
double renderPeakDb(KovoProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    const float peak = std::max(buffer.getMagnitude(0, 0, kBlock), buffer.getMagnitude(1, 0, kBlock));
    return 20.0 * std::log10(std::max(peak, 1.0e-12f));
}

// A second of a tone in the loop, playing.
void playTone(KovoProcessor& processor, VoiceHandle loop)
{
    std::vector<double> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(kTwoPi * 441.0 * static_cast<double>(i) / 48000.0);
    ProcessingSuspension suspension(processor);
    ASSERT_EQ(processor.getEngine().loadLoopAudio(loop, {tone.data(), tone.data(), 48000, 0.0}), kovo::Status::ok);
    ASSERT_EQ(processor.getEngine().transport(loop, kovo::TransportCommand::Play), kovo::Status::ok);
}
} // namespace

// In a host that never opens the editor, nothing else selects a loop: the processor's own first loop is the
// active loop from the start, and "Volume" moved by the host silences it from the next block on.
TEST(ActiveLoopTest, AFreshInstanceInAnyHostActsOnItsFirstLoop)
{
    for (const auto wrapper : {juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
                               juce::AudioProcessor::wrapperType_Undefined})
    {
        SCOPED_TRACE(wrapperTypeName(static_cast<int>(wrapper)));
        const auto processor = makeProcessor(wrapper);
        const auto loops = processor->getLoopHandles();
        ASSERT_EQ(loops.size(), 1u);
        ASSERT_EQ(processor->getPublishedActiveLoop(), loops.front());

        processor->prepareToPlay(48000.0, kBlock);
        playTone(*processor, loops.front());
        double before = -200.0;
        for (int block = 0; block < 8; ++block)
            before = std::max(before, renderPeakDb(*processor));

        hostSets(*processor, kVolumeParameterIndex, -160.0f);
        // The volume glides to its new level; a second later it is there.
        for (int block = 0; block < 100; ++block)
            renderPeakDb(*processor);
        double after = -200.0;
        for (int block = 0; block < 8; ++block)
            after = std::max(after, renderPeakDb(*processor));
        EXPECT_GT(before, -20.0);
        EXPECT_GT(before - after, 60.0) << "before " << before << " dB, after " << after << " dB";
        processor->publishControlState();
        EXPECT_EQ(processor->getPublishedLoopControlState(loops.front())->volumeDb, -160.0);
        processor->releaseResources();
    }
}

// When the active loop goes, the first loop of the list takes its part; a movement in the block that brings the
// change only sets the baseline, the next one applies.
TEST(ActiveLoopTest, DeletingTheActiveLoopHandsThePartToTheFirstLoop)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    EXPECT_FALSE(processor.getPublishedActiveLoop().has_value());
    const auto first = makeSmallLoop(processor, 4800, 2u);
    EXPECT_EQ(processor.getPublishedActiveLoop(), first);
    const auto second = makeSmallLoop(processor, 4800, 5u);
    processor.setActiveLoop(second);
    processor.publishControlState();
    ASSERT_EQ(processor.getPublishedActiveLoop(), second);

    ASSERT_TRUE(processor.deleteLoop(second));
    EXPECT_EQ(processor.getPublishedActiveLoop(), first);
    hostSets(processor, kPanParameterIndex, 0.3f);
    renderPeakDb(processor);
    EXPECT_EQ(processor.getEngine().voiceForTesting(first)->getPan(), 0.0);
    hostSets(processor, kPanParameterIndex, -0.6f);
    renderPeakDb(processor);
    EXPECT_NEAR(processor.getEngine().voiceForTesting(first)->getPan(), -0.6, 1e-6);

    // An active loop another thread asked for is not overridden by the first loop.
    const auto third = makeSmallLoop(processor, 4800, 1u);
    processor.setActiveLoop(third);
    processor.publishControlState();
    EXPECT_EQ(processor.getPublishedActiveLoop(), third);
    removeAllLoops(processor);
    EXPECT_FALSE(processor.getPublishedActiveLoop().has_value());
}
