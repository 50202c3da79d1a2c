#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kovo::test;

// The window opens and closes many times while the audio callback runs on its own thread, its timers and the
// loop views' timers firing in between; loops come and go meanwhile.
TEST(EditorLifecycleTest, OpensAndClosesManyTimesWhileAudioRuns)
{
    ScopedSettingsFolder settings;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    makeSmallLoop(*processor, 48000);
    processor->prepareToPlay(48000.0, 256);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            BlockRunner audioRunner(*processor);
            while (running.load())
            {
                audioRunner.run(256, nullptr);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });

    for (int round = 0; round < 40; ++round)
    {
        auto editor = std::make_unique<KovoEditor>(*processor);
        // A loop made and one deleted from another surface while the window is open.
        if (round % 4 == 0)
            processor->addLoop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(round % 5 == 0 ? 40 : 5);
        editor->timerCallback();
        if (round % 4 == 2)
            if (const auto handles = processor->getLoopHandles(); handles.size() > 1)
                processor->deleteLoop(handles.back());
        const auto image = renderComponent(*editor);
        EXPECT_EQ(image.getWidth(), editor->getWidth());
        editor.reset();
    }
    // The deferred start-up calls of the closed windows fire into nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(600);

    running.store(false);
    audio.join();
    EXPECT_GT(blocks.load(), 40);
    processor->releaseResources();
}
