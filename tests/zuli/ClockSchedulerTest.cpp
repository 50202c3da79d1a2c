/*
 * Drives a beat clock by hand and checks which ids it wakes, and when. Tests advance a
 * ManualClock, so no real time passes, schedule sleeps in seconds or syncs on a beat grid, and
 * then drain what is due through collectDue. Until a test sets a tempo the clock runs at 120 bpm,
 * so one second is two beats. The clock has to reach a wake-up's target before the collect that is
 * expected to return it.
 */
#include "ClockScheduler.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zuli
{
namespace
{
using testing::ManualClock;

struct Wake
{
    std::int32_t id;
    double value;
};

// Turns one collectDue pass into a list that tests can count and index. The pass uses up the
// entries it hands out, so a second call at the same clock reading does not return them again.
std::vector<Wake> collect(ClockScheduler& scheduler)
{
    std::vector<Wake> woken;
    scheduler.collectDue([&](std::int32_t id, double value) { woken.push_back({id, value}); });
    return woken;
}

TEST(ClockSchedulerTest, NextSyncBeatLiesStrictlyAfterTheBaseOnTheOffsetGrid)
{
    struct Case
    {
        double base, beat, offset, expected;
    };
    // The offset is added to the next multiple of the beat after the base: 3.5 with offset 2 gives
    // 4 + 2 = 6, not the nearer grid point 4. If the sum is not past the base, whole beats are
    // added until it is: base 0 with offset -5 gives 1 - 5 = -4, then 1. A beat of zero or less
    // has no grid and returns the base.
    const Case cases[] = {
        {3.0, 1.0, 0.0, 4.0}, {3.2, 1.0, 0.0, 4.0},  {3.2, 4.0, 0.5, 4.5}, {3.5, 1.0, -0.25, 3.75},
        {3.5, 1.0, 2.0, 6.0}, {0.0, 1.0, -5.0, 1.0}, {2.0, 0.0, 0.0, 2.0}, {2.0, -1.0, 0.0, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ClockScheduler::nextSyncBeat(c.base, c.beat, c.offset), c.expected)
            << c.base << " " << c.beat << " " << c.offset;
}

TEST(ClockSchedulerTest, BeatsFollowTheTempoAndFreezeAtZeroWhileStopped)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    // Ten seconds pass before the start, so the reading of 3.0 shows that beats count from
    // startInternal and not from the clock's own zero.
    clock.advance(10.0);
    scheduler.startInternal();
    clock.advance(1.5);
    EXPECT_NEAR(scheduler.getBeats(), 3.0, 1e-9);
    scheduler.stopInternal();
    EXPECT_EQ(scheduler.getBeats(), 0.0);
    clock.advance(5.0);
    EXPECT_EQ(scheduler.getBeats(), 0.0);
    scheduler.startInternal();
    EXPECT_NEAR(scheduler.getBeats(), 0.0, 1e-9);
}

TEST(ClockSchedulerTest, TempoChangesKeepTheBeatCountAndRejectNonPositiveTempos)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    clock.advance(1.5);
    scheduler.setTempo(60.0);
    // 1.5 s at 120 bpm made 3 beats, and the new tempo must not rescale them: 1.5 s at 60 bpm
    // would read 1.5. The next second adds one beat.
    EXPECT_NEAR(scheduler.getBeats(), 3.0, 1e-9);
    clock.advance(1.0);
    EXPECT_NEAR(scheduler.getBeats(), 4.0, 1e-9);
    // NaN is in the list because it fails every comparison, so a check for "tempo <= 0" alone
    // would let it through.
    for (double bad : {0.0, -5.0, std::nan("")})
    {
        scheduler.setTempo(bad);
        EXPECT_EQ(scheduler.getTempo(), 60.0);
    }
    EXPECT_NEAR(scheduler.getBeats(), 4.0, 1e-9);
}

TEST(ClockSchedulerTest, SleepsWakeAtTheirTimeWithTheClockReadingInSeconds)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    scheduler.scheduleSleep(1, 0.5);
    scheduler.scheduleSleep(2, 1.0);
    // A negative duration is due at once, so it wakes in the first pass without any advance.
    scheduler.scheduleSleep(3, -1.0);

    auto woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 3);
    EXPECT_DOUBLE_EQ(woken[0].value, clock.seconds());

    clock.advance(0.499);
    EXPECT_TRUE(collect(scheduler).empty());
    clock.advance(0.001);
    woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 1);

    clock.advance(0.5);
    woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 2);
    // Each wake-up is handed out once.
    clock.advance(5.0);
    EXPECT_TRUE(collect(scheduler).empty());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ClockSchedulerTest, SyncsWakeOnTheGridAndChainFromAPendingTarget)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    clock.advance(1.6); // beat 3.2 at 120 bpm
    // The second sync for id 7 finds the first still pending, so it counts on from that target, 4,
    // and moves to 5. Id 8 has nothing pending and starts from the current beat, 3.2, which gives
    // 4.
    scheduler.scheduleSync(7, 1.0, 0.0);
    scheduler.scheduleSync(7, 1.0, 0.0);
    scheduler.scheduleSync(8, 1.0, 0.0);

    clock.advance(0.45); // beat 4.1
    auto woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 8);
    // The value handed out is the beat at the time of collecting, 4.1, not the target 4.
    EXPECT_NEAR(woken[0].value, 4.1, 1e-9);

    clock.advance(0.45); // beat 5.0
    woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 7);
    EXPECT_NEAR(woken[0].value, 5.0, 1e-9);
}

