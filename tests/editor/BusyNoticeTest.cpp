/*
 * Drives a notice through its two phases, a timed hold that completes or is released and a
 * completion message with an optional particle burst, and then checks how it is drawn. Time comes
 * from the caller, as clock readings for advance and as elapsed seconds for update, so the tests
 * need no waiting. The drawing checks first count the points of the ring path, then paint into an
 * image and look at pixels in places worked out from the bounds.
 */
#include "notice/BusyNotice.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kovo::test;

namespace
{
struct PathShape
{
    int points = 0;
    bool closed = false;
};

// Counts the points that start a sub-path or end a straight line; curve segments are not counted.
// One closing element anywhere marks the whole path as closed.
PathShape shapeOf(const juce::Path& path)
{
    PathShape shape;
    juce::Path::Iterator it(path);
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            ++shape.points;
        if (it.elementType == juce::Path::Iterator::closePath)
            shape.closed = true;
    }
    return shape;
}
} // namespace

TEST(BusyNoticeTest, AHoldCompletesAtItsDurationAndAnEarlyReleaseCancels)
{
    struct Case
    {
        double heldFor;
        bool releasedThen;
        int answer;
        float progress;
    };
    // The hold starts at 100.0 and lasts 1 s. A hold of 0.99995 s already counts as complete, so a
    // tiny shortfall is forgiven, while 0.99 s is still running. Releasing resets the progress to
    // 0, and a clock reading before the start gives 0 progress instead of a negative one.
    const Case cases[] = {
        {1.0, false, BusyNotice::kCompleted, 1.0f}, {0.99995, false, BusyNotice::kCompleted, 1.0f},
        {0.99, false, BusyNotice::kRunning, 0.99f}, {0.99, true, BusyNotice::kReleased, 0.0f},
        {0.1, true, BusyNotice::kReleased, 0.0f},   {-0.5, false, BusyNotice::kRunning, 0.0f},
    };
    for (const auto& c : cases)
    {
        BusyNotice notice;
        notice.start("saving", "presets", 1.0, "z", 100.0);
        EXPECT_TRUE(notice.isActive());
        EXPECT_EQ(notice.advance(!c.releasedThen, 100.0 + c.heldFor), c.answer) << c.heldFor;
        EXPECT_NEAR(notice.getProgress(), c.progress, 1e-5f) << c.heldFor;
        EXPECT_EQ(notice.isActive(), c.answer == BusyNotice::kRunning) << c.heldFor;
    }
    BusyNotice idle;
    // Without a started hold the answer is kRunning whether or not the key is down, so that value
    // alone does not tell that a hold is in progress; isActive does.
    EXPECT_EQ(idle.advance(true, 5.0), BusyNotice::kRunning);
    EXPECT_EQ(idle.advance(false, 5.0), BusyNotice::kRunning);
    // Durations below 0.01 s (and NaN) become 0.01 s.
    for (const double seconds : {0.0, -1.0, std::nan("")})
    {
        BusyNotice quick;
        quick.start("a", "b", seconds, "k", 0.0);
        EXPECT_DOUBLE_EQ(quick.getHoldSeconds(), 0.01);
    }
}

TEST(BusyNoticeTest, ACompletionBurstsFromTheCentreAndFadesAway)
{
    for (const int failed : {0, 1})
    {
        BusyNotice notice;
        // The centre of these bounds is (100 + 30, 50 + 20) = (130, 70), where each particle must
        // begin.
        notice.setBounds(100.0f, 50.0f, 60.0f, 40.0f);
        notice.showCompletion("deleting", "loop", failed, 0.45, true);
        const auto& particles = notice.getParticles().getParticles();
        ASSERT_EQ(particles.size(), failed != 0 ? 56u : 64u);
        for (const auto& p : particles)
        {
            EXPECT_FLOAT_EQ(p.x, 130.0f);
            EXPECT_FLOAT_EQ(p.y, 70.0f);
            const float speed = std::hypot(p.vx, p.vy);
            // The small margins absorb float rounding when the speed is recomputed from its two
            // components.
            EXPECT_GE(speed, 28.0f - 1e-3f);
            EXPECT_LE(speed, 110.0f + 1e-3f);
        }
        EXPECT_TRUE(notice.isCompletionShowing());
        // dt 0 changes nothing and tells there is something to draw.
        EXPECT_TRUE(notice.update(0.0f));
        EXPECT_EQ(notice.getParticles().size(), particles.size());
        // The message ends exactly at its 0.45 s, yet update still returns true because the burst
        // outlasts it. After another 0.9 s nothing is left to draw.
        EXPECT_TRUE(notice.update(0.45f));
        EXPECT_FALSE(notice.isCompletionShowing());
        EXPECT_FALSE(notice.update(0.9f));
    }
    BusyNotice shortOne;
    // A duration of 0 is raised to 0.05 s, and passing false as the last argument leaves out the
    // burst.
    shortOne.showCompletion("a", "b", 0, 0.0, false);
    EXPECT_FLOAT_EQ(shortOne.getCompletionSeconds(), 0.05f);
    EXPECT_TRUE(shortOne.getParticles().empty());
}

