/*
 * Tests which thread a task given to runOnAudioThread runs on, and what that thread holds
 * meanwhile. A Probe is the task's context and its static run is the task: it notes what it sees
 * from inside the call, and the tests read the notes once the call has returned. The states
 * covered are a processor not yet prepared, one whose blocks are running, and one that was
 * prepared but gets no block.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kovo::test::BlockRunner;
using kovo::test::kTestRate;

namespace
{
// What a task saw of the thread it ran on, and the order tasks and record requests ran in.
struct Probe
{
    Probe(const KovoProcessor& owner, bool answerToGive) : processor(&owner), answer(answerToGive) {}

    const KovoProcessor* processor;
    bool answer;
    bool ran = false;
    bool inAudioCallback = false;
    bool heldLiveState = false;
    std::thread::id thread;

    static bool run(void* context) noexcept
    {
        auto& probe = *static_cast<Probe*>(context);
        const auto* owner = static_cast<const juce::AudioProcessor*>(probe.processor);
        probe.ran = true;
        probe.inAudioCallback = LiveStateScope::isAudioCallbackOf(owner);
        probe.heldLiveState = LiveStateScope::isHeldBy(owner);
        probe.thread = std::this_thread::get_id();
        return probe.answer;
    }
};
} // namespace

TEST(AudioThreadTaskTest, RunsAtOnceWithTheLiveStateHeldWhenNoAudioRuns)
{
    KovoProcessor processor;
    for (const bool answer : {true, false})
    {
        Probe probe(processor, answer);
        EXPECT_EQ(processor.runOnAudioThread(&Probe::run, &probe), answer);
        EXPECT_TRUE(probe.ran);
        EXPECT_TRUE(probe.heldLiveState);
        EXPECT_FALSE(probe.inAudioCallback);
        EXPECT_EQ(probe.thread, std::this_thread::get_id());
    }
    // A null task is refused with false instead of being called.
    EXPECT_FALSE(processor.runOnAudioThread(nullptr, nullptr));
}

TEST(AudioThreadTaskTest, RunsInsideTheNextBlockWhileAudioRuns)
{
    KovoProcessor processor;
    processor.prepareToPlay(kTestRate, 480);

    Probe probe(processor, true);
    std::atomic<bool> answered{false};
    bool result = false;
    std::thread asking(
        [&]
        {
            result = processor.runOnAudioThread(&Probe::run, &probe);
            answered = true;
        });
    BlockRunner runner(processor);
    // This thread plays the audio thread, so the thread id checked below is its own. Only answered
    // is read while both threads run, hence the atomic; result and the probe are read after the
    // join.
    for (int b = 0; b < 100000 && !answered; ++b)
        runner.run(480, nullptr);
    asking.join();
    processor.releaseResources();

    EXPECT_TRUE(result);
    EXPECT_TRUE(probe.inAudioCallback);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
}

TEST(AudioThreadTaskTest, RunsItselfWhenAudioWasStartedButNoBlockComes)
{
    KovoProcessor processor;
    processor.prepareToPlay(kTestRate, 480);
    Probe probe(processor, true);
    // With no processBlock call to pick the task up, the call still has to return, having run the
    // task outside any audio callback.
    EXPECT_TRUE(processor.runOnAudioThread(&Probe::run, &probe));
    EXPECT_TRUE(probe.heldLiveState);
    EXPECT_FALSE(probe.inAudioCallback);
    processor.releaseResources();
}
