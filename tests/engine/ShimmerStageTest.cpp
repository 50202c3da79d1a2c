/*
 * Checks the shimmer stage mostly by rendering whole signals and comparing the results bit for
 * bit. run() feeds a stage block by block and leaves its state in place, so a comparison needs a
 * newly prepared or reset stage on both sides. boundedDraw serves twice: noise() builds test input
 * from it, and the last test checks its arithmetic against raw generator values.
 */
#include "ShimmerStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kPi = 3.141592653589793;

struct Output
{
    std::vector<double> left, right;
};

// The output is sized from left, so right must hold at least as many samples. The stage is neither
// prepared nor reset here, so whatever it holds carries on into a later call.
Output run(ShimmerStage& stage, const std::vector<double>& left, const std::vector<double>& right, double amount,
           std::uint32_t block = 256)
{
    Output out{std::vector<double>(left.size()), std::vector<double>(left.size())};
    for (std::size_t start = 0; start < left.size(); start += block)
    {
        // The last block may be short: 48000 samples make 187 blocks of 256 and one of 128.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, left.size() - start));
        stage.process(left.data() + start, right.data() + start, out.left.data() + start, out.right.data() + start, n,
                      amount);
    }
    return out;
}

std::vector<double> noise(std::size_t frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<double> values(frames);
    // The draws run from 0 to 2000, which maps to -1.0 to 1.0 in steps of 0.001.
    for (auto& v : values)
        v = static_cast<double>(boundedDraw(generator, 2001)) / 1000.0 - 1.0;
    return values;
}

// Correlates the signal with a cosine and a sine and adds the squares, so the tone's phase does
// not matter. The result is not divided by the sample count; compare only results taken over the
// same span.
double toneEnergy(const std::vector<double>& x, std::size_t from, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
    {
        re += x[i] * std::cos(2.0 * kPi * hz * i / rate);
        im += x[i] * std::sin(2.0 * kPi * hz * i / rate);
    }
    return re * re + im * im;
}

TEST(ShimmerStageTest, SizesScaleFromThe192kHzReference)
{
    struct Case
    {
        double rate;
        std::size_t ring;
        std::int64_t crossfade, offsetA, offsetB;
        std::array<std::int64_t, ShimmerStage::kLengthCount> lengths;
    };
    // The crossfade and offsets are the 192 kHz values times rate / 192000, rounded: at 44100 Hz
    // the crossfade is 131072 * 0.2296875 = 30105.6, so 30106. The ring stays a power of two that
    // can hold it, 32768. A rate of 0 gives the 48 kHz sizes.
    const Case cases[] = {
        {48000.0, 32768, 32768, 7000, 8000, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}},
        {44100.0, 32768, 30106, 6431, 7350, {130, 348, 98, 254, 617, 1654, 4091, 834, 2440, 2906}},
        {192000.0, 131072, 131072, 28000, 32000, ShimmerStage::kReferenceLengths},
        {0.0, 32768, 32768, 7000, 8000, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ShimmerStage stage;
        stage.prepare(c.rate);
        EXPECT_EQ(stage.getRingSize(), c.ring);
        EXPECT_EQ(stage.getCrossfadeLength(), c.crossfade);
        EXPECT_EQ(stage.getGrainOffsetA(), c.offsetA);
        EXPECT_EQ(stage.getGrainOffsetB(), c.offsetB);
        EXPECT_EQ(stage.getLengths(), c.lengths);
    }
}

TEST(ShimmerStageTest, AnUnpreparedStageOutputsSilence)
{
    ShimmerStage stage;
    EXPECT_EQ(stage.getRingSize(), 0u);
    // Before prepare the ring is empty although the sizes already hold their 192 kHz values.
    EXPECT_EQ(stage.getCrossfadeLength(), 131072);
    EXPECT_EQ(stage.getLengths(), ShimmerStage::kReferenceLengths);
    const auto input = noise(512, 1);
    const auto out = run(stage, input, input, 1.0);
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], 0.0);
}

