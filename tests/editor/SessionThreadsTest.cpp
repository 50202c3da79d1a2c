#include "EditorTestSupport.h"

#include "EditorJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kovo::test;

// A session save copies every loop while the audio thread keeps recording into them. The scripts run this test once
// more under ThreadSanitizer with the engine, the processor and the editor instrumented: a race between the copy
// and the recording fails it there. Every archive written meanwhile is whole.
TEST(SessionThreadsTest, ASaveRunsBesideTheAudioThreadRecording)
{
    ScopedSettingsFolder settings;
    TemporaryFolder folder;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    removeAllLoops(*processor);
    const auto recording = makeLoopOfSeconds(*processor, 1, 0.25);
    const auto playing = makeLoopOfSeconds(*processor, 2, 0.5);
    processor->prepareToPlay(48000.0, 256);
    // Direct engine commands are kept apart from the blocks: this one comes before the audio thread starts.
    processor->getEngine().transport(playing, kovo::TransportCommand::Play);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            BlockRunner audioRunner(*processor);
            const auto input = [](std::uint64_t frame, int channel)
            {
                const auto phase = 0.05f * static_cast<float>(frame);
                return channel == 0 ? 0.3f * std::sin(phase) : 0.2f * std::cos(phase);
            };
            while (running.load())
            {
                audioRunner.run(256, input);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    // Handed to the audio thread, which starts the recording at its next block.
    ASSERT_TRUE(processor->startRecording(recording));
    int saved = 0;
    for (int round = 0; round < 12; ++round)
    {
        const auto file = folder.get().getChildFile("round" + juce::String(round) + ".zip");
        juce::String error;
        ASSERT_TRUE(KovoEditor::saveSessionArchive(*processor, file, {}, &error)) << error;
        juce::ZipFile zip(file);
        ASSERT_EQ(zip.getNumEntries(), 6);
        const auto* wav = zip.getEntry("loops/000.wav");
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->uncompressedSize, 44 + 12000 * 8);
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(*zip.getEntry("loops/000.json")));
        ASSERT_NE(stream, nullptr);
        const auto document = parseJsonText(stream->readEntireStreamAsString());
        const auto start = static_cast<double>(document["engine"]["loopStartFrame"]);
        const auto end = static_cast<double>(document["engine"]["loopEndFrame"]);
        EXPECT_TRUE(start < end && end <= 12000.0) << start << " " << end;
        EXPECT_EQ(document["ui"]["isRecording"], juce::var(true));
        ++saved;
    }
    running.store(false);
    audio.join();
    EXPECT_EQ(saved, 12);
    EXPECT_GT(blocks.load(), 12);
    processor->releaseResources();
}
