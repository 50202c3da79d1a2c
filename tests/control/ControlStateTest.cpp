/*
 * Checks how control changes travel from the code that queues them to the audio side and on to
 * readers. Writers queue loop records, a global block, an active loop, a forget or a whole
 * replacement; drain() moves them into the live state, and publishSnapshot() copies that state
 * into a snapshot that readers load. A queued change shows in the live state only after a drain,
 * and in a snapshot only after the next publication. Most tests play these roles in turn on one
 * thread; the two that start a second thread check waiting and torn records.
 */
#include "ControlState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using kovo::VoiceHandle;

namespace
{
// The two loops share generation 1 and differ in slot, while staleA shares slot 0 and differs in
// generation, so a lookup has to compare both parts.
const VoiceHandle loopA = VoiceHandle::make(0, 1);
const VoiceHandle loopB = VoiceHandle::make(1, 1);
// Listed nowhere: same slot as loop A, older generation.
const VoiceHandle staleA = VoiceHandle::make(0, 7);

// Loop A goes in first, which makes it the loop that adoptFirstLoopAsActive() picks in the tests
// below.
LoopList listOfAandB()
{
    LoopList list;
    for (auto [handle, number] : {std::pair{loopA, 1}, std::pair{loopB, 2}})
    {
        LoopEntry entry;
        entry.handle = handle;
        entry.loopNumber = static_cast<std::uint8_t>(number);
        list.add(std::move(entry));
    }
    return list;
}

// Loop records are told apart by their pan, global blocks by their input level.
LoopControlState loopTagged(double pan)
{
    LoopControlState state;
    state.pan = pan;
    return state;
}

GlobalControlState globalTagged(double inputDb)
{
    GlobalControlState global;
    global.inputDb = inputDb;
    return global;
}

// Gives nothing when the live state has no record for the loop, so a dropped record is told apart
// from one whose pan is 0.
std::optional<double> livePan(const ControlState& controls, VoiceHandle loop)
{
    const auto& loops = controls.live().state.loops;
    const auto found = loops.find(voiceHandleKey(loop));
    return found == loops.end() ? std::nullopt : std::optional<double>(found->second.pan);
}
} // namespace

