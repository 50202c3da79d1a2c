/*
 * Checks the tape stage's saturation, bias, bass shelf and setters, and the rational approximation
 * of tanh. Samples are processed in place, one stereo pair at a time through process or in bulk
 * through processBlock, and the stage keeps state between calls. ReferenceTapeStage spells out the
 * same chain with std::tanh: pregain, envelope-driven bias, tanh, DC blocker, second tanh, bass
 * shelf. The last test runs both over the same material and bounds the difference.
 */
#include "RationalTanh.h"
#include "TapeStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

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
    // With the feedback of 0.99 seen in ReferenceTapeStage, a constant loses 1% per sample:
    // 0.99^2000 is about 2e-9, far below the bound after the loop.
    for (int i = 0; i < 2000; ++i)
    {
        // process overwrites its arguments, so the constant has to be set again before each call.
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
        // One stage gets the signal and the other its negative; they need separate state because
        // both run side by side.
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
            // tanh is odd, so without bias the two outputs cancel exactly. The envelope follows
            // absolute values and is the same for both signs, so a bias shifts both the same way
            // and leaves a remainder.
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
    // A finite value out of range is moved to the nearest limit and still reports ok.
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
    // Non-finite values are refused, infinity included, instead of being clamped. The values
    // stored above must survive the refused calls.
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
        // At an amplitude of 0.01 tanh is almost a straight line, so the power reflects the
        // filters and not the saturation.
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
    // The boost stays at its default here; only the frequency and Q move.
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
    // Preparing again clears the signal left from the loop above. The boost set earlier must
    // outlast it, or the low gain below would stay near 1.
    flat.prepare(48000.0);
    boosted.prepare(48000.0);
    // Dividing by the flat stage cancels what both share, such as the DC blocker's loss at 40 Hz.
    // A boost of 12 dB is a power ratio of about 15.8, so the bound of 8 leaves room for the
    // shelf's slope.
    const double lowGain = powerThrough(boosted, 40.0) / powerThrough(flat, 40.0);
    const double highGain = powerThrough(boosted, 5000.0) / powerThrough(flat, 5000.0);
    EXPECT_GT(lowGain, 8.0) << "close to +12 dB well below the shelf frequency";
    EXPECT_NEAR(highGain, 1.0, 0.05);
}
TEST(TapeStageTest, RationalTanhStaysWithinFiveTenMillionthsOfTanhAndKeepsItsShape)
{
    double worst = 0.0;
    // Lies below the lowest possible output, -1, so the first monotonic check passes.
    double previous = -2.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        const double x = i * 2.5e-5; // -10 .. 10
        const double y = rationalTanh(x);
        worst = std::max(worst, std::abs(y - std::tanh(x)));
        ASSERT_GE(y, previous) << "monotonic at " << x;
        ASSERT_EQ(rationalTanh(-x), -y) << "odd at " << x;
        ASSERT_LE(std::abs(y), 1.0);
        previous = y;
    }
    EXPECT_LT(worst, 5e-7);
    EXPECT_EQ(rationalTanh(0.0), 0.0);
    // NaN must come through as NaN and not be clamped to a limit.
    EXPECT_TRUE(std::isnan(rationalTanh(std::numeric_limits<double>::quiet_NaN())));
    const auto pair = rationalTanh(stereo(0.3, -4.0));
    EXPECT_EQ(leftOf(pair), rationalTanh(0.3)) << "a pair is two scalar runs";
    EXPECT_EQ(rightOf(pair), rationalTanh(-4.0));
}

// The stage as specified, with the library's tanh: what the stage computed before the approximation.
class ReferenceTapeStage
{
public:
    // attack and release are per-sample decay factors for 1 ms and 20 ms: at 48 kHz about 0.9794
    // and 0.9990. Without a boost the shelf keeps its defaults, b0 = 1 and the rest 0, and passes
    // samples unchanged.
    ReferenceTapeStage(double rate, double bias, double pregain, double boostDb, double bassHz, double q)
        : bias(bias), pregain(pregain), attack(std::exp(-1.0 / (rate * 0.001))), release(std::exp(-1.0 / (rate * 0.02)))
    {
        if (boostDb > 0.0)
        {
            const double v = std::pow(10.0, boostDb / 20.0);
            const double k = std::tan(3.141592653589793 * bassHz / rate);
            // Dividing by n makes the leading feedback coefficient 1. The coefficients then give a
            // gain of v at 0 Hz and 1 at half the sample rate; for 24 dB, v is about 15.85.
            const double n = 1.0 + k / q + k * k;
            b0 = (1.0 + std::sqrt(v) * k / q + v * k * k) / n;
            b1 = 2.0 * (v * k * k - 1.0) / n;
            b2 = (1.0 - std::sqrt(v) * k / q + v * k * k) / n;
            a1 = 2.0 * (k * k - 1.0) / n;
            a2 = (1.0 - k / q + k * k) / n;
        }
    }