TEST(BusyNoticeTest, TheWobblyRingHasItsPointsAndStaysNearItsRadius)
{
    BusyNotice notice;
    const juce::Point<float> centre(50.0f, 50.0f);
    const auto full = notice.makeWobblyArc(0.0f, juce::MathConstants<float>::twoPi, centre, 40.0f);
    // A full turn has 280 steps and therefore 281 points; a quarter has 70 steps and 71 points and
    // stays open.
    EXPECT_EQ(shapeOf(full).points, 281);
    EXPECT_TRUE(shapeOf(full).closed);
    const auto quarter = notice.makeWobblyArc(0.0f, juce::MathConstants<float>::halfPi, centre, 40.0f);
    EXPECT_EQ(shapeOf(quarter).points, 71);
    EXPECT_FALSE(shapeOf(quarter).closed);
    // An arc without any sweep and a ring without a radius both give an empty path.
    EXPECT_TRUE(notice.makeWobblyArc(1.0f, 1.0f, centre, 40.0f).isEmpty());
    EXPECT_TRUE(notice.makeWobblyArc(0.0f, 1.0f, centre, 0.0f).isEmpty());
    const auto bounds = full.getBounds();
    // The diameter is 80 and the wobble may shift the size by 2.1 percent, about 1.7 pixels.
    EXPECT_NEAR(bounds.getWidth(), 80.0f, 80.0f * 0.021f);
    EXPECT_NEAR(bounds.getHeight(), 80.0f, 80.0f * 0.021f);
}

TEST(BusyNoticeTest, PaintsTheRingProgressAndTextsInTheirStrips)
{
    const auto colours = themeColoursFor(kLightTheme);
    BusyNotice notice;
    notice.setBounds(0.0f, 0.0f, 300.0f, 100.0f);
    juce::Image blank(juce::Image::ARGB, 300, 100, true);
    {
        juce::Graphics g(blank);
        notice.paint(g, colours.primary, colours.secondary, colours.accent, nullptr);
    }
    // This pixel lies 25 above the centre, where the top of the ring would pass. It must stay
    // transparent, as an idle notice paints no ring.
    EXPECT_EQ(blank.getPixelAt(150, 50 - 25).getAlpha(), 0);

    notice.start("saving", "presets", 1.0, "z", 0.0);
    notice.advance(true, 0.5);
    juce::Image image(juce::Image::ARGB, 300, 100, true);
    {
        juce::Graphics g(image);
        g.fillAll(colours.background);
        notice.paint(g, colours.primary, colours.secondary, colours.accent, nullptr);
    }
    keepImage(image, "notice-half-hold");
    // Ring radius 24.6 around (150, 50): the progress arc covers the right half (from twelve o'clock clockwise).
    const auto rightOfRing = strongestPixel(image, {170, 46, 8, 8}, colours.background);
    const auto leftOfRing = strongestPixel(image, {122, 46, 8, 8}, colours.background);
    // Compared with the primary colour at 95 percent over the background; the tolerance of 30
    // leaves room for smoothed edges.
    EXPECT_TRUE(closeColours(rightOfRing, colours.background.overlaidWith(colours.primary.withAlpha(0.95f)), 30))
        << rightOfRing.toString();
    EXPECT_GT(leftOfRing.getBrightness(), 0.6f) << leftOfRing.toString();
    // The texts sit in 24-px strips above (y 0..24 around -2) and below (78..102) the 52-px ring box.
    const auto verb = strongestPixel(image, {100, 0, 100, 22}, colours.background);
    const auto target = strongestPixel(image, {100, 78, 100, 22}, colours.background);
    // On the light background a brightness below one half can only come from drawn text, so each
    // strip must hold some.
    EXPECT_LT(verb.getBrightness(), 0.5f);
    EXPECT_LT(target.getBrightness(), 0.5f);
}
