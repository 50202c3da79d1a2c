/*
 * Checks both directions of the command queue. Commands go in through push, wait in a bounded
 * ring, move at drainDue into a bounded pending list, and reach a callback once their sample time
 * falls inside or before the block being drained. Events travel the other way, from pushEvent or
 * from the queue's own loss reports to popEvents. The tests pass a plain function as callback and
 * a vector of results as its context, so order, block offset and sequence number can be compared
 * afterwards.
 */
#include "CommandQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kovo
{
namespace
{
struct Applied
{
    std::uint64_t sampleTime;
    // Numbered by push in call order; commandAt leaves it alone.
    std::uint64_t sequence;
    // Frames from the start of the drained block, not a clock time.
    std::uint32_t offset;
    double value;
};

void record(void* context, const EngineCommand& command, std::uint32_t offset)
{
    // The cast trusts the caller: the context given to drainDue has to be the address of a
    // std::vector<Applied>.
    static_cast<std::vector<Applied>*>(context)->push_back(
        {command.sampleTime, command.sequence, offset, command.value});
}

EngineCommand commandAt(std::uint64_t time, double value = 0.0, std::uint32_t voice = 0)
{
    EngineCommand command;
    command.kind = EngineCommandKind::SetPlaybackEnabled;
    command.voiceIndex = voice;
    command.sampleTime = time;
    command.value = value;
    return command;
}

// The queue holds several thousand records; keep it off the test's stack.
std::unique_ptr<CommandQueue> makeQueue()
{
    return std::make_unique<CommandQueue>();
}

TEST(CommandQueueTest, AppliesDueCommandsInTimeThenPushOrder)
{
    auto queue = makeQueue();
    queue->push(commandAt(130, 1));
    queue->push(commandAt(110, 2));
    queue->push(commandAt(130, 3));
    queue->push(commandAt(90, 4)); // already past: takes effect at the block's first sample
    queue->push(commandAt(110, 5));

    std::vector<Applied> applied;
    // The block covers [100, 164). Time 110 becomes offset 10, time 130 becomes offset 30, and the
    // late 90 is held at offset 0 instead of going negative.
    EXPECT_EQ(queue->drainDue(100, 64, record, &applied), 5u);
    ASSERT_EQ(applied.size(), 5u);
    // The values label the pushes. The two commands at 110 come out as 2 then 5 and the two at 130
    // as 1 then 3, so equal times keep push order.
    const double expectedValues[] = {4, 2, 5, 1, 3};
    const std::uint32_t expectedOffsets[] = {0, 10, 10, 30, 30};
    for (std::size_t i = 0; i < applied.size(); ++i)
    {
        EXPECT_EQ(applied[i].value, expectedValues[i]) << i;
        EXPECT_EQ(applied[i].offset, expectedOffsets[i]) << i;
    }
}

TEST(CommandQueueTest, KeepsCommandsForLaterBlocksPending)
{
    auto queue = makeQueue();
    // The end of a block is exclusive: 100 + 64 = 164 is not due in the first drain and comes out
    // at offset 0 of the second.
    queue->push(commandAt(164, 1)); // first sample of the next block
    queue->push(commandAt(500, 2));

    std::vector<Applied> applied;
    EXPECT_EQ(queue->drainDue(100, 64, record, &applied), 0u);
    EXPECT_EQ(queue->getPendingCount(), 2u);

    EXPECT_EQ(queue->drainDue(164, 64, record, &applied), 1u);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].offset, 0u);
    EXPECT_EQ(queue->getPendingCount(), 1u);
}

TEST(CommandQueueTest, RefusesThe1025thCommandAndReportsTheLossOnce)
{
    auto queue = makeQueue();
    // Nothing drains between these pushes, so the ring itself fills up.
    for (std::size_t i = 0; i < CommandQueue::kCommandRingCapacity; ++i)
        ASSERT_TRUE(queue->push(commandAt(1000)));
    EXPECT_FALSE(queue->push(commandAt(1000)));
    EXPECT_EQ(queue->getCommandOverflows(), 1u);

    std::vector<Applied> applied;
    // Time 1000 lies beyond [256, 288), so nothing is applied. The drain still turns the refused
    // push into an event stamped with the block start, 256.
    queue->drainDue(256, 32, record, &applied);
    EXPECT_TRUE(applied.empty());

    EngineEventRecord events[8];
    ASSERT_EQ(queue->popEvents(events, 8), 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::CommandsDropped);
    // A loss at the ring is reported without a voice, while a loss at the pending list names the
    // voice of the dropped command.
    EXPECT_EQ(events[0].voiceIndex, VoiceHandle::kNoSlot);
    EXPECT_EQ(events[0].sampleTime, 256u);

    queue->drainDue(288, 32, record, &applied);
    EXPECT_EQ(queue->popEvents(events, 8), 0u) << "the same loss is reported only once";
}

