/*
 * Exercises the building blocks that pass data between the audio thread and others: a ring, a
 * sequence lock, a published snapshot, a spin lock and a pool of snapshot slots. Single-threaded
 * tests pin down the exact rules for full, empty and released states. The threaded ones write
 * values whose parts can be checked against each other, so a torn, lost or reordered value shows
 * up as a count or a failed comparison. In the last test the pool and the snapshot work together:
 * a slot is claimed, filled, shared and then published.
 */
#include "realtime/AtomicSnapshot.h"
#include "realtime/BoundedRing.h"
#include "realtime/SequenceLock.h"
#include "realtime/SnapshotPool.h"
#include "realtime/SpinLock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kovo::realtime
{
namespace
{
TEST(BoundedRingTest, UsesEverySlotThenRefuses)
{
    // All four slots hold values; none is kept back to tell a full ring from an empty one, so the
    // fifth push is the first to fail.
    BoundedRing<int, 4> ring;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(99));
    int value = -1;
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, i);
    }
    EXPECT_FALSE(ring.pop(value));
    EXPECT_TRUE(ring.empty());
}

TEST(BoundedRingTest, PassesEveryValueInOrderBetweenTwoThreads)
{
    BoundedRing<std::uint64_t, 64> ring;
    constexpr std::uint64_t kCount = 100000;
    std::thread producer(
        [&]
        {
            // The index moves on only after a successful push, so a full ring makes the producer
            // retry the same value instead of losing it.
            for (std::uint64_t i = 0; i < kCount;)
                if (ring.push(i))
                    ++i;
        });
    std::uint64_t expected = 0, value = 0, outOfOrder = 0;
    // Only a successful pop advances the expected value. The loop ends after exactly kCount pops,
    // by which time the producer has pushed everything and the join can't hang.
    while (expected < kCount)
        if (ring.pop(value))
            outOfOrder += value != expected++;
    producer.join();
    EXPECT_EQ(outOfOrder, 0u);
}

// All three fields are derived from one counter, so fields taken from two different writes no
// longer agree.
struct Pair
{
    double a;
    std::uint64_t b;
    std::uint64_t c;
};

TEST(SequenceLockTest, ReaderNeverSeesAMixOfTwoWrites)
{
    SequenceLock<Pair> lock;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (std::uint64_t k = 1; k < 100000; ++k)
                lock.write({static_cast<double>(k), k, k * 3});
            done = true;
        });
    std::uint64_t torn = 0;
    // A read may come before the first write. Fields that are all zero pass the check as well.
    while (!done)
    {
        const auto p = lock.read();
        torn += p.a != static_cast<double>(p.b) || p.c != p.b * 3;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
}

TEST(AtomicSnapshotTest, ReaderKeepsItsSnapshotWhileANewOneIsPublished)
{
    AtomicSnapshot<std::vector<int>> snapshot;
    EXPECT_EQ(snapshot.load(), nullptr);
    snapshot.publish({1, 2, 3});
    // The held pointer shares ownership, so publishing replaces what load returns but leaves the
    // old vector alive and unchanged.
    const auto held = snapshot.load();
    snapshot.publish({4});
    EXPECT_EQ(held->size(), 3u);
    EXPECT_EQ(snapshot.load()->front(), 4);
}

TEST(SpinLockTest, SerialisesIncrementsFromManyThreads)
{
    SpinLock lock;
    // The counter is deliberately not atomic: only the lock keeps increments from being lost, and
    // 4 threads times 20000 must give exactly 80000.
    std::uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    SpinLockGuard guard(lock);
                    ++counter;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000u);
}
// A slot comes back when the last holder of its snapshot lets go, whichever holder that is; while every slot is held
// nothing can be claimed; and a snapshot still held keeps its value after the pool itself is gone.
TEST(RealtimePrimitivesTest, SnapshotPoolHandsSlotsBackWhenTheirLastHolderLetsGo)
{
    // The pool is on the heap so that the test can destroy it below while a snapshot is still
    // held.
    auto pool = std::make_unique<SnapshotPool<std::vector<int>, 2>>();
    auto* first = pool->claim();
    ASSERT_NE(first, nullptr);
    first->assign(3, 7);
    auto shared = pool->share(first);
    auto copy = shared;
    auto* second = pool->claim();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(pool->claim(), nullptr) << "both slots are taken";
    // A slot that was claimed but not shared has no holder to release it, so it must be abandoned
    // explicitly or it stays taken.
    pool->abandon(second);
    EXPECT_EQ(pool->claim(), second) << "an abandoned slot is free again";
    pool->abandon(second);

    shared.reset();
    EXPECT_EQ(pool->claim(), second) << "the first slot is still held by the copy";
    pool->abandon(second);
    copy.reset();
    auto* again = pool->claim();
    auto* other = pool->claim();
    // With both slots free, the order in which they are claimed is left open.
    EXPECT_TRUE((again == first && other == second) || (again == second && other == first));
    // Slots are not cleared between uses, so whoever claims one must overwrite the whole value
    // before sharing it.
    EXPECT_EQ(first->size(), 3u) << "a reused slot still holds its old value until it is filled";
    pool->abandon(again);
    pool->abandon(other);

    auto* last = pool->claim();
    last->assign(2, 5);
    auto survivor = pool->share(last);
    // The survivor still points into a slot, so the slot storage has to outlive the pool object
    // until the last holder lets go.
    pool.reset();
    EXPECT_EQ(*survivor, (std::vector<int>{5, 5}));
}

// Readers on another thread take and drop snapshots while the publisher refills free slots: a reader never sees a
// value change under it (each value is a run of one number).
TEST(RealtimePrimitivesTest, SnapshotPoolNeverRefillsASlotAReaderHolds)
{
    // One slot can be published and another held by the reader, which leaves a third for the
    // publisher to fill.
    SnapshotPool<std::array<int, 64>, 3> pool;
    AtomicSnapshot<std::array<int, 64>> published;
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                // Nothing is published at first, so the loaded pointer may be null.
                if (const auto value = published.load())
                {
                    for (int v : *value)
                        ASSERT_EQ(v, (*value)[0]);
                }
            }
        });
    for (int n = 0; n < 20000; ++n)
    {
        // A claim fails while all slots are held. That round is skipped, so the publisher never
        // waits for the reader.
        if (auto* slot = pool.claim())
        {
            slot->fill(n);
            published.tryStore(pool.share(slot));
        }
    }
    done = true;
    reader.join();
}
} // namespace
} // namespace kovo::realtime
