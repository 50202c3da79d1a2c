#include "TapeStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kovo
{
namespace
{
TEST(TapeStageTest, FirstSampleIsTheDoubleTanhAndAConstantIsPulledToZero)
{
    TapeStage stage;
    stage.prepare(48000.0);
    double left = 0.5, right = 0.5;
    stage.process(left, right);
    EXPECT_DOUBLE_EQ(left, std::tanh(std::tanh(0.5))) << "the DC blocker passes the first value";
    EXPECT_DOUBLE_EQ(right, left);
    double previous = left;
    for (int i = 0; i < 2000; ++i)
    {
        left = right = 0.5;
        stage.process(left, right);
        ASSERT_LT(left, previous);
        previous = left;
    }
    EXPECT_LT(std::abs(left), 1e-6);
}

TEST(TapeStageTest, BiasMakesTheSaturationAsymmetricOnlyWhenSet)
{
    struct Case
    {
        double bias;
        bool symmetric;
    };
    for (const auto& c : {Case{0.0, true}, Case{2.0, false}, Case{-1.5, false}})
    {
        TapeStage up, down;
        for (auto* stage : {&up, &down})
        {
            stage->prepare(48000.0);
            stage->setBias(c.bias);
            stage->setPregain(4.0);
        }
        double worst = 0.0;
        for (int i = 0; i < 480; ++i)
        {
            const double x = 0.6 * std::sin(0.05 * i);
            double l1 = x, r1 = x, l2 = -x, r2 = -x;
            up.process(l1, r1);
            down.process(l2, r2);
            worst = std::max(worst, std::abs(l1 + l2));
        }
        if (c.symmetric)
            EXPECT_EQ(worst, 0.0);
        else
            EXPECT_GT(worst, 0.01) << c.bias;
    }
}

TEST(TapeStageTest, SettersClampAndRefuseNonFiniteValues)
{
    TapeStage stage;
    stage.prepare(48000.0);
    EXPECT_EQ(stage.setBassFrequencyHz(20.0), Status::ok);
    EXPECT_DOUBLE_EQ(stage.getBassFrequencyHz(), 32.70319566257483);
    EXPECT_EQ(stage.setBassFrequencyHz(1000.0), Status::ok);
    EXPECT_DOUBLE_EQ(stage.getBassFrequencyHz(), 261.6255653005986);
    stage.setBassBoostDb(30.0);
    EXPECT_DOUBLE_EQ(stage.getBassBoostDb(), 24.0);
    stage.setBassQ(0.1);
    EXPECT_DOUBLE_EQ(stage.getBassQ(), 0.25);
    stage.setBias(-3.0);
    EXPECT_DOUBLE_EQ(stage.getBias(), -2.0);
    stage.setPregain(20.0);
    EXPECT_DOUBLE_EQ(stage.getPregain(), 16.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(stage.setBassBoostDb(nan), Status::invalid_argument);
    EXPECT_EQ(stage.setPregain(std::numeric_limits<double>::infinity()), Status::invalid_argument);
    EXPECT_DOUBLE_EQ(stage.getBassBoostDb(), 24.0);
    EXPECT_DOUBLE_EQ(stage.getPregain(), 16.0);
}

// Mean power of a quiet sine through the stage, measured after it settles.
double powerThrough(TapeStage& stage, double frequency)
{
    double sum = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        double l = 0.01 * std::sin(6.283185307179586 * frequency * i / 48000.0), r = l;
        stage.process(l, r);
        if (i >= 24000)
            sum += l * l;
    }
    return sum / 24000.0;
}

TEST(TapeStageTest, BassShelfBoostsLowsAndZeroBoostIsTheIdentity)
{
    TapeStage flat, flatElsewhere, boosted;
    for (auto* stage : {&flat, &flatElsewhere, &boosted})
        stage->prepare(48000.0);
    flatElsewhere.setBassFrequencyHz(200.0);
    flatElsewhere.setBassQ(3.0);
    boosted.setBassBoostDb(12.0);
    for (int i = 0; i < 1000; ++i)
    {
        double a = std::sin(0.01 * i), b = a;
        double c = a, d = a;
        flat.process(a, b);
        flatElsewhere.process(c, d);
        ASSERT_EQ(a, c) << "a 0 dB shelf is the identity whatever its frequency and Q";
    }
    flat.prepare(48000.0);
    boosted.prepare(48000.0);
    const double lowGain = powerThrough(boosted, 40.0) / powerThrough(flat, 40.0);
    const double highGain = powerThrough(boosted, 5000.0) / powerThrough(flat, 5000.0);
    EXPECT_GT(lowGain, 8.0) << "close to +12 dB well below the shelf frequency";
    EXPECT_NEAR(highGain, 1.0, 0.05);
}
} // namespace
} // namespace kovo