TEST(ClockSchedulerTest, ReplacementAndRefusalRules)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    scheduler.scheduleSleep(5, 1.0);
    scheduler.scheduleSync(5, 0.0, 0.0); // refused: the sleep stays
    scheduler.scheduleSync(6, 1.0, 0.0);
    scheduler.scheduleSleep(6, 10.0); // replaces the sync
    clock.advance(1.0);
    auto woken = collect(scheduler);
    // The sync of id 6 would have come due at beat 1, after half a second. Its absence here shows
    // that the sleep took its place, since an id holds one wake-up at a time.
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 5);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.cancel(6);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ClockSchedulerTest, TempoChangeMovesPendingSyncsToTheNextGridPoint)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    clock.advance(1.6);                  // beat 3.2
    scheduler.scheduleSync(1, 4.0, 0.0); // target 4.0
    scheduler.setTempo(240.0);
    // At the old tempo the missing 0.8 beats would take 0.4 s. Waking after 0.2 s shows that the
    // target is kept as a beat, not as a time fixed when the sync was scheduled.
    clock.advance(0.2); // beat 4.0 at 4 beats a second
    auto woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_NEAR(woken[0].value, 4.0, 1e-9);
}

TEST(ClockSchedulerTest, StoppedClockHoldsSyncsButNotSleeps)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    scheduler.scheduleSync(1, 1.0, 0.0);
    scheduler.scheduleSleep(2, 0.5);
    scheduler.stopInternal();
    // Three seconds would be six beats on a running clock. Stopped, the beat stays at zero and the
    // sync cannot come due, while sleeps count plain clock time.
    clock.advance(3.0);
    auto woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 2);
}

TEST(ClockSchedulerTest, ClearDropsWakeUpsAndKeepsTempoAndRunningState)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    scheduler.setTempo(90.0);
    scheduler.setSourceMidi();
    scheduler.scheduleSleep(1, 1.0);
    scheduler.scheduleSync(2, 1.0, 0.0);
    // Both wake-ups are due by now, so the empty result can only come from clear. Two seconds at
    // 90 bpm are the 3 beats checked below: the beat count is not restarted.
    clock.advance(2.0);
    scheduler.clear();
    EXPECT_TRUE(collect(scheduler).empty());
    EXPECT_EQ(scheduler.getTempo(), 90.0);
    EXPECT_NEAR(scheduler.getBeats(), 3.0, 1e-9);
    EXPECT_EQ(scheduler.getSource(), ClockSource::Midi);
}

TEST(ClockSchedulerTest, CallbacksRunAfterTheLockSoTheyMayScheduleAgain)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    scheduler.scheduleSleep(1, 0.5);
    int wakes = 0;
    for (int round = 0; round < 4; ++round)
    {
        clock.advance(0.5);
        scheduler.collectDue(
            [&](std::int32_t id, double)
            {
                ++wakes;
                // Calls back into the scheduler from inside its own callback. With a non-recursive
                // lock still held, this would deadlock.
                scheduler.scheduleSleep(id, 0.5);
            });
    }
    EXPECT_EQ(wakes, 4);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ClockSchedulerTest, HugeAndNonFiniteSleepsDoNotOverflow)
{
    ManualClock clock;
    ClockScheduler scheduler(clock.source());
    // Converting a double that does not fit into an integer type is undefined in C++, so huge and
    // infinite durations need a limit before any such conversion. They stay pending, while NaN
    // comes due.
    scheduler.scheduleSleep(1, 1e300);
    scheduler.scheduleSleep(2, std::numeric_limits<double>::infinity());
    scheduler.scheduleSleep(3, std::nan(""));
    clock.advance(1e6);
    auto woken = collect(scheduler);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].id, 3);
}
} // namespace
} // namespace zuli