TEST(ControlStateTest, DrainAppliesQueuedChangesInItsOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(ControlState&)> seed;
        std::function<void(ControlState&)> queue;
        std::optional<double> panA, panB, inputDb;
        std::optional<VoiceHandle> activeLoop;
        bool changed;
    };
    const auto nothing = [](ControlState&) {};
    // Pan 0.9 is used by no queued record, so finding it after the drain means that the seeded
    // record survived.
    const auto seedAandActiveA = [](ControlState& c)
    {
        c.queueLoopControlUpdate(loopA, loopTagged(0.9));
        c.setActiveLoop(loopA);
    };
    const std::vector<Case> cases = {
        {"the later of two records for one loop wins", nothing,
         [](ControlState& c)
         {
             c.queueLoopControlUpdate(loopA, loopTagged(0.1));
             c.queueLoopControlUpdate(loopA, loopTagged(0.2));
         },
         0.2, std::nullopt, std::nullopt, std::nullopt, true},
        {"a record queued after a forget revives the loop", seedAandActiveA,
         [](ControlState& c)
         {
             // The later record cancels the whole forget, so loop A also stays active; with the
             // forget last, as in the next case, the active loop is cleared.
             c.forgetLoopControlState(loopA);
             c.queueLoopControlUpdate(loopA, loopTagged(0.3));
         },
         0.3, std::nullopt, std::nullopt, loopA, true},
        {"a forget drops the loop's queued record, its live record and the active loop", seedAandActiveA,
         [](ControlState& c)
         {
             c.queueLoopControlUpdate(loopA, loopTagged(0.3));
             c.setActiveLoop(loopA);
             c.forgetLoopControlState(loopA);
         },
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"single changes after a replacement override it", nothing,
         [](ControlState& c)
         {
             // The replacement is the base and the single changes lie on top: loop A keeps 0.5,
             // loop B is added with 0.6, and the level ends at -9 rather than -3.
             c.replaceAll(loopA, globalTagged(-3.0), {{voiceHandleKey(loopA), loopTagged(0.5)}});
             c.queueLoopControlUpdate(loopB, loopTagged(0.6));
             c.setGlobalControlState(globalTagged(-9.0));
             c.setActiveLoop(loopB);
         },
         0.5, 0.6, -9.0, loopB, true},
        {"a replacement discards what was queued before it and the live loops", seedAandActiveA,
         [](ControlState& c)
         {
             // Both changes precede the replacement, so neither -9 nor 0.6 reaches the live state,
             // and the seeded record of loop A goes too because the replacement lists only loop B.
             c.setGlobalControlState(globalTagged(-9.0));
             c.queueLoopControlUpdate(loopA, loopTagged(0.6));
             c.replaceAll(std::nullopt, globalTagged(-3.0), {{voiceHandleKey(loopB), loopTagged(0.5)}});
         },
         std::nullopt, 0.5, -3.0, std::nullopt, true},
        {"a forget takes the loop out of a queued replacement", nothing,
         [](ControlState& c)
         {
             c.replaceAll(loopA, globalTagged(-3.0),
                          {{voiceHandleKey(loopA), loopTagged(0.5)}, {voiceHandleKey(loopB), loopTagged(0.6)}});
             // The replacement also named loop A as active, so the forget has to clear that choice
             // as well as the record.
             c.forgetLoopControlState(loopA);
         },
         std::nullopt, 0.6, -3.0, std::nullopt, true},
        {"an active loop that is not listed counts as none", nothing, [](ControlState& c) { c.setActiveLoop(staleA); },
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
        {"the active loop set again is no change", seedAandActiveA, [](ControlState& c) { c.setActiveLoop(loopA); },
         0.9, std::nullopt, std::nullopt, loopA, false},
        {"a forget of a loop without any record changes nothing", nothing,
         [](ControlState& c) { c.forgetLoopControlState(loopB); }, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, false},
        {"nothing queued", seedAandActiveA, nothing, 0.9, std::nullopt, std::nullopt, loopA, false},
    };

    const auto list = listOfAandB();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControlState controls;
        c.seed(controls);
        // Draining the seed first keeps it out of the result below: the second drain reports only
        // what queue() added. The baseline flag is set after that, so a drain without changes that
        // cleared it would be caught.
        controls.drain(list, LockWait::wait);
        controls.live().parameterBaselineCaptured = true;
        c.queue(controls);

        EXPECT_EQ(controls.drain(list, LockWait::wait), c.changed);
        EXPECT_EQ(livePan(controls, loopA), c.panA);
        EXPECT_EQ(livePan(controls, loopB), c.panB);
        EXPECT_EQ(controls.live().state.global.inputDb, c.inputDb);
        EXPECT_EQ(controls.live().state.activeLoop, c.activeLoop);
        // Records that reach the live state are due for the next push.
        for (const auto& [key, state] : controls.live().state.loops)
            EXPECT_TRUE(state.dirty);
        if (!c.changed)
        {
            EXPECT_TRUE(controls.live().parameterBaselineCaptured);
        }
    }
}

TEST(ControlStateTest, ChangingTheActiveLoopDropsTheParameterBaseline)
{
    const auto list = listOfAandB();
    ControlState controls;
    controls.setActiveLoop(loopA);
    controls.drain(list, LockWait::wait);
    // Set after the first drain, so that only the change from loop A to loop B can clear it.
    controls.live().parameterBaselineCaptured = true;

    controls.setActiveLoop(loopB);
    EXPECT_TRUE(controls.drain(list, LockWait::wait));
    EXPECT_FALSE(controls.live().parameterBaselineCaptured);
}

