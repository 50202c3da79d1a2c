/*
 * Checks a table that hands out voice slots as handles, each pairing a slot index with a
 * generation, and that carries a published position per slot. The tests allocate, release and
 * reallocate to show that a handle stops working once its slot is released, then try publishing
 * and reading through good and bad handles. One test runs a writer thread against a reader to
 * check that position and time arrive as a matching pair. The last covers the text for status
 * codes.
 */
#include "VoiceSlotTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace kovo
{
namespace
{
constexpr std::uint32_t kVoices = 16;

TEST(VoiceSlotTableTest, HandsOutLowestFreeSlotsUntilFull)
{
    VoiceSlotTable table(kVoices);
    for (std::uint32_t i = 0; i < kVoices; ++i)
    {
        const auto result = table.allocate();
        ASSERT_EQ(result.status, Status::ok);
        // The generation fills the upper 32 bits and the index the lower 32, so the third slot (i
        // = 2) must give 0x0000000100000002. Generations start at 1.
        EXPECT_EQ(result.handle.value, (std::uint64_t{1} << 32) | i);
    }
    const auto full = table.allocate();
    EXPECT_EQ(full.status, Status::capacity_exceeded);
    // A refused allocation carries generation 0 and an all-ones index, and leaves the count at 16.
    EXPECT_EQ(full.handle.value, 0x00000000FFFFFFFFull);
    EXPECT_EQ(table.getActiveCount(), kVoices);
}

TEST(VoiceSlotTableTest, ReleasedSlotComesBackWithNewGenerationAndOldHandleIsRefused)
{
    VoiceSlotTable table(kVoices);
    VoiceHandle handles[4];
    for (auto& h : handles)
        h = table.allocate().handle;

    // Slots 0 to 2 stay taken, so slot 3 is the lowest free one and must come back, now with
    // generation 2.
    ASSERT_EQ(table.release(handles[3]), Status::ok);
    const auto again = table.allocate();
    ASSERT_EQ(again.status, Status::ok);
    EXPECT_EQ(again.handle, VoiceHandle::make(3, 2));

    // The slot is live again under its new holder, so the generation is all that tells this handle
    // from the valid one.
    const auto stale = handles[3];
    EXPECT_FALSE(table.isValid(stale));
    EXPECT_EQ(table.release(stale), Status::invalid_voice_id);
    EXPECT_EQ(table.publishPosition(stale, 1.0, 1), Status::invalid_voice_id);
    const auto read = table.readPosition(stale);
    EXPECT_EQ(read.status, Status::invalid_voice_id);
    EXPECT_EQ(read.positionSeconds, 0.0);
    EXPECT_EQ(read.sampleTime, 0u);
    EXPECT_TRUE(table.isValid(again.handle));
}

TEST(VoiceSlotTableTest, GenerationWrapsPastAllOnesToOneNeverZero)
{
    VoiceSlotTable table(2);
    // Starting at the largest 32-bit value brings the wrap on with a single release. Adding one
    // would give 0, which must be skipped for 1.
    table.setGenerationForTesting(0, 0xFFFFFFFFu);
    const auto first = table.allocate().handle;
    EXPECT_EQ(first.generation(), 0xFFFFFFFFu);
    ASSERT_EQ(table.release(first), Status::ok);
    const auto second = table.allocate().handle;
    EXPECT_EQ(second, VoiceHandle::make(0, 1));
    EXPECT_FALSE(table.isValid(first));
}

TEST(VoiceSlotTableTest, MalformedHandlesAreRefusedEverywhere)
{
    VoiceSlotTable table(kVoices);
    table.allocate();
    struct Case
    {
        const char* name;
        VoiceHandle handle;
    };
    // The table holds one live handle, index 0 with generation 1. Slot 5 with generation 1 is what
    // that slot would get when first allocated, so just its being free can refuse it. The last two
    // name the live slot and must fail on the generation.
    const Case cases[] = {
        {"all zero", VoiceHandle(0)},
        {"no voice", VoiceHandle::none()},
        {"index past the table", VoiceHandle::make(kVoices, 1)},
        {"inactive slot", VoiceHandle::make(5, 1)},
        {"generation zero on a live slot", VoiceHandle::make(0, 0)},
        {"wrong generation on a live slot", VoiceHandle::make(0, 2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(table.isValid(c.handle));
        EXPECT_EQ(table.release(c.handle), Status::invalid_voice_id);
        EXPECT_EQ(table.publishPosition(c.handle, 0.5, 3), Status::invalid_voice_id);
        EXPECT_EQ(table.readPosition(c.handle).status, Status::invalid_voice_id);
    }
    // The refused releases must not have freed slot 0.
    EXPECT_EQ(table.getActiveCount(), 1u);
}

TEST(VoiceSlotTableTest, HandleForIndexAnswersOnlyActiveSlots)
{
    VoiceSlotTable table(4);
    const auto live = table.allocate().handle;
    EXPECT_EQ(table.handleForIndex(0).handle, live);
    // Index 1 is within the table but free, 4 is the first past its end, and the last is the
    // largest index possible.
    for (std::uint32_t index : {1u, 4u, 0xFFFFFFFFu})
    {
        const auto result = table.handleForIndex(index);
        EXPECT_EQ(result.status, Status::invalid_voice_id);
        EXPECT_EQ(result.handle, VoiceHandle::none());
    }
}

TEST(VoiceSlotTableTest, PublishesFinitePositionsAndKeepsTheLastOneOtherwise)
{
    VoiceSlotTable table(kVoices);
    const auto handle = table.allocate().handle;
    const auto fresh = table.readPosition(handle);
    EXPECT_EQ(fresh.status, Status::ok);
    EXPECT_EQ(fresh.positionSeconds, 0.0);
    EXPECT_EQ(fresh.sampleTime, 0u);

    ASSERT_EQ(table.publishPosition(handle, 2.25, 480), Status::ok);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    {
        // The time 999 differs from the stored 480, so an update that rejected the position but
        // still took the time would show.
        EXPECT_EQ(table.publishPosition(handle, bad, 999), Status::invalid_argument);
        const auto kept = table.readPosition(handle);
        EXPECT_EQ(kept.positionSeconds, 2.25);
        EXPECT_EQ(kept.sampleTime, 480u);
    }
    // A negative position is finite and therefore accepted, and so is a time earlier than the one
    // before it (7 after 480).
    ASSERT_EQ(table.publishPosition(handle, -0.5, 7), Status::ok);
    EXPECT_EQ(table.readPosition(handle).positionSeconds, -0.5);
}

TEST(VoiceSlotTableTest, ReleaseAndReallocateResetThePublishedPosition)
{
    // With a single slot the second allocation has to reuse the first one's, so a leftover
    // position of 4.0 would be seen through the new handle.
    VoiceSlotTable table(1);
    const auto handle = table.allocate().handle;
    table.publishPosition(handle, 4.0, 100);
    table.release(handle);
    const auto next = table.allocate().handle;
    const auto read = table.readPosition(next);
    EXPECT_EQ(read.positionSeconds, 0.0);
    EXPECT_EQ(read.sampleTime, 0u);
}

// The reader must never see a position from one write paired with the time of another.
TEST(VoiceSlotTableTest, ReaderSeesConsistentPairsWhileAnotherThreadWrites)
{
    VoiceSlotTable table(1);
    const auto handle = table.allocate().handle;
    constexpr std::uint64_t kWrites = 200000;
    std::atomic<bool> done{false};

    std::thread writer(
        [&]
        {
            // Position is half the time, for example 1.5 at time 3. Both are exact in a double, so
            // the reader can compare without a tolerance, and the initial pair of zeros fits the
            // rule too.
            for (std::uint64_t k = 1; k <= kWrites; ++k)
                table.publishPosition(handle, static_cast<double>(k) * 0.5, k);
            done = true;
        });

    std::uint64_t mismatches = 0;
    std::uint64_t lastTime = 0;
    std::uint64_t backwards = 0;
    while (!done)
    {
        const auto read = table.readPosition(handle);
        if (read.positionSeconds != static_cast<double>(read.sampleTime) * 0.5)
            ++mismatches;
        // Equal times are fine, since the reader may read the same write twice; an older one after
        // a newer is not.
        if (read.sampleTime < lastTime)
            ++backwards;
        lastTime = read.sampleTime;
    }
    // The loop can end without having read the last write. Joining first makes it certain that the
    // final read below sees it.
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(table.readPosition(handle).sampleTime, kWrites);
}

TEST(StatusTest, NamesEveryStatusAndUnknownValues)
{
    // 7 is the first value past the named ones and 255 the largest a byte can hold; both must give
    // the fallback text.
    const std::pair<int, const char*> cases[] = {
        {0, "ok"},
        {1, "invalid_argument"},
        {2, "invalid_voice_id"},
        {3, "capacity_exceeded"},
        {4, "null_pointer"},
        {5, "queue_overflow"},
        {6, "invalid_state"},
        {7, "unknown_status"},
        {255, "unknown_status"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_STREQ(statusName(static_cast<std::uint8_t>(value)), text) << value;
    EXPECT_STREQ(statusName(Status::queue_overflow), "queue_overflow");
}
} // namespace
} // namespace kovo