    void process(double& left, double& right)
    {
        left *= pregain;
        right *= pregain;
        // Both channels share one envelope, so a loud left channel moves the bias of the right one
        // as well.
        const double peak = std::max(std::abs(left), std::abs(right));
        const double c = peak > envelope ? attack : release;
        // The envelope rises with the fast factor and falls with the slow one: from 0, a peak of 1
        // gives about 0.021 after one sample.
        envelope = (1.0 - c) * peak + c * envelope;
        double* channels[2] = {&left, &right};
        for (int ch = 0; ch < 2; ++ch)
        {
            double& x = *channels[ch];
            // The bias is scaled by the envelope, so silence gets no offset.
            const double saturated = std::tanh(x + bias * envelope);
            // Removes the offset the bias leaves. The stored values start at 0, so the first
            // sample passes whole.
            const double blocked = saturated - dcIn[ch] + 0.99 * dcOut[ch];
            dcIn[ch] = saturated;
            dcOut[ch] = blocked;
            const double y0 = std::tanh(blocked);
            const double y = b0 * y0 + b1 * x1[ch] + b2 * x2[ch] - a1 * y1[ch] - a2 * y2[ch];
            // The older values must be shifted before the newer ones replace them, or the filter
            // would lose its second delay.
            x2[ch] = x1[ch];
            x1[ch] = y0;
            y2[ch] = y1[ch];
            y1[ch] = y;
            x = y;
        }
    }

private:
    double bias, pregain, attack, release;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double envelope = 0.0;
    double dcIn[2] = {}, dcOut[2] = {}, x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
};

// The saturation sounds the same with the approximation: over quiet, loud and clipped material, with and without
// bias and bass boost, the stage's output stays within a few millionths of what the library's tanh gave.
TEST(TapeStageTest, OutputMatchesTheStageWithTheLibraryTanh)
{
    struct Case
    {
        const char* name;
        double level, bias, pregain, boostDb;
    };
    // The clipped case reaches 16 * 1.3 = 20.8 before the bias, beyond the -10 to 10 swept in the
    // tanh test.
    const Case cases[] = {
        {"quiet", 0.05, 0.0, 1.0, 0.0},       {"moderate", 0.5, 0.0, 1.0, 0.0},
        {"hot", 1.0, 0.3, 2.0, 6.0},          {"clipped", 1.0, -2.0, 16.0, 0.0},
        {"biased and boosted", 0.8, 2.0, 4.0, 24.0},
    };
    double largest = 0.0;
    // One generator runs through all cases, so changing a case's length or order changes the noise
    // of those after it.
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const auto& c : cases)
    {
        TapeStage stage;
        stage.prepare(48000.0);
        stage.setBias(c.bias);
        stage.setPregain(c.pregain);
        stage.setBassBoostDb(c.boostDb);
        stage.setBassFrequencyHz(80.0);
        // The stage's Q is not set above, so the comparison relies on kDefaultQ being its default.
        ReferenceTapeStage reference(48000.0, c.bias, c.pregain, c.boostDb, 80.0, TapeStage::kDefaultQ);
        std::vector<double> left(256), right(256);
        double worst = 0.0;
        for (int block = 0; block < 200; ++block)
        {
            for (int i = 0; i < 256; ++i)
            {
                // Time runs on across blocks, so the sines have no jump at a block's edge.
                const double t = (block * 256 + i) / 48000.0;
                left[i] = c.level * (std::sin(6.283185307179586 * 110.0 * t) + 0.3 * uniform(noise));
                right[i] = c.level * std::sin(6.283185307179586 * 2750.0 * t);
            }
            // The copies must be taken before processBlock overwrites left and right.
            auto expectedLeft = left, expectedRight = right;
            for (int i = 0; i < 256; ++i)
                reference.process(expectedLeft[i], expectedRight[i]);
            stage.processBlock(left.data(), right.data(), 256);
            for (int i = 0; i < 256; ++i)
                worst = std::max({worst, std::abs(left[i] - expectedLeft[i]), std::abs(right[i] - expectedRight[i])});
        }
        std::printf("[ TAPE     ] %-20s largest difference %.3g\n", c.name, worst);
        largest = std::max(largest, worst);
        // The bound is wider than tanh's own 5e-7 because the shelf amplifies errors: at 24 dB,
        // 5e-7 * 15.85 is about 7.9e-6.
        EXPECT_LT(worst, 1e-5) << c.name;
    }
    RecordProperty("largest_difference", std::to_string(largest));
}
} // namespace
} // namespace kovo