// After a drain, a list with loops and no active loop gets its first loop as the active loop, with a fresh parameter
// baseline; an active loop the drain brought stays, and a change queued while the queue was busy still wins at the
// next drain.
TEST(ControlStateTest, AListWithoutAnActiveLoopAdoptsItsFirstLoop)
{
    const auto list = listOfAandB();
    struct Case
    {
        const char* name;
        std::function<void(ControlState&)> queue;
        bool adopted;
        std::optional<VoiceHandle> active;
    };
    const Case cases[] = {
        {"nothing queued", [](ControlState&) {}, true, loopA},
        {"an active loop queued", [](ControlState& c) { c.setActiveLoop(loopB); }, false, loopB},
        {"no active loop queued", [](ControlState& c) { c.setActiveLoop(std::nullopt); }, true, loopA},
        {"a replacement naming one", [](ControlState& c) { c.replaceAll(loopB, {}, {}); }, false, loopB},
        {"an unlisted loop queued", [](ControlState& c) { c.setActiveLoop(staleA); }, true, loopA},
    };
    for (const auto& c : cases)
    {
        ControlState controls;
        c.queue(controls);
        // Adoption runs after the drain because a queued choice has precedence. The unlisted loop
        // counts as none by then, so that case adopts loop A as if nothing had been queued.
        controls.drain(list, LockWait::wait);
        controls.live().parameterBaselineCaptured = true;
        EXPECT_EQ(controls.adoptFirstLoopAsActive(list), c.adopted) << c.name;
        EXPECT_EQ(controls.live().state.activeLoop, c.active) << c.name;
        EXPECT_EQ(controls.live().parameterBaselineCaptured, !c.adopted) << c.name;
        EXPECT_EQ(controls.live().state.activeLoopAdopted, c.adopted) << c.name;
    }

    // An adopted loop chosen again is a choice: the change shows in the next publication.
    {
        ControlState controls;
        controls.adoptFirstLoopAsActive(list);
        controls.publishSnapshot(ControlState::Allocation::allowed);
        EXPECT_TRUE(controls.loadPublished()->activeLoopAdopted);
        // The active loop is A before and after, yet the drain reports a change, since the mark
        // that it was merely adopted has to go. Without that, the publication would still call it
        // adopted.
        controls.setActiveLoop(loopA);
        EXPECT_TRUE(controls.drain(list, LockWait::wait));
        EXPECT_FALSE(controls.adoptFirstLoopAsActive(list));
        controls.publishSnapshot(ControlState::Allocation::allowed);
        EXPECT_EQ(controls.loadPublished()->activeLoop, loopA);
        EXPECT_FALSE(controls.loadPublished()->activeLoopAdopted);
    }

    ControlState controls;
    EXPECT_FALSE(controls.adoptFirstLoopAsActive(LoopList{}));
    EXPECT_FALSE(controls.live().state.activeLoop.has_value());

    // Adoption goes through while the queue's lock is held, and loop B, queued after the release,
    // still replaces the adopted loop A.
    controls.queueLockForTesting().lock();
    EXPECT_FALSE(controls.drain(list, LockWait::tryOnce));
    EXPECT_TRUE(controls.adoptFirstLoopAsActive(list));
    controls.queueLockForTesting().unlock();
    controls.setActiveLoop(loopB);
    EXPECT_TRUE(controls.drain(list, LockWait::tryOnce));
    EXPECT_EQ(controls.live().state.activeLoop, loopB);
}

TEST(ControlStateTest, ForgetDuringControlApplicationEditsTheLiveState)
{
    const auto list = listOfAandB();
    ControlState controls;
    controls.queueLoopControlUpdate(loopA, loopTagged(0.4));
    controls.setActiveLoop(loopA);
    controls.drain(list, LockWait::wait);
    // The window last sent is kept per loop, so a forget has to drop this entry along with the
    // record and the active loop.
    controls.live().lastWindowSent[voiceHandleKey(loopA)] = {1.0, 2.0};

    // While this flag is set a forget takes effect at once: the checks that follow see the loop
    // gone without a drain.
    controls.setApplyingControls(true);
    controls.forgetLoopControlState(loopA);
    controls.setApplyingControls(false);

    EXPECT_EQ(livePan(controls, loopA), std::nullopt);
    EXPECT_FALSE(controls.live().state.activeLoop.has_value());
    EXPECT_TRUE(controls.live().lastWindowSent.empty());
    // Nothing was left queued.
    EXPECT_FALSE(controls.drain(list, LockWait::wait));
}

TEST(ControlStateTest, ReadersFindADefaultSnapshotBeforeAnyChange)
{
    ControlState controls;
    // Readers may load before the first publication, so there has to be a snapshot from
    // construction on. Its fields are empty, which is not the same as 0 dB.
    ASSERT_NE(controls.loadPublished(), nullptr);
    EXPECT_FALSE(controls.getPublishedActiveLoop().has_value());
    const auto global = controls.getPublishedGlobalControlState();
    EXPECT_FALSE(global.inputDb.has_value());
    EXPECT_FALSE(global.recordThresholdDb.has_value());
    EXPECT_FALSE(controls.getPublishedLoopControlState(loopA).has_value());
}

TEST(ControlStateTest, PublicationCopiesTheLiveStateWhole)
{
    const auto list = listOfAandB();
    ControlState controls;
    controls.queueLoopControlUpdate(loopA, loopTagged(0.25));
    controls.setActiveLoop(loopA);
    controls.drain(list, LockWait::wait);
    EXPECT_TRUE(controls.live().controlStateDirty);

    // Held across the publication to show that publishing installs a new snapshot instead of
    // changing the one that readers may still hold.
    const auto before = controls.loadPublished();
    controls.publishSnapshot();
    EXPECT_FALSE(controls.live().controlStateDirty);
    EXPECT_EQ(controls.getPublishedActiveLoop(), loopA);
    ASSERT_TRUE(controls.getPublishedLoopControlState(loopA).has_value());
    EXPECT_EQ(controls.getPublishedLoopControlState(loopA)->pan, 0.25);
    // A reader that held the old snapshot keeps it unchanged.
    EXPECT_TRUE(before->loops.empty());
}

