#include "EditorClock.h"

#include <gtest/gtest.h>

#include <cmath>

// A timer restarted at each frame with the cadence's interval, its callbacks coming a little early or late the way a
// timer of whole milliseconds does, runs 60 frames a second, not the 62.5 of a period of 16 ms.
TEST(FrameCadenceTest, WholeMillisecondTimersRunAtTheCadencesRateAndALateFrameStartsAgain)
{
    struct Case
    {
        const char* name;
        double lateness; // how late each callback comes after its interval, in milliseconds
    };
    const Case cases[] = {{"on time", 0.0}, {"a little late", 0.4}, {"late by most of a millisecond", 0.9}};
    for (const auto& c : cases)
    {
        FrameCadence cadence(60);
        double now = 1000.0;
        const double start = now;
        int frames = 0;
        while (now - start < 60000.0)
        {
            now += cadence.millisecondsToNextFrame(now) + c.lateness;
            ++frames;
        }
        const double rate = frames / ((now - start) / 1000.0);
        EXPECT_NEAR(rate, 60.0, 0.05) << c.name;
    }

    // A frame held up far longer than a period (a long paint, a stalled message thread) is not made up for by a
    // burst of short intervals: the next one is a period away.
    FrameCadence cadence(60);
    EXPECT_EQ(cadence.millisecondsToNextFrame(0.0), 17);
    EXPECT_EQ(cadence.millisecondsToNextFrame(250.0), 17);
    EXPECT_EQ(cadence.millisecondsToNextFrame(266.0), 17);
    EXPECT_EQ(cadence.millisecondsToNextFrame(283.0), 17);
    EXPECT_EQ(cadence.millisecondsToNextFrame(300.5), 16);
}
