/*
 * Checks a store that tracks, for each voice, a stereo buffer owned by the caller, the window
 * being looped and the range that holds recorded audio. Growing a window with applyLoopWindow
 * zeroes the frames that neither the old window nor the recorded range covered, and widens the
 * recorded range to match. The tests fill the buffer with non-zero samples first, so the zeros
 * found afterwards show what the store wrote. A buffer has to be attached before a window or range
 * can be set.
 */
#include "LoopRegionStore.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kovo
{
namespace
{
constexpr std::uint32_t kCapacity = 400;
// Non-zero, and used with opposite signs in the two channels, so a zero in a freshly built loop
// can come from the store alone.
constexpr double kStale = 0.75;

// Half-open: start is included and end is not, so {100, 200} holds 100 frames and {150, 150} holds
// none.
struct Range
{
    std::uint32_t start, end;
};

// A store with one attached loop whose buffer is full of stale audio.
struct AttachedLoop
{
    // Two voices, of which voice 0 alone gets a buffer. That leaves voice 1 as a valid but
    // detached voice and 2 as the first index out of range.
    LoopRegionStore store{2, nullptr};
    // The store writes straight into these vectors through the pointers given at attachment, so
    // they must keep their size afterwards.
    std::vector<double> left = std::vector<double>(kCapacity, kStale);
    std::vector<double> right = std::vector<double>(kCapacity, -kStale);

    // Attaching comes first because the two setters answer invalid_state for a voice without a
    // buffer. The checks are EXPECT, since gtest's ASSERT cannot be used in a constructor.
    AttachedLoop(Range window, Range recorded)
    {
        EXPECT_EQ(store.attachBuffer(0, left.data(), right.data(), kCapacity), Status::ok);
        EXPECT_EQ(store.setLoopFrames(0, window.start, window.end), Status::ok);
        EXPECT_EQ(store.setRecordedRange(0, recorded.start, recorded.end), Status::ok);
    }

    // The frames that are now zero in both channels, as ranges.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> zeroedRanges() const
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (std::uint32_t i = 0; i < kCapacity; ++i)
        {
            EXPECT_EQ(left[i] == 0.0, right[i] == 0.0) << "both channels agree at frame " << i;
            if (left[i] != 0.0)
                continue;
            // A zero frame that touches the last range extends it: frame 50 gives {50, 51}, then
            // frame 51 makes it {50, 52}. The result is sorted with no touching ranges, so it can
            // be compared directly with a list.
            if (!ranges.empty() && ranges.back().second == i)
                ranges.back().second = i + 1;
            else
                ranges.emplace_back(i, i + 1);
        }
        return ranges;
    }
};

TEST(LoopRegionStoreTest, GrowingAWindowZeroesExactlyTheFramesNoRangeCovered)
{
    using Zeroed = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case
    {
        const char* name;
        Range window, recorded, grown;
        Zeroed zeroed;
        Range recordedAfter;
    };
    // The recorded range afterwards runs from the smallest start to the largest end of the old
    // window, old recorded range and new window. Moving {100, 200} to {150, 300} thus gives {100,
    // 300} and zeroes {200, 300}. With the empty range {150, 150} the old window still counts as
    // covered, so just {90, 100} and {200, 210} are zeroed.
    const Case cases[] = {
        {"both sides", {100, 200}, {100, 200}, {50, 250}, {{50, 100}, {200, 250}}, {50, 250}},
        {"recorded range beyond the window is kept", {100, 200}, {20, 300}, {0, 400}, {{0, 20}, {300, 400}}, {0, 400}},
        {"moving right grows only the right edge", {100, 200}, {100, 200}, {150, 300}, {{200, 300}}, {100, 300}},
        {"moving left grows only the left edge", {100, 200}, {100, 200}, {10, 120}, {{10, 100}}, {10, 200}},
        {"shrinking zeroes nothing", {100, 200}, {100, 200}, {120, 180}, {}, {100, 200}},
        {"an empty recorded range", {100, 200}, {150, 150}, {90, 210}, {{90, 100}, {200, 210}}, {90, 210}},
        {"growth to the whole buffer", {0, 1}, {0, 1}, {0, kCapacity}, {{1, kCapacity}}, {0, kCapacity}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AttachedLoop loop(c.window, c.recorded);
        ASSERT_EQ(loop.store.applyLoopWindow(0, c.grown.start, c.grown.end), Status::ok);
        EXPECT_EQ(loop.zeroedRanges(), c.zeroed);
        const auto frames = loop.store.getLoopFrames(0);
        // The window becomes exactly what was asked for, even where the recorded range stays
        // wider.
        EXPECT_EQ(frames.start, c.grown.start);
        EXPECT_EQ(frames.end, c.grown.end);
        const auto snapshot = loop.store.snapshot(0);
        EXPECT_EQ(snapshot.recordedStart, c.recordedAfter.start);
        EXPECT_EQ(snapshot.recordedEnd, c.recordedAfter.end);
    }
}

TEST(LoopRegionStoreTest, GrowingAgainZeroesOnlyTheNewlyUncoveredFrames)
{
    AttachedLoop loop({100, 200}, {100, 200});
    // Zeroes {50, 100} and {200, 250} and widens the recorded range to {50, 250}, which the second
    // growth must treat as covered.
    ASSERT_EQ(loop.store.applyLoopWindow(0, 50, 250), Status::ok);
    // Audio recorded into the grown window must survive the next growth.
    std::fill(loop.left.begin() + 50, loop.left.begin() + 250, 0.5);
    std::fill(loop.right.begin() + 50, loop.right.begin() + 250, 0.5);
    ASSERT_EQ(loop.store.applyLoopWindow(0, 50, 260), Status::ok);
    using Zeroed = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(loop.zeroedRanges(), (Zeroed{{250, 260}}));
    // Frames 49 and 260 lie just outside the grown window, one on either side, and must keep their
    // old content.
    EXPECT_EQ(loop.left[49], kStale);
    EXPECT_EQ(loop.left[260], kStale);
}

TEST(LoopRegionStoreTest, RefusesBadWindowsAndRangesWithoutChangingAnything)
{
    AttachedLoop loop({100, 200}, {100, 200});
    struct Case
    {
        // The three operations share this signature, so one table can drive them. Since C++17
        // noexcept is part of the type, and an operation without it would not convert.
        Status (LoopRegionStore::*operation)(std::uint32_t, std::uint32_t, std::uint32_t) noexcept;
        std::uint32_t voice, start, end;
        Status expected;
    };
    // An end of kCapacity is the last one allowed, so kCapacity + 1 is the nearest bad value. A
    // detached voice gives invalid_state, while an index past the store's two voices gives
    // invalid_voice_id.
    const Case cases[] = {
        {&LoopRegionStore::applyLoopWindow, 0, 200, 200, Status::invalid_argument},
        {&LoopRegionStore::applyLoopWindow, 0, 0, kCapacity + 1, Status::invalid_argument},
        {&LoopRegionStore::applyLoopWindow, 1, 0, 10, Status::invalid_state},
        {&LoopRegionStore::applyLoopWindow, 2, 0, 10, Status::invalid_voice_id},
        {&LoopRegionStore::setLoopFrames, 0, 300, 250, Status::invalid_argument},
        {&LoopRegionStore::setLoopFrames, 1, 0, 10, Status::invalid_state},
        {&LoopRegionStore::setLoopFrames, 0xFFFFFFFFu, 0, 10, Status::invalid_voice_id},
        {&LoopRegionStore::setRecordedRange, 0, 11, 10, Status::invalid_argument},
        {&LoopRegionStore::setRecordedRange, 0, 0, kCapacity + 1, Status::invalid_argument},
        {&LoopRegionStore::setRecordedRange, 1, 0, 10, Status::invalid_state},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "voice " << c.voice << " [" << c.start << ", " << c.end << ")");
        EXPECT_EQ((loop.store.*c.operation)(c.voice, c.start, c.end), c.expected);
    }
    // The refused calls all ran on the same store, so checking once after the loop shows that none
    // of them zeroed a frame or moved a range.
    EXPECT_TRUE(loop.zeroedRanges().empty());
    const auto snapshot = loop.store.snapshot(0);
    EXPECT_EQ(snapshot.windowStart, 100u);
    EXPECT_EQ(snapshot.windowEnd, 200u);
    EXPECT_EQ(snapshot.recordedStart, 100u);
    EXPECT_EQ(snapshot.recordedEnd, 200u);
    EXPECT_EQ(loop.store.setRecordedRange(0, 10, 10), Status::ok) << "an empty recorded range is allowed";
}

TEST(LoopRegionStoreTest, AttachingCoversTheWholeBufferAndChecksItsArguments)
{
    LoopRegionStore store(16, nullptr);
    std::vector<double> left(64, 1.0), right(64, 2.0);
    EXPECT_EQ(store.attachBuffer(16, left.data(), right.data(), 64), Status::invalid_voice_id);
    EXPECT_EQ(store.attachBuffer(0, nullptr, right.data(), 64), Status::null_pointer);
    EXPECT_EQ(store.attachBuffer(0, left.data(), right.data(), 0), Status::invalid_argument);

    // Reading a voice without a buffer answers invalid_voice_id, whereas the setters answer
    // invalid_state for it.
    const auto detached = store.getLoopFrames(0);
    EXPECT_EQ(detached.status, Status::invalid_voice_id);
    EXPECT_EQ(detached.end, 0u);
    EXPECT_EQ(store.snapshot(0).status, Status::invalid_voice_id);

    ASSERT_EQ(store.attachBuffer(0, left.data(), right.data(), 64), Status::ok);
    // No window was set: attaching alone makes it the full 64 frames.
    const auto frames = store.getLoopFrames(0);
    EXPECT_EQ(frames.status, Status::ok);
    EXPECT_EQ(frames.start, 0u);
    EXPECT_EQ(frames.end, 64u);
}

TEST(LoopRegionStoreTest, SnapshotCopiesTheWholeBufferWithItsRanges)
{
    AttachedLoop loop({100, 200}, {90, 260});
    // The channels get ramps of different slope and sign, so swapped channels or shifted frames
    // would not compare equal.
    for (std::uint32_t i = 0; i < kCapacity; ++i)
    {
        loop.left[i] = 0.001 * i;
        loop.right[i] = -0.002 * i;
    }
    const auto snapshot = loop.store.snapshot(0);
    ASSERT_EQ(snapshot.status, Status::ok);
    // The copy starts at frame 0 and spans the capacity; it is not cut down to the window or to
    // the recorded range.
    EXPECT_EQ(snapshot.firstFrame, 0u);
    EXPECT_EQ(snapshot.frames, kCapacity);
    EXPECT_EQ(snapshot.left, loop.left);
    EXPECT_EQ(snapshot.right, loop.right);
    EXPECT_EQ(snapshot.windowStart, 100u);
    EXPECT_EQ(snapshot.windowEnd, 200u);
    EXPECT_EQ(snapshot.recordedStart, 90u);
    EXPECT_EQ(snapshot.recordedEnd, 260u);

    loop.left[5] = 9.0;
    EXPECT_NE(snapshot.left[5], 9.0) << "the snapshot is a copy";
}
} // namespace
} // namespace kovo
