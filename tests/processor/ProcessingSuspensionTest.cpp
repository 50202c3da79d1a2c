/*
 * Checks that a ProcessingSuspension suspends the processor and marks the current thread for its
 * scope, and that it undoes only what it did itself. Scopes may nest, and a suspension that was
 * there before stays. On a thread already marked as the audio callback nothing is suspended.
 */
#include "ProcessingSuspension.h"
#include "KovoProcessor.h"

#include <gtest/gtest.h>

TEST(ProcessingSuspensionTest, SuspendsForItsScopeAndMarksTheThread)
{
    KovoProcessor processor;
    const juce::AudioProcessor* owner = &processor;
    EXPECT_FALSE(LiveStateScope::isHeldBy(owner));
    {
        ProcessingSuspension outer(processor);
        EXPECT_TRUE(processor.isSuspended());
        EXPECT_TRUE(LiveStateScope::isHeldBy(owner));
        EXPECT_FALSE(LiveStateScope::isAudioCallbackOf(owner));
        {
            // If the inner scope resumed processing when it ends, the outer one would go on
            // unprotected.
            ProcessingSuspension inner(processor);
            EXPECT_TRUE(processor.isSuspended());
        }
        // The inner scope leaves the outer one's suspension in place.
        EXPECT_TRUE(processor.isSuspended());
        EXPECT_TRUE(LiveStateScope::isHeldBy(owner));
    }
    EXPECT_FALSE(processor.isSuspended());
    EXPECT_FALSE(LiveStateScope::isHeldBy(owner));
}

TEST(ProcessingSuspensionTest, LeavesAHostsSuspensionAndTheAudioCallbackAlone)
{
    KovoProcessor processor;
    processor.suspendProcessing(true);
    {
        ProcessingSuspension suspension(processor);
    }
    // The host's suspension has to outlive the scope, which did not set it.
    EXPECT_TRUE(processor.isSuspended());
    processor.suspendProcessing(false);

    // Inside the audio callback the scope only marks the thread.
    const juce::AudioProcessor* owner = &processor;
    EXPECT_FALSE(LiveStateScope::isAudioCallbackOf(owner));
    LiveStateScope callback(owner, LiveStateScope::Holder::audioCallback);
    {
        ProcessingSuspension suspension(processor);
        EXPECT_FALSE(processor.isSuspended());
        EXPECT_TRUE(LiveStateScope::isAudioCallbackOf(owner));
    }
    // The callback's own mark must still stand once the inner scope has ended.
    EXPECT_TRUE(LiveStateScope::isHeldBy(owner));
    EXPECT_TRUE(LiveStateScope::isAudioCallbackOf(owner));
}
