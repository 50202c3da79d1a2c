/*
 * Exercises the directory that answers by voice handle whether a loop is armed, which loop comes
 * next, how it records and where its samples lie. The fixture changes the list and then publishes
 * a fresh copy, so both views agree before a test asks anything. A handle joins a slot with a
 * generation, and several tests depend on a reused slot not being mistaken for the loop that held
 * it before. The last test runs arming and reading on two threads at once.
 */
#include "LoopListDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using kovo::VoiceHandle;

namespace
{
// A loop list with its settings table and published copy, as the processor holds them.
struct Loops
{
    LoopList list;
    LoopSettingsTable settings;
    // Begins with an empty list instead of a null pointer, so there is an object to read before
    // the first publish.
    kovo::realtime::AtomicSnapshot<PublishedLoopList> published{std::make_shared<const PublishedLoopList>()};
    // Must stay the last member: it is built from the three above, and members are initialised in
    // declaration order.
    LoopListDirectory directory{list, settings, published};

    // Adds a silent loop and publishes it at once. The returned handle is built anew because the
    // entry has been moved into the list by then.
    VoiceHandle add(int number, std::uint32_t slot, std::uint32_t generation = 1, std::size_t frames = 0)
    {
        LoopEntry entry;
        entry.handle = VoiceHandle::make(slot, generation);
        entry.loopNumber = static_cast<std::uint8_t>(number);
        entry.left.assign(frames, 0.0);
        entry.right.assign(frames, 0.0);
        list.add(std::move(entry));
        publish();
        return VoiceHandle::make(slot, generation);
    }

    void remove(VoiceHandle handle)
    {
        list.remove(handle);
        publish();
    }

    void publish() { published.publish(PublishedLoopList(list.listings())); }
};
} // namespace

TEST(LoopListDirectoryTest, AnOldLoopOfTheSameSlotNeverReadsAsArmedNorDisarmsTheNewOne)
{
    Loops loops;
    const auto old = loops.add(1, 3, 1);
    loops.directory.setRecordArmed(old, true);
    EXPECT_TRUE(loops.directory.isRecordArmed(old));
    EXPECT_EQ(loops.list.find(old)->recordArmed, 1);

    // The loop goes without being disarmed; a new loop takes its slot.
    loops.remove(old);
    const auto fresh = loops.add(1, 3, 2);
    EXPECT_FALSE(loops.directory.isRecordArmed(fresh));
    loops.directory.setRecordArmed(fresh, true);
    EXPECT_FALSE(loops.directory.isRecordArmed(old));
    // Disarming through the generation 1 handle must leave slot 3 alone, since generation 2 owns
    // its arm state now. Matching on the slot alone would disarm the new loop here.
    loops.directory.setRecordArmed(old, false);
    EXPECT_TRUE(loops.directory.isRecordArmed(fresh));

    // Loops that are not listed are never marked.
    const auto unlisted = VoiceHandle::make(5, 1);
    loops.directory.setRecordArmed(unlisted, true);
    EXPECT_FALSE(loops.directory.isRecordArmed(unlisted));
    EXPECT_FALSE(loops.directory.isRecordArmed(VoiceHandle::none()));

    // Clearing has to reach both places that hold the state: what the directory answers and the
    // recordArmed flag in the list entry.
    loops.directory.clearRecordArmFlags();
    EXPECT_FALSE(loops.directory.isRecordArmed(fresh));
    EXPECT_EQ(loops.list.find(fresh)->recordArmed, 0);
}

TEST(LoopListDirectoryTest, TheNextLoopFollowsLoopNumbersNotSlots)
{
    Loops loops;
    // Loops 3, 1 and 2 sit on slots 0, 2 and 1 and are added in that order, so neither slot order
    // nor insertion order would give the expected successors.
    const auto three = loops.add(3, 0);
    const auto one = loops.add(1, 2);
    const auto two = loops.add(2, 1);
    struct Case
    {
        VoiceHandle loop;
        std::optional<VoiceHandle> next;
    };
    // The last loop has no successor and the order does not wrap around to loop 1. A handle that
    // is not listed has none either.
    const Case cases[] = {{one, two}, {two, three}, {three, std::nullopt}, {VoiceHandle::make(9, 1), std::nullopt}};
    for (const auto& c : cases)
    {
        const auto next = loops.directory.nextInListOrder(c.loop);
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (next)
        {
            EXPECT_TRUE(sameVoiceHandle(*next, *c.next));
        }
    }
}

