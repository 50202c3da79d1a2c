/*
 * Renders single frames through the LED output and checks the resulting levels, 0 to 15, and which
 * 8 x 8 quadrants go out. Each render takes a time step, a callback that fills the frame with
 * floats, and a sender that accepts or rejects each quadrant. Press ripples age by the time step
 * and are laid over the frame. A quadrant is sent when it differs from what was last accepted, so
 * tests that look for changes render a first frame and clear the record.
 */
#include "GridLedOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kovo
{
namespace
{
// The offsets are the grid coordinates of the quadrant's top left cell; levels run row by row,
// eight to a row.
struct SentQuadrant
{
    std::int32_t x0;
    std::int32_t y0;
    GridQuadrantLevels levels;
};

// Stands in for a backend: records every level map and accepts or rejects it as told.
struct RecordingBackend
{
    std::vector<SentQuadrant> sent;
    int rejectionsLeft = 0;

    // The returned function points back at this object, which must outlive it and stay in place.
    GridLevelMapSender sender()
    {
        return [this](std::int32_t x0, std::int32_t y0, const GridQuadrantLevels& levels)
        {
            // Recorded before the verdict, so rejected attempts appear in sent as well.
            sent.push_back({x0, y0, levels});
            if (rejectionsLeft > 0)
            {
                --rejectionsLeft;
                return false;
            }
            return true;
        };
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> offsets() const
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> result;
        for (const auto& q : sent)
            result.emplace_back(q.x0, q.y0);
        return result;
    }
};

GridLedFrameCallback fillWith(float value)
{
    // assign sets the size as well as the values, so the result fits the grid whatever the buffer
    // held before.
    return [value](std::int32_t cols, std::int32_t rows, std::vector<float>& frame)
    { frame.assign(static_cast<std::size_t>(cols * rows), value); };
}

GridLedFrameCallback lightCell(std::int32_t x, std::int32_t y, float value)
{
    // Keeps the buffer's size, so it relies on being handed cols * rows cells already.
    return [=](std::int32_t cols, std::int32_t, std::vector<float>& frame)
    {
        std::fill(frame.begin(), frame.end(), 0.0f);
        frame[static_cast<std::size_t>(y * cols + x)] = value;
    };
}

TEST(GridLedOutputTest, FirstFrameSendsEveryQuadrantInRowOrder)
{
    using Offsets = std::vector<std::pair<std::int32_t, std::int32_t>>;
    struct Case
    {
        std::int32_t cols, rows;
        Offsets expected;
    };
    const Case cases[] = {
        {8, 8, {{0, 0}}},
        {16, 8, {{0, 0}, {8, 0}}},
        {16, 16, {{0, 0}, {8, 0}, {0, 8}, {8, 8}}},
    };
    for (const auto& c : cases)
    {
        GridLedOutput output;
        output.resize(c.cols, c.rows);
        RecordingBackend backend;
        output.renderFrame(0.016f, fillWith(0.0f), backend.sender());
        EXPECT_EQ(backend.offsets(), c.expected) << c.cols << "x" << c.rows;
    }
}

TEST(GridLedOutputTest, BuffersNeverExceedTheLargestGrid)
{
    struct Case
    {
        std::int32_t cols, rows;
        std::int32_t expectedCols, expectedRows;
        std::size_t expectedQuadrants;
    };
    // Sizes are limited to 0 to 16 on each side. 17 columns become 16 and need two quadrants, a 1
    // x 1 grid still takes a whole one, and no columns means nothing to send.
    const Case cases[] = {
        {65535, 65535, 16, 16, 4},
        {17, 8, 16, 8, 2},
        {-3, 8, 0, 8, 0},
        {1, 1, 1, 1, 1},
    };
    for (const auto& c : cases)
    {
        GridLedOutput output;
        output.resize(c.cols, c.rows);
        EXPECT_EQ(output.getCols(), c.expectedCols) << c.cols << "x" << c.rows;
        EXPECT_EQ(output.getRows(), c.expectedRows) << c.cols << "x" << c.rows;
        EXPECT_EQ(output.getTargetLevels().size(), static_cast<std::size_t>(c.expectedCols * c.expectedRows));
        RecordingBackend backend;
        output.renderFrame(0.016f, fillWith(1.0f), backend.sender());
        EXPECT_EQ(backend.sent.size(), c.expectedQuadrants) << c.cols << "x" << c.rows;
    }
}

TEST(GridLedOutputTest, UnchangedFrameSendsNothingAndOneCellSendsOneQuadrant)
{
    GridLedOutput output;
    output.resize(16, 16);
    RecordingBackend backend;
    output.renderFrame(0.016f, fillWith(0.0f), backend.sender());
    backend.sent.clear();

    output.renderFrame(0.016f, fillWith(0.0f), backend.sender());
    EXPECT_TRUE(backend.sent.empty());

    // Cell (9, 10) lies in the quadrant at (8, 8), as its column 1 and row 2, hence index 2 * 8 +
    // 1 = 17.
    output.renderFrame(0.016f, lightCell(9, 10, 1.0f), backend.sender());
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].x0, 8);
    EXPECT_EQ(backend.sent[0].y0, 8);
    EXPECT_EQ(backend.sent[0].levels[2 * 8 + 1], 15);
}

