/*
 * Checks the sizing rules as tables of numbers, with no window opened. A display's user area gives
 * a fitting scale, and designWindowSize turns a scale into pixels by rounding 840 x 760 times that
 * scale. Overrides given as text are parsed strictly, and scaleFittingRoom lowers a requested
 * scale until the window fits. Text has its own scale, which shrinks less than the window does.
 */
#include "UiScale.h"
#include "KovoEditor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(UiScaleTest, AreaFitAndWindowSizeFollowTheDisplaysUserArea)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        float scale;
        int width, height;
    };
    // The first row is limited by height: 1040 / 1205 is 0.863, which gives 725 x 656. The short
    // displays stop at 0.68, although 728 / 1205 is only 0.60, while the narrow one, at 800 / 1920
    // or 0.42, is raised to 0.5. An unknown area counts as scale 1.
    const Case cases[] = {
        {juce::Rectangle<int>(1920, 1040), 1040.0f / 1205.0f, 725, 656},
        {juce::Rectangle<int>(1366, 728), 0.68f, 571, 517},
        {juce::Rectangle<int>(3000, 740), 0.68f, 571, 517},
        {juce::Rectangle<int>(3840, 2080), 1.0f, 840, 760},
        {juce::Rectangle<int>(800, 2000), 800.0f / 1920.0f < 0.5f ? 0.5f : 800.0f / 1920.0f, 420, 380},
        {std::nullopt, 1.0f, 840, 760},
    };
    for (const auto& c : cases)
    {
        const float fit = areaFitScaleForUserArea(c.area);
        EXPECT_NEAR(fit, c.scale, 1e-6f);
        const auto size = designWindowSize(fit);
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, c.height);
    }
    // Text goes half the way to 1, so 0.863 gives 0.9315. At 0.25 that would be 0.625, and the
    // lower limit of 0.7 applies.
    EXPECT_NEAR(textScaleForUiScale(1040.0f / 1205.0f), 0.9315f, 1e-4f);
    EXPECT_FLOAT_EQ(textScaleForUiScale(0.25f), 0.7f);
    EXPECT_FLOAT_EQ(textScaleForUiScale(1.5f), 1.0f);
}