TEST(ControlStateTest, SwitchQueriesPreferQueuedThenPublishedThenLive)
{
    const auto list = listOfAandB();
    ControlState controls;
    // The fallback -120 equals none of the values set below, so getting it means that no layer has
    // the field.
    const auto threshold = [&controls] { return controls.query(&GlobalSettingsPatch::recordThresholdDb, -120.0); };
    EXPECT_EQ(threshold(), -120.0);

    GlobalControlState published;
    published.recordThresholdDb = -40.0;
    controls.setGlobalControlState(published);
    controls.drain(list, LockWait::wait);
    controls.publishSnapshot();
    EXPECT_EQ(threshold(), -40.0);

    GlobalControlState replaced;
    replaced.recordThresholdDb = -30.0;
    // Not drained, so the answer -30 can come only from the queued replacement, which goes before
    // the published -40.
    controls.replaceAll(std::nullopt, replaced, {});
    EXPECT_EQ(threshold(), -30.0);

    GlobalControlState queued;
    queued.recordThresholdDb = -20.0;
    // A queued global block goes before a queued replacement, hence -20. The empty block set next
    // takes the place of this one, so -20 is gone and the replacement's -30 shows again.
    controls.setGlobalControlState(queued);
    EXPECT_EQ(threshold(), -20.0);

    // A queued block without the field leaves the earlier answer.
    controls.setGlobalControlState(GlobalControlState{});
    EXPECT_EQ(threshold(), -30.0);
    EXPECT_TRUE(controls.query(&GlobalSettingsPatch::recordChainEnabled, true));
}

TEST(ControlStateTest, NeitherQueriesNorTheAudioDrainWaitForABusyQueue)
{
    const auto list = listOfAandB();
    ControlState controls;
    GlobalControlState published;
    published.autoTruncationEnabled = true;
    controls.setGlobalControlState(published);
    controls.drain(list, LockWait::wait);
    controls.publishSnapshot();

    // The published value is true and the queued one false, so the answer tells which was read.
    // Each query also passes the opposite of the expected value as its fallback, so a query that
    // finds nothing would fail.
    GlobalControlState queued;
    queued.autoTruncationEnabled = false;
    controls.setGlobalControlState(queued);

    // This very thread holds the lock, so waiting for it would never end. The drain gives up with
    // false, and the queued change stays for the drain after the unlock.
    controls.queueLockForTesting().lock();
    EXPECT_TRUE(controls.query(&GlobalSettingsPatch::autoTruncationEnabled, false));
    EXPECT_FALSE(controls.drain(list, LockWait::tryOnce));
    controls.queueLockForTesting().unlock();

    EXPECT_FALSE(controls.query(&GlobalSettingsPatch::autoTruncationEnabled, true));
    EXPECT_TRUE(controls.drain(list, LockWait::tryOnce));
    EXPECT_EQ(controls.live().state.global.autoTruncationEnabled, false);
}

// A drain with nothing queued since the last one leaves the queue's lock alone, so that it neither waits for nor
// contends with a writer that holds it; once a writer queued something, the drain takes it as before.
TEST(ControlStateTest, ADrainWithNothingQueuedLeavesTheLockAlone)
{
    const auto list = listOfAandB();
    ControlState controls;
    controls.setActiveLoop(loopA);
    ASSERT_TRUE(controls.drain(list, LockWait::wait));

    controls.queueLockForTesting().lock();
    std::promise<void> returned;
    auto drainReturned = returned.get_future();
    // Drains on its own thread, because LockWait::wait would block for good if it did go for the
    // lock that the test's thread holds.
    std::thread drainer(
        [&]
        {
            EXPECT_FALSE(controls.drain(list, LockWait::wait));
            returned.set_value();
        });
    const bool returnedWhileHeld = drainReturned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before the join, since a drain that did wait for the lock would otherwise never
    // finish and the join would hang. The result is checked only after both.
    controls.queueLockForTesting().unlock();
    drainer.join();
    EXPECT_TRUE(returnedWhileHeld) << "the drain waited for the lock with nothing to take";

    // Once a writer queued a change, the drain takes it, and the next one finds nothing.
    controls.queueLoopControlUpdate(loopB, loopTagged(0.25));
    EXPECT_TRUE(controls.drain(list, LockWait::tryOnce));
    EXPECT_FALSE(controls.drain(list, LockWait::tryOnce));
    // A different kind of change from the one before, to show that it too makes the next drain
    // take the lock.
    controls.setActiveLoop(loopB);
    EXPECT_TRUE(controls.drain(list, LockWait::tryOnce));
    EXPECT_EQ(controls.live().state.activeLoop, loopB);
}