TEST(GridLedOutputTest, TwelveColumnsSendTheOffGridColumnsDark)
{
    GridLedOutput output;
    output.resize(12, 8);
    RecordingBackend backend;
    output.renderFrame(0.016f, fillWith(1.0f), backend.sender());
    ASSERT_EQ(backend.offsets(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {8, 0}}));
    // The right quadrant spans columns 8 to 15, of which only 8 to 11 exist, so its local columns
    // 4 to 7 must stay dark even though the frame is fully lit.
    const auto& right = backend.sent[1].levels;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(right[static_cast<std::size_t>(r * 8 + c)], c < 4 ? 15 : 0) << r << "," << c;

    // Only on-grid cells count as sent, so the same frame again is unchanged everywhere.
    backend.sent.clear();
    output.renderFrame(0.016f, fillWith(1.0f), backend.sender());
    EXPECT_TRUE(backend.sent.empty());
}

TEST(GridLedOutputTest, RejectedMapIsSentAgainUntilAccepted)
{
    GridLedOutput output;
    output.resize(8, 8);
    RecordingBackend backend;
    backend.rejectionsLeft = 3;
    for (int frame = 0; frame < 6; ++frame)
        output.renderFrame(0.016f, fillWith(0.5f), backend.sender());
    // Three rejected sends, the accepted fourth, then nothing more while the frame stays the same.
    ASSERT_EQ(backend.sent.size(), 4u);
    // Each attempt carries the same level: 0.5 * 15 = 7.5, rounded to 8.
    for (const auto& q : backend.sent)
        EXPECT_EQ(q.levels[0], 8);
}

TEST(GridLedOutputTest, FrameValuesBecomeLevels)
{
    struct Case
    {
        float value;
        std::int32_t level;
    };
    // Values are scaled by 15 and rounded, so 0.2 gives 3. Anything outside 0 to 1 is limited to
    // the nearest end, infinity included, while NaN becomes dark.
    const Case cases[] = {
        {0.0f, 0},
        {0.5f, 8},
        {0.2f, 3},
        {1.0f, 15},
        {3.0f, 15},
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 15},
    };
    for (const auto& c : cases)
    {
        GridLedOutput output;
        output.resize(8, 8);
        RecordingBackend backend;
        output.renderFrame(0.016f, fillWith(c.value), backend.sender());
        EXPECT_EQ(output.getTargetLevels()[0], c.level) << c.value;
    }
}

