#include "ControlKinds.h"

#include <gtest/gtest.h>

TEST(ControlKindsTest, KindsFindTheFieldsTheyDrive)
{
    using V = LoopControlValues;
    struct Case
    {
        int kind;
        double V::*field;
    };
    const Case loopCases[] = {
        {0, &V::pan},
        {1, &V::volumeDb},
        {2, &V::bufferKeepGain},
        {3, &V::inputWriteGain},
        {4, &V::loopLengthSeconds},
        {5, &V::loopStartSeconds},
        {7, &V::fadeTimeSeconds},
        {9, nullptr},
        {11, &V::tapePregain},
        {12, &V::tapeBassFrequency},
        {23, &V::noteStartPercent},
        {24, nullptr},
        {27, nullptr},
        {28, nullptr},
        {42, nullptr},
        {43, &V::resetEverySeconds},
        {45, &V::bufferKeepFilterCutoffHz},
        {46, &V::inputLivePercent},
        {47, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : loopCases)
        EXPECT_EQ(loopKindField(c.kind), c.field) << c.kind;

    using G = GlobalSettingsPatch;
    EXPECT_EQ(globalKindField(50), &G::recordThresholdDb);
    EXPECT_EQ(globalKindField(51), &G::lengthQuantizeBpm);
    EXPECT_EQ(globalKindField(54), &G::wetDb);
    EXPECT_EQ(globalKindField(61), &G::reverbModDepthMs);
    EXPECT_EQ(globalKindField(65), &G::reverbShimmerPercent);
    for (int kind : {0, 46, 49, 62, 63, 64, 66})
        EXPECT_EQ(globalKindField(kind), nullptr) << kind;
}

TEST(ControlKindsTest, WholeNumberKindsAreNeverLfoDriven)
{
    for (int kind = 0; kind <= 46; ++kind)
    {
        const bool whole = kind == 9 || (kind >= 24 && kind <= 27);
        EXPECT_EQ(isLfoDrivenLoopKind(kind), !whole) << kind;
    }
    EXPECT_FALSE(isLfoDrivenLoopKind(47));
}
