/*
 * Checks the small free functions behind the loop code with plain values, without a processor or
 * an engine. Tables of cases cover the values at and beyond the limits of each rule.
 */
#include "LoopHelpers.h"

#include <gtest/gtest.h>

TEST(LoopHelpersTest, MidiChannelModesSelectTheirChannels)
{
    struct Case
    {
        int mode, channel;
        bool matches;
    };
    // Mode 0 and below match no channel, 1 matches every channel tried, and 2 to 17 select channel
    // mode - 1. Higher modes act as 17, so 40 still answers channel 16.
    const Case cases[] = {{0, 1, false},  {-2, 1, false}, {1, 1, true},    {1, 16, true},
                          {2, 1, true},   {2, 2, false},  {3, 2, true},    {3, 3, false},
                          {17, 16, true}, {18, 16, true}, {18, 15, false}, {40, 16, true}};
    for (const auto& c : cases)
        EXPECT_EQ(midiChannelModeMatches(c.mode, c.channel), c.matches) << c.mode << " on " << c.channel;
}

TEST(LoopHelpersTest, HandleKeysSwapTheHalvesAndCompareBoth)
{
    const auto handle = kovo::VoiceHandle::make(3, 7);
    // The slot index goes into the upper 32 bits and the generation into the lower ones.
    EXPECT_EQ(voiceHandleKey(handle), (std::uint64_t{3} << 32) | 7u);
    EXPECT_EQ(voiceHandleKey(kovo::VoiceHandle::none()), 0xFFFFFFFF00000000ull);
    EXPECT_TRUE(sameVoiceHandle(handle, kovo::VoiceHandle::make(3, 7)));
    EXPECT_FALSE(sameVoiceHandle(handle, kovo::VoiceHandle::make(3, 8)));
    EXPECT_FALSE(sameVoiceHandle(handle, kovo::VoiceHandle::make(4, 7)));
}

TEST(LoopHelpersTest, SmallRulesClampAndCombine)
{
    // The note keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(makeGridNoteKey(2, 300), (std::uint64_t{2} << 8) | 44u);
    EXPECT_EQ(makeGridNoteKey(0, 60), 60u);
    EXPECT_EQ(addAllocationHeadroomSeconds(60.0), 80.0);
    // Twenty seconds are added after a negative length was raised to zero.
    EXPECT_EQ(addAllocationHeadroomSeconds(-5.0), 20.0);
    EXPECT_TRUE(isNonPositive(0));
    EXPECT_FALSE(isNonPositive(1));

    struct Case
    {
        int (*clamp)(int);
        int low, high;
    };
    // Lambdas without captures convert to the plain function pointer in Case.
    const Case cases[] = {{[](int v) { return clampMidiChannelMode(v); }, 0, 17},
                          {[](int v) { return clampBinaryMode(v); }, 0, 1},
                          {[](int v) { return clampTapeStopMode(v); }, 0, 3}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.clamp(-4), c.low);
        EXPECT_EQ(c.clamp(c.high), c.high);
        EXPECT_EQ(c.clamp(c.high + 5), c.high);
    }
}