TEST(GridLedOutputTest, RippleGlowSpreadsAndFades)
{
    struct Probe
    {
        std::int32_t x, y;
        float glow;
        std::int32_t level;
    };
    struct Case
    {
        float ageSeconds;
        std::vector<Probe> probes;
    };
    // A press at (4, 4) of an 8 x 8 grid with a dark processor frame.
    const Case cases[] = {
        {0.0f, {{4, 4, 5.0f, 5}, {5, 4, 0.469f, 0}, {4, 3, 0.469f, 0}}},
        {0.2f, {{5, 4, 3.828f, 4}, {3, 4, 3.828f, 4}, {5, 5, 2.551f, 3}, {4, 4, 0.359f, 0}}},
    };
    for (const auto& c : cases)
    {
        GridLedOutput output;
        output.resize(8, 8);
        output.addPressRipple(4.0f, 4.0f);
        RecordingBackend backend;
        // One render with the whole age as its time step brings the new ripple straight to that
        // age.
        output.renderFrame(c.ageSeconds, fillWith(0.0f), backend.sender());
        for (const auto& p : c.probes)
        {
            const auto i = static_cast<std::size_t>(p.y * 8 + p.x);
            EXPECT_NEAR(output.getGlow()[i], p.glow, 0.005f) << c.ageSeconds << " at " << p.x << "," << p.y;
            EXPECT_EQ(output.getTargetLevels()[i], p.level) << c.ageSeconds << " at " << p.x << "," << p.y;
        }
    }
}

TEST(GridLedOutputTest, RippleIsDimByItsEndAndThenGone)
{
    GridLedOutput output;
    output.resize(8, 8);
    output.addPressRipple(2.0f, 3.0f);
    RecordingBackend backend;
    // At 1.2 s the ripple is still held, but its glow rounds to 0 in every cell.
    output.renderFrame(1.2f, fillWith(0.0f), backend.sender());
    ASSERT_EQ(output.getRipples().size(), 1u);
    for (auto level : output.getTargetLevels())
        EXPECT_EQ(level, 0);

    // The age is now 1.2 + 0.41 = 1.61 s, past the ripple's life, so it is removed from the list.
    output.renderFrame(0.41f, fillWith(0.0f), backend.sender());
    EXPECT_TRUE(output.getRipples().empty());
}

TEST(GridLedOutputTest, RippleBrightensButNeverDarkensTheFrame)
{
    GridLedOutput output;
    output.resize(8, 8);
    output.addPressRipple(0.0f, 0.0f);
    RecordingBackend backend;
    // The ripple alone would give its centre level 5; the frame's 15 has to win.
    output.renderFrame(0.0f, lightCell(0, 0, 1.0f), backend.sender());
    EXPECT_EQ(output.getTargetLevels()[0], 15);

    GridLedOutput dim;
    dim.resize(8, 8);
    dim.addPressRipple(0.0f, 0.0f);
    dim.renderFrame(0.0f, fillWith(0.1f), backend.sender());
    // The brighter of the two counts, not their sum: 0.1 * 15 = 1.5 rounds to 2, and the centre
    // shows the ripple's 5. The far corner, out of the ripple's reach, keeps the 2.
    EXPECT_EQ(dim.getTargetLevels()[0], 5);
    EXPECT_EQ(dim.getTargetLevels()[63], 2);
}

TEST(GridLedOutputTest, WronglySizedFrameIsDarkButRipplesStillShow)
{
    GridLedOutput output;
    output.resize(8, 8);
    output.addPressRipple(1.0f, 1.0f);
    RecordingBackend backend;
    // Leaves three lit cells where 64 are expected. Cell 0 must still end up dark, which shows
    // that a frame of the wrong size is ignored as a whole, not used in part.
    const GridLedFrameCallback shrinks = [](std::int32_t, std::int32_t, std::vector<float>& frame)
    { frame.assign(3, 1.0f); };
    output.renderFrame(0.0f, shrinks, backend.sender());
    const auto& levels = output.getTargetLevels();
    EXPECT_EQ(levels[1 * 8 + 1], 5);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[63], 0);
}

TEST(GridLedOutputTest, NothingIsSentWithoutAGrid)
{
    GridLedOutput output;
    RecordingBackend backend;
    // No resize has happened yet, so there are no cells and no quadrants.
    output.renderFrame(0.016f, fillWith(1.0f), backend.sender());
    output.resize(16, 8);
    // Resetting after a resize returns the output to having no grid, so even a fully lit frame
    // sends nothing.
    output.resetFrameBuffers();
    output.renderFrame(0.016f, fillWith(1.0f), backend.sender());
    EXPECT_TRUE(backend.sent.empty());
}
} // namespace
} // namespace kovo