TEST(LoopListDirectoryTest, RecordingReadsTheLoopSettingsAndStoresCutWindowsOnlyForListedLoops)
{
    Loops loops;
    const auto loop = loops.add(1, 0);
    // A listed loop without an entry in the settings table yields no settings rather than default
    // ones.
    EXPECT_FALSE(loops.directory.recordSettings(loop).has_value());

    // Storing a window creates the missing table entry, keyed by voiceHandleKey; the rest of the
    // test edits that same entry through the iterator.
    loops.directory.storeLoopWindow(loop, 1.5, 2.5);
    const auto stored = loops.settings.find(voiceHandleKey(loop));
    ASSERT_NE(stored, loops.settings.end());
    EXPECT_EQ(stored->second.loopStartSeconds, 1.5);
    EXPECT_EQ(stored->second.loopLengthSeconds, 2.5);

    stored->second.fadeTimeSeconds = 0.25;
    stored->second.recordMode = 1;
    stored->second.playbackRate = -0.5;
    const auto settings = loops.directory.recordSettings(loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->fadeTimeSeconds, 0.25);
    EXPECT_EQ(settings->recordMode, 1);
    EXPECT_EQ(settings->loopLengthSeconds, 2.5);
    EXPECT_EQ(settings->playbackRate, -0.5);

    // Slot 7 holds no loop, so nothing is stored and the table keeps its single entry.
    loops.directory.storeLoopWindow(VoiceHandle::make(7, 1), 0.0, 1.0);
    EXPECT_EQ(loops.settings.size(), 1u);
}

TEST(LoopListDirectoryTest, SamplesComeFromThePublishedListUntilTheLoopLeavesIt)
{
    Loops loops;
    const auto loop = loops.add(1, 0, 1, 480);
    const auto samples = loops.directory.samplesOf(voiceHandleKey(loop));
    // Equal pointers show that the published copy refers to the sample memory of the list entry
    // and does not duplicate it.
    EXPECT_EQ(samples.left, loops.list.find(loop)->left.data());
    EXPECT_EQ(samples.right, loops.list.find(loop)->right.data());
    EXPECT_EQ(samples.leftFrames, 480u);
    EXPECT_EQ(samples.rightFrames, 480u);

    loops.remove(loop);
    EXPECT_EQ(loops.directory.samplesOf(voiceHandleKey(loop)).left, nullptr);
}

// The audio side arms and disarms a loop while another thread reads the arm state of it and of an older loop of
// its slot; the reads race nothing and the older loop never reads as armed.
TEST(LoopListDirectoryTest, ArmStateReadsStayCleanWhileTheAudioSideArmsAndDisarms)
{
    Loops loops;
    const auto loop = loops.add(1, 0, 2);
    const auto older = VoiceHandle::make(0, 1);
    constexpr int kRounds = 100000;

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            // Even rounds arm and odd rounds disarm. The last i is 99999, which is odd, so the
            // loop ends disarmed.
            for (int i = 0; i < kRounds; ++i)
                loops.directory.setRecordArmed(loop, i % 2 == 0);
            done = true;
        });
    bool olderSeenArmed = false;
    while (!done)
    {
        // The answer is dropped because either value is right while the other thread is switching;
        // the call is here to overlap with the writes.
        loops.directory.isRecordArmed(loop);
        olderSeenArmed = olderSeenArmed || loops.directory.isRecordArmed(older);
    }
    // The final check needs the join first, so that no write can still be under way.
    audio.join();

    EXPECT_FALSE(olderSeenArmed);
    // The last round disarmed it.
    EXPECT_FALSE(loops.directory.isRecordArmed(loop));
}
