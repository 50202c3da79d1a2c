/*
 * Covers the list that keeps loops sorted by loop number, whatever order or slot they arrive in,
 * and the lookups built on that order. The helpers build a list from bare numbers, read the
 * numbers back in iteration order and turn a number into its handle. Lookups by handle compare
 * slot and generation together, and a list published from the listings has to give the same
 * answers as the list itself.
 */
#include "LoopList.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using kovo::VoiceHandle;

namespace
{
// Loop number n sits on slot n + 3, so list order and slot order differ.
LoopList listWithNumbers(std::initializer_list<int> numbers)
{
    LoopList list;
    for (int number : numbers)
    {
        LoopEntry entry;
        // Higher numbers get lower slots: loop 1 lands on slot 19 and loop 3 on slot 17. Sorting
        // by slot would therefore reverse the list.
        entry.handle = VoiceHandle::make(static_cast<std::uint32_t>(20 - number), 1);
        entry.loopNumber = static_cast<std::uint8_t>(number);
        list.add(std::move(entry));
    }
    return list;
}

std::vector<int> numbersInOrder(const LoopList& list)
{
    std::vector<int> numbers;
    for (const auto& entry : list)
        numbers.push_back(entry.loopNumber);
    return numbers;
}

// The number must be in the list, because the optional is dereferenced without a check.
VoiceHandle handleOf(const LoopList& list, int number)
{
    return *list.findLoopByNumber(static_cast<unsigned>(number));
}
} // namespace

TEST(LoopListTest, KeepsLoopsInLoopNumberOrder)
{
    auto list = listWithNumbers({3, 1, 2});
    EXPECT_EQ(numbersInOrder(list), (std::vector<int>{1, 2, 3}));

    // remove hands the entry back to the caller, so its handle can still be used for the second
    // attempt, which finds nothing.
    const auto removed = list.remove(handleOf(list, 2));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->loopNumber, 2);
    EXPECT_EQ(numbersInOrder(list), (std::vector<int>{1, 3}));
    EXPECT_FALSE(list.remove(removed->handle).has_value());
}

TEST(LoopListTest, MovingEntriesKeepsTheirSampleMemory)
{
    LoopList list;
    LoopEntry entry;
    entry.handle = VoiceHandle::make(0, 1);
    entry.loopNumber = 5;
    entry.left.assign(16, 0.5);
    const double* samples = entry.left.data();
    list.add(std::move(entry));
    // Numbers 1 to 4 have to go in front of loop 5 and push it along. Moving a vector hands over
    // its buffer, while copying would allocate another, so an unchanged data pointer proves the
    // entry was moved.
    for (int number : {1, 2, 3, 4, 6})
    {
        LoopEntry other;
        other.handle = VoiceHandle::make(static_cast<std::uint32_t>(number), 1);
        other.loopNumber = static_cast<std::uint8_t>(number);
        list.add(std::move(other));
    }
    EXPECT_EQ(list.find(VoiceHandle::make(0, 1))->left.data(), samples);
}

TEST(LoopListTest, InputSlotsCountTheOtherLoopsInListOrder)
{
    struct Case
    {
        std::initializer_list<int> loops;
        int target;
        unsigned slot;
        std::optional<int> source;
    };
    // An input slot is an index into the loops without the target. For loops 1, 3, 4 and target 3
    // the others are 1 and 4, so slot 0 gives 1, slot 1 gives 4 and slot 2 has no source.
    const Case cases[] = {
        {{1, 3, 4}, 3, 0, 1},
        {{1, 3, 4}, 3, 1, 4},
        {{1, 3, 4}, 3, 2, std::nullopt},
        {{1, 3, 4}, 1, 1, 4},
        {{1}, 1, 0, std::nullopt},
        {{1, 2}, 2, 0, 1},
        {{1, 2}, 1, 0, 2},
        {{1, 2, 3}, 1, 15, std::nullopt},
        {{1, 2, 3}, 3, 14, std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto list = listWithNumbers(c.loops);
        SCOPED_TRACE(testing::Message() << "target " << c.target << " slot " << c.slot);
        EXPECT_EQ(list.getInputSourceLoopNumber(handleOf(list, c.target), c.slot), c.source);
    }
    const auto list = listWithNumbers({1, 2});
    EXPECT_FALSE(list.getInputSourceLoopNumber(VoiceHandle::make(9, 1), 0).has_value());
}

TEST(LoopListTest, LooksLoopsUpByNumberAndByWholeHandle)
{
    const auto list = listWithNumbers({1, 2, 4});
    // These numbers lie below the range, in a gap between used numbers, and above the range.
    for (unsigned number : {0u, 3u, 17u, 255u})
    {
        EXPECT_FALSE(list.findLoopByNumber(number).has_value()) << number;
        EXPECT_FALSE(list.isLoopNumberInUse(number)) << number;
    }
    EXPECT_TRUE(list.isLoopNumberInUse(4));
    EXPECT_EQ(list.smallestFreeLoopNumber(), 3u);

    const auto two = handleOf(list, 2);
    EXPECT_EQ(list.getLoopNumber(two), 2);
    // Same slot, next generation: a lookup that compared slots alone would wrongly find loop 2.
    const auto stale = VoiceHandle::make(two.slotIndex(), two.generation() + 1);
    EXPECT_EQ(list.find(stale), nullptr);
    EXPECT_FALSE(list.getLoopNumber(stale).has_value());

    const PublishedLoopList published(list.listings());
    EXPECT_EQ(published.getLoopNumber(two), 2);
    EXPECT_EQ(published.getInputSourceLoopNumber(two, 1), 4);
    EXPECT_EQ(published.smallestFreeLoopNumber(), 3u);
    EXPECT_FALSE(PublishedLoopList().hasLoops());
}

TEST(LoopListTest, SixteenLoopsLeaveNoFreeNumber)
{
    // With 1 to 16 taken no number is offered, so 16 is the highest one handed out.
    const auto list = listWithNumbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_FALSE(list.smallestFreeLoopNumber().has_value());
    EXPECT_FALSE(list.isLoopNumberInUse(17));
}
