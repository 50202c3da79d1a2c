/*
 * Passes record requests from posting threads to the one thread that drains them, and checks
 * order, answers, withdrawal and the limit on waiting requests. A post gives back a ticket, or
 * nothing while the queue is full. The drain hands each waiting request to a callback, whose
 * answer becomes the outcome read with the ticket. A request can be withdrawn only until it has
 * run.
 */
#include "RecordHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Outcome = RecordHandOver::Outcome;

namespace
{
kovo::VoiceHandle loopInSlot(std::uint32_t slot)
{
    // The slot tells the requests apart in these tests, so one generation does for all of them.
    return kovo::VoiceHandle::make(slot, 1);
}
} // namespace

TEST(RecordHandOverTest, RunsRequestsInPostedOrderAndKeepsEachAnswer)
{
    RecordHandOver handOver;
    const auto first = handOver.post(RecordRequestKind::Toggle, loopInSlot(0));
    const auto second = handOver.post(RecordRequestKind::Stop, loopInSlot(1));
    const auto third = handOver.post(RecordRequestKind::CancelChain, kovo::VoiceHandle::none());
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(handOver.outcome(*first), Outcome::Pending);

    std::vector<RecordRequestKind> ran;
    handOver.drain(
        [&](const RecordRequest& request)
        {
            ran.push_back(request.kind);
            // The callback's answer is kept for its own request only: the refused Stop fails, and
            // the requests on either side of it succeed.
            return request.kind != RecordRequestKind::Stop;
        });

    const std::vector<RecordRequestKind> expected = {RecordRequestKind::Toggle, RecordRequestKind::Stop,
                                                     RecordRequestKind::CancelChain};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(handOver.outcome(*first), Outcome::Succeeded);
    EXPECT_EQ(handOver.outcome(*second), Outcome::Failed);
    EXPECT_EQ(handOver.outcome(*third), Outcome::Succeeded);
    EXPECT_TRUE(handOver.empty());
}

TEST(RecordHandOverTest, AWithdrawnRequestNeverRunsAndARunOneCannotBeWithdrawn)
{
    RecordHandOver handOver;
    const auto withdrawn = handOver.post(RecordRequestKind::Start, loopInSlot(0));
    const auto kept = handOver.post(RecordRequestKind::Start, loopInSlot(1));
    ASSERT_TRUE(withdrawn && kept);
    EXPECT_TRUE(handOver.withdraw(*withdrawn));
    // A second withdrawal answers false, as the first one has already settled the request.
    EXPECT_FALSE(handOver.withdraw(*withdrawn));

    std::vector<std::uint32_t> ranSlots;
    handOver.drain(
        [&](const RecordRequest& request)
        {
            ranSlots.push_back(request.loop.slotIndex());
            return true;
        });
    EXPECT_EQ(ranSlots, std::vector<std::uint32_t>{1});
    EXPECT_EQ(handOver.outcome(*withdrawn), Outcome::Withdrawn);
    EXPECT_FALSE(handOver.withdraw(*kept));
    EXPECT_EQ(handOver.outcome(*kept), Outcome::Succeeded);
}

TEST(RecordHandOverTest, RefusesRequestsWhileFullAndTakesThemAgainAfterADrain)
{
    RecordHandOver handOver;
    // Fills the queue to its last place without a drain, so the next post has to be refused.
    for (std::size_t i = 0; i < RecordHandOver::kCapacity; ++i)
        ASSERT_TRUE(handOver.post(RecordRequestKind::Toggle, loopInSlot(0)).has_value());
    EXPECT_FALSE(handOver.post(RecordRequestKind::Toggle, loopInSlot(0)).has_value());

    int runs = 0;
    handOver.drain(
        [&](const RecordRequest&)
        {
            ++runs;
            return true;
        });
    EXPECT_EQ(runs, static_cast<int>(RecordHandOver::kCapacity));
    // A drain frees the places again; a post refused while the queue was full leaves nothing
    // behind, as the run count shows.
    EXPECT_TRUE(handOver.post(RecordRequestKind::Toggle, loopInSlot(0)).has_value());
}

TEST(RecordHandOverTest, RequestsFromSeveralThreadsAreEachRunOnceInTheirThreadsOrder)
{
    RecordHandOver handOver;
    constexpr std::uint32_t kPosters = 3;
    constexpr std::uint32_t kPerPoster = 2000;
    std::atomic<std::uint32_t> postersDone{0};
    std::vector<std::thread> posters;
    for (std::uint32_t p = 0; p < kPosters; ++p)
        posters.emplace_back(
            [&, p]
            {
                for (std::uint32_t i = 0; i < kPerPoster; ++i)
                {
                    // The slot carries the poster, the generation the request's place in that poster's order.
                    const auto loop = kovo::VoiceHandle::make(p, i + 1);
                    // A full queue refuses the post, so the poster tries again until the drain
                    // below has made room. The same request is repeated, which keeps the poster's
                    // order.
                    while (!handOver.post(RecordRequestKind::Toggle, loop))
                        std::this_thread::yield();
                }
                // Raised only after the poster's last request is in the queue, so the final drain
                // can rely on it.
                ++postersDone;
            });

    // Generations start at 1, so 0 stands for nothing seen yet. Only the draining thread touches
    // these values, and they need no lock.
    std::vector<std::uint32_t> lastSeen(kPosters, 0);
    std::uint32_t runs = 0;
    bool inOrder = true;
    const auto run = [&](const RecordRequest& request)
    {
        auto& last = lastSeen[request.loop.slotIndex()];
        // A request that is lost, repeated or out of turn breaks the step of one. Requests lost at
        // a poster's end would not, which is why the runs are counted too.
        inOrder = inOrder && request.loop.generation() == last + 1;
        last = request.loop.generation();
        ++runs;
        return true;
    };
    while (postersDone < kPosters)
        handOver.drain(run);
    // Takes what was posted between the last drain of the loop and the moment the last poster
    // reported itself done.
    handOver.drain(run);
    for (auto& poster : posters)
        poster.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(runs, kPosters * kPerPoster);
}
