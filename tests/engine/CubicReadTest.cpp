#include "CubicRead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;

TEST(CubicReadTest, ReproducesQuadraticsBetweenTheMiddleTaps)
{
    auto q = [](double x) { return 0.5 * x * x - 3.0 * x + 2.0; };
    for (double t : {0.0, 0.25, 0.5, 0.9, 1.0})
        EXPECT_NEAR(catmullRom(q(-1), q(0), q(1), q(2), t), q(t), 1e-12) << t;
    EXPECT_DOUBLE_EQ(catmullRom(1, 2, 3, 4, -0.5), 2.0) << "fraction clamped to 0";
    EXPECT_DOUBLE_EQ(catmullRom(1, 2, 3, 4, 1.5), 3.0) << "fraction clamped to 1";
}

// A tape holding whole periods is periodic, so reads across its ends must follow the same curve as reads inside.
TEST(CubicReadTest, ReadsAcrossTheBufferEdgeAsIfTheTapeWereACircle)
{
    constexpr std::uint32_t kFrames = 1024;
    constexpr double kPeriod = 256.0;
    std::vector<double> tape(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        tape[i] = std::sin(kTwoPi * i / kPeriod);

    struct Case
    {
        const char* name;
        double position;
    };
    const Case cases[] = {
        {"interior", 300.3},
        {"first frame, left tap wraps", 0.5},
        {"last frame", kFrames - 1.0},
        {"between last and first", kFrames - 0.5},
        {"one lap further", kFrames + 0.25},
        {"behind the start", -0.75},
        {"two laps behind", -2.0 * kFrames + 10.6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(readCubicWrapped(tape.data(), kFrames, c.position), std::sin(kTwoPi * c.position / kPeriod), 2e-6);
    }
    EXPECT_EQ(readCubicWrapped(tape.data(), kFrames, kFrames - 1.0), tape[kFrames - 1]) << "whole frames read exactly";
    EXPECT_EQ(readCubicWrapped(tape.data(), kFrames, kFrames), tape[0]);
    EXPECT_EQ(readCubicWrapped(nullptr, kFrames, 3.0), 0.0);
    EXPECT_EQ(readCubicWrapped(tape.data(), 0, 3.0), 0.0);
}

TEST(CubicReadTest, ReadsPastTheLoopWindowIntoTheRestOfTheTape)
{
    // A window [4, 8) of a ramp: a read just past its end uses the frames after the window, not its start.
    std::vector<double> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_NEAR(readCubicWrapped(ramp.data(), 12, 7.5), 7.5, 1e-12);
    EXPECT_NEAR(readCubicWrapped(ramp.data(), 12, 8.25), 8.25, 1e-12);
}
} // namespace
} // namespace kovo