TEST(UiScaleTest, ScaleOverrideIsRefusedOrClampedByItsText)
{
    struct Case
    {
        const char* text;
        std::optional<float> expected;
    };
    // Positive numbers outside 0.25 to 2 are clamped, but 0, negative and non-finite ones are
    // refused. Space around the number is accepted; other characters after it, as in "1.5x",
    // refuse the whole text.
    const Case cases[] = {
        {"1.5", 1.5f}, {"3", 2.0f}, {"0.1", 0.25f}, {"  1.25  ", 1.25f}, {"1.25\t\n", 1.25f},
        {"1.5x", {}},  {"abc", {}}, {"0", {}},      {"-1", {}},          {"inf", {}},
        {"nan", {}},   {"", {}},    {nullptr, {}},  {" ", {}},           {"1e0", 1.0f},
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseUiScaleText(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << (c.text != nullptr ? c.text : "null");
        if (parsed && c.expected)
        {
            EXPECT_FLOAT_EQ(*parsed, *c.expected);
        }
    }
    EXPECT_EQ(designWindowSize(1.5f), juce::Point<int>(1260, 1140));
    EXPECT_FLOAT_EQ(textScaleForUiScale(1.5f), 1.0f);
}

TEST(UiScaleTest, WindowOverridesTakeWholePositiveNumbersInTheStandaloneOnly)
{
    struct Case
    {
        bool standalone;
        const char* width;
        const char* height;
        const char* hide;
        std::optional<int> expectedWidth, expectedHeight;
        bool expectedHide;
    };
    // Width and height are judged apart: "1000px" is dropped while the 700 beside it counts.
    // Hiding takes exactly "1", so even "1 " leaves the controls shown. 99999999999 does not fit
    // an int and is refused, not clamped.
    const Case cases[] = {
        {true, "1200", nullptr, nullptr, 1200, {}, false},
        {true, "1000 ", "700\t", "1", 1000, 700, true},
        {true, "1000px", "700", "yes", {}, 700, false},
        {true, " +900", "-5", "1 ", 900, {}, false},
        {true, "0", "", "true", {}, {}, false},
        {true, "99999999999", "12.5", nullptr, {}, {}, false},
        {false, "1200", "900", "1", {}, {}, false},
    };
    for (const auto& c : cases)
    {
        const auto overrides = windowOverridesFrom(c.standalone, c.width, c.height, c.hide);
        EXPECT_EQ(overrides.width, c.expectedWidth) << (c.width != nullptr ? c.width : "null");
        EXPECT_EQ(overrides.height, c.expectedHeight) << (c.height != nullptr ? c.height : "null");
        EXPECT_EQ(overrides.hideControls, c.expectedHide);
    }
}

TEST(UiScaleTest, DisplayDiagnosticsTextSizesAndWrapperNames)
{
    EXPECT_FLOAT_EQ(effectiveScaleForDisplay(2.0f, 96.0), 1.0f);
    EXPECT_FLOAT_EQ(effectiveScaleForDisplay(2.0f, 220.0), 2.0f);
    EXPECT_FLOAT_EQ(effectiveScaleForDisplay(2.0f, -1.0), 2.0f);
    EXPECT_FLOAT_EQ(effectiveScaleForDisplay(1.5f, 96.0), 1.5f);
    EXPECT_FLOAT_EQ(derivedScaleForDisplay(1.0f), 0.5f);
    EXPECT_FLOAT_EQ(derivedScaleForDisplay(3.0f), 1.0f);
    // 8 * 0.8 would be 6.4, so the smallest size of 10 applies; 20 * 0.8 is 16 and stays.
    EXPECT_FLOAT_EQ(scaledTextSize(8.0f, 0.8f), 10.0f);
    EXPECT_FLOAT_EQ(scaledTextSize(20.0f, 0.8f), 16.0f);

    const char* const names[] = {"undefined", "vst",        "vst3",      "au",       "auv3",
                                 "aax",       "standalone", "undefined", "undefined"};
    for (int type = 0; type < 9; ++type)
        EXPECT_EQ(KovoEditor::wrapperTypeName(type), juce::String(names[type]));
    EXPECT_EQ(KovoEditor::wrapperTypeName(-3), "undefined");
}

TEST(UiScaleTest, ARequestedScaleIsReducedUntilTheWindowFitsItsRoom)
{
    struct Case
    {
        float requested;
        juce::Point<int> room;
        int width, height;
    };
    // The room is a user area less the standalone's frame (8 x 64).
    const Case cases[] = {
        {1.5f, {1912, 1016}, 1123, 1016}, {2.0f, {1912, 1016}, 1123, 1016}, {1.0f, {1912, 1016}, 840, 760},
        {1.5f, {1272, 656}, 725, 656},    {2.0f, {1272, 656}, 725, 656},    {1.0f, {1272, 656}, 725, 656},
        {0.68f, {1272, 656}, 571, 517},   {1.5f, {5000, 5000}, 1260, 1140}, {1.0f, {10, 10}, 210, 190},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.requested) + " into " + c.room.toString());
        // At 1.5 the window needs 1140 pixels of height; a room of 1016 allows 1016 / 760 or
        // 1.337, which gives 1123 x 1016. A request that already fits is not enlarged.
        const float scale = scaleFittingRoom(c.requested, c.room);
        EXPECT_LE(scale, c.requested);
        const auto size = designWindowSize(scale);
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, c.height);
        // 210 x 190 is the window at scale 0.25. The 10 x 10 room gets that size although it does
        // not fit, so it is left out of this check.
        if (c.room.x >= 210 && c.room.y >= 190)
        {
            EXPECT_LE(size.x, c.room.x);
            EXPECT_LE(size.y, c.room.y);
        }
    }
}
