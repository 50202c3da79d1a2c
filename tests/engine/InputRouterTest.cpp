/*
 * Checks how a router fills the input rows of active voices: live input scaled by the voice's
 * gains, plus what other voices rendered in the block before. Rows owns the sample memory and the
 * pointer rows handed to the router; a test sets gains, renders, routes and stores, then reads the
 * input rows. Order matters: storing records the block's length and last samples, and the next
 * route reads the output rows up to that length. The rows must therefore still hold the stored
 * block when routing starts.
 */
#include "InputRouter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kovo
{
namespace
{
constexpr std::uint32_t kVoices = 3;
constexpr std::uint32_t kMaxBlock = 128;
// Differs from the 0.0 that a silent route writes, so a row the router skipped can be told from
// one it filled with silence.
constexpr double kUntouched = -7.0;

// The engine's per-voice rows: outputs hold what each voice rendered, inputs what the router wrote.
struct Rows
{
    std::vector<std::vector<double>> outLeft, outRight, inLeft, inRight;
    // These point into the vectors above. The vectors must not be resized once the constructor has
    // run, and a copied Rows would still point at the original's samples.
    std::vector<double*> outLeftRows, outRightRows, inLeftRows, inRightRows;
    std::vector<double> liveLeft, liveRight;

    // The copies of outLeft rely on the declaration order, in which outLeft is initialised first.
    Rows()
        : outLeft(kVoices, std::vector<double>(kMaxBlock, 0.0)), outRight(outLeft), inLeft(outLeft), inRight(outLeft),
          liveLeft(kMaxBlock, 0.0), liveRight(kMaxBlock, 0.0)
    {
        for (std::uint32_t v = 0; v < kVoices; ++v)
        {
            outLeftRows.push_back(outLeft[v].data());
            outRightRows.push_back(outRight[v].data());
            inLeftRows.push_back(inLeft[v].data());
            inRightRows.push_back(inRight[v].data());
        }
        markInputsUntouched();
    }

    // Marks the full kMaxBlock frames rather than one block, so that a write past n shows up as
    // well.
    void markInputsUntouched()
    {
        for (std::uint32_t v = 0; v < kVoices; ++v)
        {
            std::fill(inLeft[v].begin(), inLeft[v].end(), kUntouched);
            std::fill(inRight[v].begin(), inRight[v].end(), kUntouched);
        }
    }

    // A voice's rendered block: left j = base + j, right = -(base + j).
    void render(std::uint32_t voice, double base, std::uint32_t n)
    {
        for (std::uint32_t j = 0; j < n; ++j)
        {
            outLeft[voice][j] = base + j;
            outRight[voice][j] = -(base + j);
        }
    }

    // Lets a test name the active voices as a braced list. The pointer rows cover all kVoices
    // voices, whatever the list holds.
    Status route(InputRouter& router, std::uint32_t n, const std::vector<std::uint32_t>& active)
    {
        return router.route(0, n, liveLeft.data(), liveRight.data(), outLeftRows.data(), outRightRows.data(),
                            inLeftRows.data(), inRightRows.data(), active.data(),
                            static_cast<std::uint32_t>(active.size()));
    }

    // Belongs after route in a block's order: once it has run, the current rows count as the
    // previous block.
    void store(InputRouter& router, std::uint32_t n)
    {
        router.storeOutputs(outLeftRows.data(), outRightRows.data(), n);
    }
};

TEST(InputRouterTest, LiveGainsScaleEachSideOfTheInput)
{
    InputRouter router(kVoices);
    Rows rows;
    for (std::uint32_t j = 0; j < kMaxBlock; ++j)
    {
        // The left side rises and the right side falls, so swapped channels would fail. The values
        // are exact in binary, which allows comparing with EXPECT_EQ.
        rows.liveLeft[j] = 0.25 + j;
        rows.liveRight[j] = 0.5 - j;
    }
    ASSERT_EQ(router.setLiveInputGains(0, 1.0, 0.0), Status::ok);
    ASSERT_EQ(router.setLiveInputGains(1, 0.5, 2.0), Status::ok); // right side clamps to 1
    ASSERT_EQ(rows.route(router, 16, {0, 1}), Status::ok);
    for (std::uint32_t j = 0; j < 16; ++j)
    {
        EXPECT_EQ(rows.inLeft[0][j], rows.liveLeft[j]);
        // A gain of 0 still overwrites the row: the marker is replaced by 0.0.
        EXPECT_EQ(rows.inRight[0][j], 0.0);
        EXPECT_EQ(rows.inLeft[1][j], 0.5 * rows.liveLeft[j]);
        EXPECT_EQ(rows.inRight[1][j], rows.liveRight[j]);
    }
    EXPECT_EQ(rows.inLeft[2][0], kUntouched) << "an inactive voice's input row is not written";
    EXPECT_EQ(rows.inLeft[0][16], kUntouched) << "nothing past n is written";
}

TEST(InputRouterTest, ALoopHearsAnotherOneBlockLateSampleForSample)
{
    InputRouter router(kVoices);
    Rows rows;
    // The destination comes first and the source second: voice 0 hears voice 1, at full level on
    // the left and half on the right.
    ASSERT_EQ(router.setFeedGains(0, 1, 1.0, 0.5), Status::ok);

    // The very first block has no previous output to hear.
    rows.render(1, 100.0, 64);
    // Voice 1's rows already hold 100, 101 and so on, but nothing has been stored, so the feed
    // must give silence instead of the current block.
    ASSERT_EQ(rows.route(router, 64, {0, 1}), Status::ok);
    for (std::uint32_t j = 0; j < 64; ++j)
        ASSERT_EQ(rows.inLeft[0][j], 0.0) << j;
    rows.store(router, 64);

    // Block k hears block k - 1 of the source; the rows still hold it while routing runs.
    ASSERT_EQ(rows.route(router, 64, {0, 1}), Status::ok);
    for (std::uint32_t j = 0; j < 64; ++j)
    {
        ASSERT_EQ(rows.inLeft[0][j], 100.0 + j) << j;
        ASSERT_EQ(rows.inRight[0][j], -0.5 * (100.0 + j)) << j;
    }
    EXPECT_EQ(rows.inLeft[1][0], 0.0) << "no feed is set into voice 1";
}

TEST(InputRouterTest, ABlockLongerThanThePreviousRepeatsItsLastSample)
{
    struct Case
    {
        std::uint32_t previous, current;
    };
    // With 64 then 128, frames 0 to 63 give 10 to 73 and frames 64 to 127 stay at 73. With 64 then
    // 32 just the first half is heard, and with 1 then 8 the single sample 10 fills the block.
    for (const auto& c : {Case{64, 128}, Case{64, 32}, Case{1, 8}, Case{128, 128}})
    {
        SCOPED_TRACE(testing::Message() << c.previous << " then " << c.current);
        InputRouter router(kVoices);
        Rows rows;
        ASSERT_EQ(router.setFeedGains(2, 0, 1.0, 1.0), Status::ok);
        rows.render(0, 10.0, c.previous);
        rows.store(router, c.previous);
        ASSERT_EQ(rows.route(router, c.current, {0, 2}), Status::ok);
        for (std::uint32_t j = 0; j < c.current; ++j)
        {
            // The index stops at the last stored frame, previous - 1.
            const double expected = 10.0 + std::min(j, c.previous - 1);
            ASSERT_EQ(rows.inLeft[2][j], expected) << j;
            ASSERT_EQ(rows.inRight[2][j], -expected) << j;
        }
    }
}

TEST(InputRouterTest, OnlyActiveLoopsFeedAndAreFedAndFeedsAddToTheLiveInput)
{
    InputRouter router(kVoices);
    Rows rows;
    std::fill(rows.liveLeft.begin(), rows.liveLeft.end(), 1.0);
    ASSERT_EQ(router.setLiveInputGains(0, 0.5, 0.0), Status::ok);
    ASSERT_EQ(router.setFeedGains(0, 1, 1.0, 1.0), Status::ok);
    ASSERT_EQ(router.setFeedGains(0, 2, 1.0, 1.0), Status::ok);
    // The bases lie far apart, so a leak from voice 2 is obvious: frame 3 should be 0.5 + 1003 =
    // 1003.5, and would be 6006.5 with voice 2 added.
    rows.render(1, 1000.0, 8);
    rows.render(2, 5000.0, 8);
    rows.store(router, 8);

    // Voice 2 is not active in this block: it neither feeds voice 0 nor has its row written.
    ASSERT_EQ(rows.route(router, 8, {0, 1}), Status::ok);
    for (std::uint32_t j = 0; j < 8; ++j)
        EXPECT_EQ(rows.inLeft[0][j], 0.5 + 1000.0 + j) << j;
    EXPECT_EQ(rows.inLeft[2][0], kUntouched);
}

TEST(InputRouterTest, RefusesSelfFeedBadIndicesAndNaN)
{
    // With 16 voices the valid indices end at 15, which makes 16 the first one refused.
    InputRouter router(16);
    EXPECT_EQ(router.setFeedGains(2, 2, 1.0, 1.0), Status::invalid_argument);
    EXPECT_EQ(router.setFeedGains(16, 0, 1.0, 1.0), Status::invalid_voice_id);
    EXPECT_EQ(router.setFeedGains(0, 0xFFFFFFFFu, 1.0, 1.0), Status::invalid_voice_id);
    EXPECT_EQ(router.setLiveInputGains(16, 1.0, 1.0), Status::invalid_voice_id);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(router.setLiveInputGains(3, nan, 0.5), Status::invalid_argument);
    EXPECT_EQ(router.setFeedGains(1, 0, 0.5, nan), Status::invalid_argument);

    // Out-of-range gains are clamped and accepted, unlike NaN, which is refused: -1.0 is stored as
    // 0.0.
    ASSERT_EQ(router.setLiveInputGains(3, -1.0, 0.25), Status::ok);
    const auto gains = router.getLiveInputGains(3);
    EXPECT_EQ(gains.status, Status::ok);
    EXPECT_EQ(gains.left, 0.0);
    EXPECT_EQ(gains.right, 0.25);
    // A getter given a bad index reports it in the status and leaves the gain at zero.
    const auto bad = router.getLiveInputGains(16);
    EXPECT_EQ(bad.status, Status::invalid_voice_id);
    EXPECT_EQ(bad.left, 0.0);

    ASSERT_EQ(router.setFeedGains(1, 0, 2.0, 0.75), Status::ok);
    const auto feed = router.getFeedGains(1, 0);
    EXPECT_EQ(feed.status, Status::ok);
    EXPECT_EQ(feed.left, 1.0);
    EXPECT_EQ(feed.right, 0.75);
    // Feeds have a direction: setting voice 0 into voice 1 leaves voice 1 into voice 0 at zero.
    EXPECT_EQ(router.getFeedGains(0, 1).left, 0.0);
    EXPECT_EQ(router.getFeedGains(1, 16).status, Status::invalid_voice_id);
}

TEST(InputRouterTest, RouteChecksItsArraysBeforeWriting)
{
    InputRouter router(kVoices);
    Rows rows;
    EXPECT_EQ(rows.route(router, 0, {0}), Status::ok);
    // Voice 0 is valid and comes before the bad index 3, so the whole list has to be checked
    // before the first row is written.
    EXPECT_EQ(rows.route(router, 8, {0, 3}), Status::invalid_voice_id);
    // Voice 2 is not in the active list below, yet its null row is refused: the check covers the
    // rows of inactive voices too.
    rows.inRightRows[2] = nullptr;
    EXPECT_EQ(rows.route(router, 8, {0}), Status::null_pointer);
    // The marker was never reset, so this one check covers the three calls above.
    EXPECT_EQ(rows.inLeft[0][0], kUntouched);
}

TEST(InputRouterTest, StoringAnEmptyBlockForgetsThePreviousBlock)
{
    InputRouter router(kVoices);
    Rows rows;
    rows.render(1, 3.0, 16);
    rows.store(router, 16);
    EXPECT_EQ(router.getLastBlockLength(), 16u);
    rows.store(router, 0);
    EXPECT_EQ(router.getLastBlockLength(), 0u);
    // With no previous block the router falls back to each voice's last kept sample.
    ASSERT_EQ(router.setFeedGains(0, 1, 1.0, 1.0), Status::ok);
    // Overwrites the rows with 0 to 15. If routing still read them, frame 0 would be 0; the kept
    // sample is 3 + 15 = 18 and fills the whole block.
    rows.render(1, 0.0, 16);
    ASSERT_EQ(rows.route(router, 4, {0, 1}), Status::ok);
    EXPECT_EQ(rows.inLeft[0][0], 18.0);
    EXPECT_EQ(rows.inLeft[0][3], 18.0);
}
} // namespace
} // namespace kovo