TEST(ShimmerStageTest, AmountIsClampedAndNonFiniteValuesCountAsZero)
{
    const auto left = noise(48000, 2), right = noise(48000, 3);
    // Each render starts from a new stage, so a difference can come only from the amount or the
    // input.
    const auto render = [&](double amount, const std::vector<double>& l, const std::vector<double>& r)
    {
        ShimmerStage stage;
        stage.prepare(48000.0);
        return run(stage, l, r, amount);
    };
    const auto two = render(2.0, left, right);
    EXPECT_EQ(render(5.0, left, right).left, two.left) << "amounts above 2 act as 2";
    EXPECT_EQ(two.left, two.right) << "both outputs carry the same grains";

    const auto silent = render(0.0, left, right);
    for (const double amount : {-1.0, std::numeric_limits<double>::quiet_NaN(), 0.0})
        EXPECT_EQ(render(amount, left, right).left, silent.left) << amount;
    for (const double v : silent.left)
        ASSERT_EQ(v, 0.0) << "with amount 0 no grain is heard";

    auto poisoned = left, cleaned = left;
    for (const std::size_t i : {10u, 5000u, 20000u})
    {
        poisoned[i] = i == 10 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        cleaned[i] = 0.0;
    }
    const auto fromPoisoned = render(1.0, poisoned, right);
    EXPECT_EQ(fromPoisoned.left, render(1.0, cleaned, right).left);
    // The comparison above would also accept infinities that match, so finiteness is checked
    // separately.
    for (const double v : fromPoisoned.left)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(ShimmerStageTest, ResetMakesTheOutputRepeatExactly)
{
    const auto input = noise(96000, 4);
    ShimmerStage stage;
    stage.prepare(48000.0);
    const auto first = run(stage, input, input, 1.0);
    stage.reset();
    // Blocks of 100 instead of 256 also show that the result does not depend on how the signal is
    // split.
    const auto second = run(stage, input, input, 1.0, 100);
    EXPECT_EQ(first.left, second.left);
    // Two silent renders would be equal too, so the output must carry some energy.
    double sum = 0.0;
    for (const double v : first.left)
        sum += v * v;
    EXPECT_GT(sum, 0.0);
}

TEST(ShimmerStageTest, GrainsSoundAnOctaveAboveTheInput)
{
    const double rate = 48000.0;
    std::vector<double> tone(2 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(2.0 * kPi * 440.0 * i / rate);
    ShimmerStage stage;
    stage.prepare(rate);
    const auto out = run(stage, tone, std::vector<double>(tone.size(), 0.0), 1.0);
    // Skipping 24000 samples leaves 1.5 s, which holds 660 whole cycles of 440 Hz and 1320 of 880
    // Hz. Over whole cycles the two tones do not leak into each other's measure.
    const auto octave = toneEnergy(out.left, 24000, 880.0, rate);
    EXPECT_GT(octave, 10.0 * toneEnergy(out.left, 24000, 440.0, rate));
}

// Hands out a fixed list of raw values, to reach the rejection branch.
struct ScriptedGenerator
{
    std::vector<std::uint32_t> values;
    std::size_t next = 0;
    // at() throws once the list is used up, so an unexpected extra draw fails the test.
    std::uint32_t operator()() { return values.at(next++); }
};

TEST(ShimmerStageTest, BoundedDrawIsMultiplyShiftWithRejection)
{
    std::mt19937 a(ShimmerStage::kSeed), b(ShimmerStage::kSeed);
    for (int i = 0; i < 100; ++i)
    {
        // For a power of two the multiply and shift is a plain shift: 4096 is 2^12, leaving the
        // top 12 bits, and 8 leaves the top 3. Nothing is rejected, so both generators stay in
        // step.
        ASSERT_EQ(boundedDraw(a, 4096), static_cast<std::uint32_t>(b()) >> 20);
        ASSERT_EQ(boundedDraw(a, 8), static_cast<std::uint32_t>(b()) >> 29);
    }

    // For a range of 3 the threshold is 1: a raw 0 (low word 0) is drawn again.
    ScriptedGenerator scripted{{0u, 0xFFFFFFFFu}};
    // The second raw value is accepted: 0xFFFFFFFF * 3 = 0x2FFFFFFFD, whose high word is the
    // result 2.
    EXPECT_EQ(boundedDraw(scripted, 3), 2u);
    EXPECT_EQ(scripted.next, 2u);
}
} // namespace
} // namespace kovo