// The audio side drains and publishes while another thread queues changes and reads snapshots. Each record carries
// a counter twice (pan = n, volume = -n) so a torn record would show; snapshots must never go back in time.
TEST(ControlStateTest, SnapshotsStayWholeWhileTheAudioSideDrainsAndPublishes)
{
    constexpr int kUpdates = 3000;
    const auto list = listOfAandB();
    ControlState controls;
    std::atomic<bool> writerDone{false};

    std::thread audio(
        [&]
        {
            for (;;)
            {
                // Once this reads true the writer has queued its last change, so a waiting drain
                // that then finds nothing means that the queue is finished.
                const bool done = writerDone.load();
                if (controls.drain(list, LockWait::tryOnce))
                    controls.markDirty();
                for (auto& [key, state] : controls.live().state.loops)
                    state.dirty = false;
                if (controls.live().controlStateDirty)
                    controls.publishSnapshot();
                if (done && !controls.live().controlStateDirty)
                {
                    // One last waiting drain picks up anything a skipped drain left behind.
                    if (!controls.drain(list, LockWait::wait))
                        break;
                    // This publication clears the dirty mark and the loop runs again until a
                    // waiting drain finds nothing, so the last change is published before the
                    // thread ends.
                    controls.publishSnapshot();
                }
            }
        });

    double lastSeen = -1.0;
    for (int n = 0; n < kUpdates; ++n)
    {
        LoopControlState state;
        state.pan = n;
        state.volumeDb = -n;
        // Even n go to loop A and odd n to loop B, so after 3000 rounds loop A ends at 2998 and
        // loop B at 2999, as checked at the end.
        controls.queueLoopControlUpdate(n % 2 == 0 ? loopA : loopB, state);
        GlobalControlState global;
        global.inputDb = n;
        global.dryDb = -n;
        controls.setGlobalControlState(global);
        controls.setActiveLoop(n % 3 == 0 ? loopA : loopB);

        const auto snapshot = controls.loadPublished();
        ASSERT_NE(snapshot, nullptr);
        for (const auto& [key, record] : snapshot->loops)
            ASSERT_EQ(record.pan, -record.volumeDb);
        if (snapshot->global.inputDb)
        {
            ASSERT_EQ(*snapshot->global.inputDb, -*snapshot->global.dryDb);
            // Equal is allowed because two rounds may load the same snapshot.
            ASSERT_GE(*snapshot->global.inputDb, lastSeen);
            lastSeen = *snapshot->global.inputDb;
        }
        controls.query(&GlobalSettingsPatch::recordChainEnabled, false);
    }
    writerDone = true;
    // The audio thread changes the live state for as long as it runs, so livePan() may read it
    // only after the join.
    audio.join();

    EXPECT_EQ(controls.getPublishedGlobalControlState().inputDb, kUpdates - 1.0);
    EXPECT_EQ(livePan(controls, loopB), kUpdates - 1.0);
    EXPECT_EQ(livePan(controls, loopA), kUpdates - 2.0);
}

TEST(ControlStateTest, APublicationTellsWhichQueuedChangesItIncludes)
{
    ControlState controls;
    const auto list = listOfAandB();
    EXPECT_EQ(controls.loadPublished()->appliedChange, 0u);

    // A queueing call answers a ticket, and later changes get higher ones; appliedChange is the
    // ticket of the latest change that a published state includes.
    const auto first = controls.setGlobalControlState(globalTagged(-3.0));
    const auto second = controls.queueLoopControlUpdate(loopA, loopTagged(0.5));
    EXPECT_LT(first, second);
    // Queued but not drained: the publication does not include them.
    controls.publishSnapshot();
    EXPECT_LT(controls.loadPublished()->appliedChange, first);

    // One drain takes both changes, so the publication carries the later of the two tickets.
    ASSERT_TRUE(controls.drain(list, LockWait::wait));
    controls.publishSnapshot();
    EXPECT_EQ(controls.loadPublished()->appliedChange, second);

    // A whole-state replacement and a forgotten loop carry tickets too.
    const auto replaced = controls.replaceAll(loopB, globalTagged(-1.0), {{voiceHandleKey(loopA), loopTagged(0.1)}});
    // The forget follows the replacement directly, so it takes the next ticket, and the
    // publication that covers both shows replaced + 1.
    controls.forgetLoopControlState(loopA);
    EXPECT_TRUE(controls.drain(list, LockWait::wait));
    controls.publishSnapshot();
    EXPECT_EQ(controls.loadPublished()->appliedChange, replaced + 1);
}
