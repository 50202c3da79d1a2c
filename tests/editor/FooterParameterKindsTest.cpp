/*
 * These tests pin down the numbering behind the footer's parameters: how a kind maps to a host
 * parameter, to a loop parameter number or to a global index, and back again. They also fix the
 * ranges and steps, the orders in which the footer lists its parameters and the rules for walking
 * through them. Kinds, loop parameter numbers and global indices are separate numberings that
 * coincide only in places, so a value has to be converted before it is used in another. The last
 * test covers the limits that keep a loop's window inside its duration.
 */
#include "footer/FooterParameterKinds.h"

#include "HostParameters.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

TEST(FooterParameterKindsTest, LoopKindsMapToTheirHostParameters)
{
    // The footer lists the first parameters in another order than the host does.
    const int firstIndices[] = {0, 1, 5, 4, 3, 2, 7, 22, 6, 23, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    // Kinds 10 to 23 sit two places below their own number at the host, for example kind 10 at
    // index 8. From 24 on, both numbers are equal.
    for (int kind = 0; kind < kLoopParameterCount; ++kind)
    {
        const int expected = kind < 24 ? firstIndices[kind] : kind;
        EXPECT_EQ(hostParameterIndexOf(kind), expected) << kind;
        // Checking the way back as well proves that no two loop kinds share a host index.
        EXPECT_EQ(parameterKindForIndex(expected), kind);
    }
    // Kind 47 is the first one past the loop kinds. Global kinds and numbers outside the table
    // give an empty optional rather than a neighbouring index.
    for (const int kind : {-1, 47, 50, 65, 66})
        EXPECT_EQ(hostParameterIndexOf(kind), std::nullopt) << kind;

    // The host parameter a kind drives carries the same name, apart from the window's two.
    const auto& specs = hostParameterSpecs();
    for (int kind = 6; kind < kLoopParameterCount; ++kind)
        EXPECT_STREQ(specs[static_cast<std::size_t>(*hostParameterIndexOf(kind))].name, parameterBaseName(kind))
            << kind;
}

TEST(FooterParameterKindsTest, KindsHaveTheirRangesAndSteps)
{
    struct Case
    {
        int kind;
        const char* name;
        double minimum;
        double maximum;
        double step;
    };
    // The maximum is the table's own value and knows nothing of a particular loop: Loop Length
    // reads 60 here, while boundedMaximum narrows it to the loop. The last two rows lie just past
    // the table and below zero, and both get the "PARAM" fallback with range 0 to 1.
    const Case cases[] = {
        {0, "Pan", -1.0, 1.0, 0.05},
        {1, "Volume", -160.0, 12.0, 1.0},
        {4, "Loop Length", 0.005, 60.0, 0.1},
        {5, "Loop Start", 0.0, 60.0, 0.1},
        {6, "Rate", -4.0, 4.0, 0.05},
        {7, "Fade Time", 0.0, 10.0, 0.01},
        {11, "Tape Gain", 0.0, 16.0, 0.05},
        {12, "Bass Freq", 24.0, 60.0, 1.0},
        {15, "Post LPF", 20.0, 18000.0, 100.0},
        {25, "MIDI CH", 0.0, 17.0, 1.0},
        {35, "Input Loop 8", 0.0, 100.0, 1.0},
        {43, "Reset Every", 0.0, 60.0, 0.01},
        {45, "Record Keep Freq", 0.0, 20000.0, 100.0},
        {47, "Preset (hold z to save)", 0.0, 15.0, 1.0},
        {48, "Quantize Resolution", 0.0, 6.0, 1.0},
        {50, "Record Threshold", -120.0, 0.0, 1.0},
        {51, "Quantize BPM", 1.0, 300.0, 1.0},
        {52, "Input", -60.0, 24.0, 1.0},
        {57, "Reverb In LPF", 1.0, 20000.0, 100.0},
        {58, "Reverb In HPF", 1.0, 1000.0, 100.0},
        {59, "Reverb Damping", 10.0, 20000.0, 100.0},
        {60, "Reverb Mod Freq", 0.01, 4.0, 0.1},
        {61, "Reverb Mod Depth", 0.0, 10.0, 0.25},
        {63, "Rate Scale", 0.0, 3.0, 1.0},
        {65, "Reverb Shimmer", 0.0, 200.0, 1.0},
        {66, "PARAM", 0.0, 1.0, 0.1},
        {-3, "PARAM", 0.0, 1.0, 0.1},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(parameterBaseName(c.kind), c.name) << c.kind;
        EXPECT_DOUBLE_EQ(parameterMinimum(c.kind), c.minimum) << c.kind;
        EXPECT_DOUBLE_EQ(tableMaximum(c.kind), c.maximum) << c.kind;
        EXPECT_DOUBLE_EQ(parameterStep(c.kind), c.step) << c.kind;
    }
    // The global kinds run without a gap from 47 to 65, and 46, the last loop kind, has no global
    // entry.
    for (int kind = 47; kind <= 65; ++kind)
        ASSERT_NE(findGlobalParameter(kind), nullptr) << kind;
    EXPECT_EQ(findGlobalParameter(46), nullptr);
}

TEST(FooterParameterKindsTest, WholeNumberKindsTakeNeitherAnLfoNorATypedValue)
{
    // Kind 12 is the one difference between the two sets: it refuses an LFO but accepts a typed
    // value.
    const std::set<int> notLfo = {9, 12, 24, 25, 26, 27, 47, 48, 49, 62, 63, 64};
    const std::set<int> notTyped = {9, 24, 25, 26, 27, 47, 48, 49, 62, 63, 64};
    for (int kind = 0; kind < kFooterParameterCount; ++kind)
    {
        EXPECT_EQ(isLfoCapable(kind), notLfo.count(kind) == 0) << kind;
        EXPECT_EQ(acceptsTypedValue(kind), notTyped.count(kind) == 0) << kind;
    }
    EXPECT_FALSE(isLfoCapable(66));
    EXPECT_FALSE(acceptsTypedValue(-1));
    // An LFO index is clamped to 0 to 65, so an unknown kind still gives a usable index.
    EXPECT_EQ(lfoIndexOf(-4), 0);
    EXPECT_EQ(lfoIndexOf(30), 30);
    EXPECT_EQ(lfoIndexOf(70), 65);
    // The slot is the kind minus 28 and counts from zero, so kind 35, named "Input Loop 8", is
    // slot 7. Kind 43 comes right after the 15 slots.
    EXPECT_EQ(inputSlotOf(28), 0);
    EXPECT_EQ(inputSlotOf(42), 14);
    EXPECT_EQ(inputSlotOf(43), std::nullopt);
}

TEST(FooterParameterKindsTest, LoopParametersMapToKindsAndBack)
{
    // Only the first eight loop parameters are numbered differently from their kinds: parameter 2,
    // for example, is kind 6.
    const int firstKinds[] = {1, 0, 6, 5, 4, 7, 3, 2};
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(kindOfLoopParameter(p), firstKinds[p]) << p;
    for (int p = 8; p < kLoopParameterCount; ++p)
        EXPECT_EQ(kindOfLoopParameter(p), p);
    // A number outside the loop parameters falls back to kind 1, Volume, not to an empty result.
    for (const int outside : {-1, 47, 100})
        EXPECT_EQ(kindOfLoopParameter(outside), 1);
    for (int p = 0; p < kLoopParameterCount; ++p)
        EXPECT_EQ(footerParameterToLoopParameter(kindOfLoopParameter(p)), p);
    EXPECT_EQ(footerParameterToLoopParameter(47), std::nullopt);
}

TEST(FooterParameterKindsTest, TheOrdersListTheParametersAsTheFooterShowsThem)
{
    const std::vector<int> loopPanel = {1,  0,  6,  5,  4,  7,  3,  2,  45, 43, 44, 8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 26, 19, 20, 21, 22, 23, 24, 25, 27, 46};
    // The order holds loop parameter numbers, whereas the expected list holds kinds, hence the
    // conversion before comparing.
    const auto& order = loopParameterOrder();
    for (std::size_t i = 0; i < loopPanel.size(); ++i)
        EXPECT_EQ(kindOfLoopParameter(order[i]), loopPanel[i]) << i;
    // The 15 input slots follow the 32 panel entries. Number and kind are equal here, so no
    // conversion is needed.
    for (int slot = 0; slot < static_cast<int>(kInputSlotCount); ++slot)
        EXPECT_EQ(order[loopPanel.size() + static_cast<std::size_t>(slot)], 28 + slot);

    const std::vector<int> globalKinds = {47, 48, 51, 62, 49, 64, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65, 63};
    // The cycle holds global indices, and these are not simply the kind minus 47: kind 63 comes
    // last in the cycle and has index 16.
    const auto& cycle = globalParameterCycle();
    for (std::size_t i = 0; i < globalKinds.size(); ++i)
    {
        EXPECT_EQ(globalKindAt(cycle[i]), globalKinds[i]) << i;
        EXPECT_EQ(globalIndexOfKind(globalKinds[i]), cycle[i]);
    }
    // Indices outside the range are clamped to the first or last one, giving kind 47 or 65.
    EXPECT_EQ(globalKindAt(-1), 47);
    EXPECT_EQ(globalKindAt(25), 65);
}

TEST(FooterParameterKindsTest, LeftAndRightSkipInputSlotsWithoutASourceLoop)
{
    // The walk moves in loop parameter numbers but hands the predicate a kind. The test is whether
    // the optional is empty, so slot 0 counts as a slot too.
    const auto noSlots = [](int kind) { return !inputSlotOf(kind); };
    EXPECT_EQ(adjacentLoopParameter(46, 1, noSlots), 0);  // Input Live wraps round to Volume
    EXPECT_EQ(adjacentLoopParameter(0, -1, noSlots), 46); // and back
    EXPECT_EQ(adjacentLoopParameter(0, 1, noSlots), 1);
    EXPECT_EQ(adjacentLoopParameter(99, 1, noSlots), 1); // unknown: from the first place

    const auto thirdSlotOnly = [](int kind) { return !inputSlotOf(kind) || kind == 30; };
    // The walk passes 28 and 29 to reach 30, and from there passes 31 to 42 before it wraps round
    // to the start.
    EXPECT_EQ(adjacentLoopParameter(46, 1, thirdSlotOnly), 30);
    EXPECT_EQ(adjacentLoopParameter(30, 1, thirdSlotOnly), 0);
    EXPECT_EQ(adjacentLoopParameter(0, -1, thirdSlotOnly), 30);

    // When the predicate refuses everything, the walk must still end, and it stays where it was.
    EXPECT_EQ(adjacentLoopParameter(5, 1, [](int) { return false; }), 5);
}

TEST(FooterParameterKindsTest, TheGlobalWalkSkipsQuantizeBpmWhileQuantisationIsOff)
{
    // Passing true leaves out index 2, which is kind 51, Quantize BPM. The walk from 1 then lands
    // on 5 going forward, and the walk from 2 backwards also goes on to 5 only where the
    // expectations below say so.
    EXPECT_EQ(adjacentGlobalParameter(1, 1, false), 2);
    EXPECT_EQ(adjacentGlobalParameter(1, 1, true), 5);
    EXPECT_EQ(adjacentGlobalParameter(2, -1, false), 1);
    EXPECT_EQ(adjacentGlobalParameter(2, -1, true), 5);
    EXPECT_EQ(adjacentGlobalParameter(0, -1, false), 16);
    EXPECT_EQ(adjacentGlobalParameter(16, 1, false), 0);
    EXPECT_EQ(adjacentGlobalParameter(18, 1, false), 16);
}

TEST(FooterParameterKindsTest, TheWindowRuleKeepsLengthAndStartInsideTheLoop)
{
    EXPECT_DOUBLE_EQ(loopStartMaximum(10.0, 8.0), 2.0);
    // A length below 5 ms counts as 5 ms, so the start can never reach the very end of the loop.
    EXPECT_DOUBLE_EQ(loopStartMaximum(10.0, 0.001), 10.0 - 0.005);
    EXPECT_DOUBLE_EQ(loopStartMaximum(10.0, 30.0), 0.0);
    EXPECT_DOUBLE_EQ(loopLengthMaximum(10.0, 3.0), 7.0);
    // A start beyond the end, or a loop without duration, still leaves the minimum length of 5 ms
    // instead of zero or a negative one.
    EXPECT_DOUBLE_EQ(loopLengthMaximum(10.0, 12.0), 0.005);
    EXPECT_DOUBLE_EQ(loopLengthMaximum(0.0, 0.0), 0.005);
    // The arguments after the kind are duration, start and length. Length is limited by the start
    // (10 - 3), start by the length (10 - 5), and other kinds keep their table maximum.
    EXPECT_DOUBLE_EQ(boundedMaximum(4, 10.0, 3.0, 5.0), 7.0);
    EXPECT_DOUBLE_EQ(boundedMaximum(5, 10.0, 3.0, 5.0), 5.0);
    EXPECT_DOUBLE_EQ(boundedMaximum(1, 10.0, 3.0, 5.0), 12.0);
    EXPECT_DOUBLE_EQ(boundedMinimum(4, 10.0), 0.005);
    EXPECT_DOUBLE_EQ(boundedMinimum(5, 10.0), 0.0);
}