TEST(CommandQueueTest, RefusedPushStillConsumesASequenceNumber)
{
    auto queue = makeQueue();
    for (std::size_t i = 0; i < CommandQueue::kCommandRingCapacity; ++i)
        queue->push(commandAt(0));
    // With sequence numbers counted from 0, the accepted commands take 0 to 1023, this refused one
    // uses up 1024, and the next accepted one gets 1025.
    queue->push(commandAt(0));
    std::vector<Applied> applied;
    // Empties the ring, so the push that follows is accepted.
    queue->drainDue(0, 1, record, &applied);
    queue->push(commandAt(0));
    queue->drainDue(1, 1, record, &applied);
    ASSERT_EQ(applied.size(), CommandQueue::kCommandRingCapacity + 1);
    EXPECT_EQ(applied.back().sequence, CommandQueue::kCommandRingCapacity + 1);
}

TEST(CommandQueueTest, DropsCommandsThatFindThePendingListFull)
{
    auto queue = makeQueue();
    std::vector<Applied> applied;
    // Two full rings of far-future commands fill the pending list; a third ring's worth overflows it.
    for (int round = 0; round < 3; ++round)
    {
        // Each push succeeds because the drain at the end of the round moves the whole ring out,
        // even when the pending list has no room left.
        for (std::size_t i = 0; i < CommandQueue::kCommandRingCapacity; ++i)
            ASSERT_TRUE(queue->push(commandAt(1'000'000, 0, 7)));
        queue->drainDue(0, 16, record, &applied);
    }
    EXPECT_EQ(queue->getPendingCount(), CommandQueue::kPendingCapacity);

    std::vector<EngineEventRecord> events(CommandQueue::kEventRingCapacity);
    const auto count = queue->popEvents(events.data(), events.size());
    // Each command lost here gets its own event, so one ring's worth of losses gives one ring's
    // worth of events.
    ASSERT_EQ(count, CommandQueue::kCommandRingCapacity);
    EXPECT_EQ(events[0].kind, EngineEventKind::CommandsDropped);
    EXPECT_EQ(events[0].voiceIndex, 7u);
    // The time is the dropped command's own, not the start of the block that dropped it.
    EXPECT_EQ(events[0].sampleTime, 1'000'000u);
}

TEST(CommandQueueTest, PopsEventsInBatchesSortedByTimeKindVoice)
{
    auto queue = makeQueue();
    // Pushed in reverse time order, with kind and voice ties inside each time.
    for (int i = 99; i >= 0; --i)
    {
        // For example, i = 5 gives time 1, kind 0, voice 1. Within one time the voices must come
        // out as 1, 3, 0, 2, since kind 0 sorts before kind 3.
        const auto time = static_cast<std::uint64_t>(i / 4);
        const auto kind = static_cast<EngineEventKind>(i % 2 == 0 ? 3 : 0);
        queue->pushEvent(kind, static_cast<std::uint32_t>(i % 4), 0, time);
    }
    EngineEventRecord batch[64];
    const auto first = queue->popEvents(batch, 64);
    ASSERT_EQ(first, 64u);
    for (std::size_t i = 1; i < first; ++i)
    {
        const auto& a = batch[i - 1];
        const auto& b = batch[i];
        const bool ordered =
            a.sampleTime < b.sampleTime ||
            (a.sampleTime == b.sampleTime && (a.kind < b.kind || (a.kind == b.kind && a.voiceIndex <= b.voiceIndex)));
        EXPECT_TRUE(ordered) << "at " << i;
    }
    // 100 events less the first batch of 64 leave 36.
    EXPECT_EQ(queue->popEvents(batch, 64), 36u);
    EXPECT_EQ(queue->popEvents(batch, 64), 0u);
}

TEST(CommandQueueTest, EventRingRefusesPastCapacityAndCountsTheLoss)
{
    auto queue = makeQueue();
    for (std::size_t i = 0; i < CommandQueue::kEventRingCapacity; ++i)
        ASSERT_TRUE(queue->pushEvent(EngineEventKind::LoopWrapped, 0, 0, i));
    EXPECT_FALSE(queue->pushEvent(EngineEventKind::LoopWrapped, 0, 0, 0));
    EXPECT_EQ(queue->getEventOverflows(), 1u);
    // The ring is full here, so the 0 comes from the null destination and not from a lack of
    // events.
    EXPECT_EQ(queue->popEvents(nullptr, 10), 0u);
}

TEST(CommandQueueTest, DiscardForgetsQueuedAndPendingCommands)
{
    auto queue = makeQueue();
    queue->push(commandAt(10'000));
    std::vector<Applied> applied;
    // Moves the first command to the pending list; the next push stays in the ring, so the discard
    // has to clear both places.
    queue->drainDue(0, 16, record, &applied);
    queue->push(commandAt(0));
    queue->discardCommands();
    // A block at 20,000 is past both command times, so a command that survived the discard would
    // be applied here.
    queue->drainDue(20'000, 16, record, &applied);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(queue->getPendingCount(), 0u);
}
} // namespace
} // namespace kovo
