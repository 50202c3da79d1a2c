/*
 * Checks how a moving source leaves particles behind, first through ParticleTrail as a whole, then
 * through its emitter and particle system alone. The emitter turns speed above 10 px/s into a
 * fractional debt of particles and adds the whole ones to the system, which moves, ages, drops and
 * draws them. Calls must follow the motion in order, since the tracked velocity and the emitter's
 * accumulator carry over from one to the next.
 */
#include "particles/ParticleTrail.h"

#include <gtest/gtest.h>

namespace
{
constexpr float kStep = 1.0f / 120.0f;
}

TEST(ParticleTrailTest, SourceAtOneHundredTenPixelsPerSecondEmitsFirstOnTheNineteenthCall)
{
    ParticleTrail trail;
    int firstEmission = -1;
    std::size_t emitted = 0;
    // Fewer calls than a particle's life (1.25 s = 150 calls), so none has died yet.
    const int calls = 19 + 15 * 8;
    // At a settled 110 px/s the emitter owes (110 - 10) * 0.08 = 8 particles a second, or 1/15 per
    // call. Births at calls 19, 34 and so on up to 139 make nine.
    for (int call = 1; call <= calls; ++call)
    {
        const auto before = trail.getSystem().size();
        trail.update({110.0f * kStep * static_cast<float>(call), 0.0f}, kStep);
        if (trail.getSystem().size() > before)
        {
            emitted += trail.getSystem().size() - before;
            if (firstEmission < 0)
                firstEmission = call;
        }
    }
    EXPECT_EQ(firstEmission, 19);
    // About one particle every 15 calls once the speed has settled.
    EXPECT_NEAR(static_cast<double>(emitted), 9.0, 1.0);
    EXPECT_NEAR(trail.getTracker().getVelocity().x, 110.0f, 0.5f);
}

TEST(ParticleTrailTest, SourceAtTheThresholdEmitsNothingAndKeepsItsAccumulator)
{
    ParticleEmitter emitter;
    ParticleSystem system(16);
    emitter.accumulator = 0.4f;
    // The position advances at 120 px/s, but the velocity passed in is exactly 10, and that
    // argument decides.
    for (int i = 0; i < 100; ++i)
        emitter.emit(system, {static_cast<float>(i), 0.0f}, {10.0f, 0.0f}, kStep);
    EXPECT_TRUE(system.empty());
    EXPECT_FLOAT_EQ(emitter.accumulator, 0.4f);
}

TEST(ParticleTrailTest, ParticlesBornInACallAlreadyAgeAndTheySpreadAlongTheSegment)
{
    ParticleEmitter emitter;
    ParticleSystem system(64);
    // This call leaves a previous position at x = 0, so the next has a segment from 0 to 100 to
    // spread over.
    emitter.emit(system, {0.0f, 0.0f}, {0.0f, 0.0f}, kStep);
    emitter.accumulator = 0.0f;
    // 990 px/s above the threshold for 0.1 s owes 7.92 particles.
    emitter.emit(system, {100.0f, 0.0f}, {1000.0f, 0.0f}, 0.1f);
    ASSERT_EQ(system.size(), 7u);
    for (const auto& p : system.getParticles())
    {
        EXPECT_GE(p.x, 0.0f);
        EXPECT_LE(p.x, 100.0f);
        EXPECT_FLOAT_EQ(p.life, 1.0f);
        // Thrown backwards (against the motion), plus a share of the source's velocity.
        EXPECT_LT(p.vx, 1000.0f * 0.06f);
    }
    EXPECT_NEAR(emitter.accumulator, 0.92f, 1e-4f);
}

TEST(ParticleTrailTest, SystemCapacityLifeAndDrawing)
{
    ParticleSystem system(1024);
    for (int i = 0; i < 1025; ++i)
        system.add({static_cast<float>(i), 0.0f, 0.0f, 0.0f, 1.0f});
    // The x values number the insertions, so a front of 1 shows that the oldest particle made
    // room.
    EXPECT_EQ(system.size(), 1024u);
    EXPECT_FLOAT_EQ(system.getParticles().front().x, 1.0f);

    // dt 0 neither moves nor ages; a particle lives 1.25 s.
    ParticleSystem ageing(4);
    ageing.add({0.0f, 0.0f, 100.0f, -50.0f, 1.0f});
    ageing.update(0.0f);
    EXPECT_FLOAT_EQ(ageing.getParticles()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(ageing.getParticles()[0].life, 1.0f);
    // Half a second out of 1.25 takes 0.4 off the life. The later steps bring the age to 1.24 s,
    // still alive, then to 1.26 s.
    ageing.update(0.5f);
    EXPECT_FLOAT_EQ(ageing.getParticles()[0].x, 50.0f);
    EXPECT_FLOAT_EQ(ageing.getParticles()[0].y, -25.0f);
    EXPECT_NEAR(ageing.getParticles()[0].life, 0.6f, 1e-6f);
    ageing.update(0.74f);
    EXPECT_EQ(ageing.size(), 1u);
    ageing.update(0.02f);
    EXPECT_TRUE(ageing.empty());

    // A particle of life 0.5 is drawn at alpha 0.5 whatever the colour's own alpha, offset by the origin.
    ParticleSystem drawn(1);
    // (12, 7) less the origin gives (10, 5), and half of 255 rounds to 128.
    drawn.add({12.0f, 7.0f, 0.0f, 0.0f, 0.5f});
    juce::Image image(juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g(image);
        drawn.draw(g, juce::Colours::white.withAlpha(0.1f), {2.0f, 2.0f});
    }
    EXPECT_EQ(image.getPixelAt(11, 6).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(10, 5).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(13, 8).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(9, 5).getAlpha(), 0);
}

TEST(ParticleTrailTest, ResetDropsEveryParticleAndTheMotion)
{
    ParticleTrail trail;
    for (int call = 1; call <= 60; ++call)
        trail.update({300.0f * kStep * static_cast<float>(call), 0.0f}, kStep);
    // With no particles to drop, the checks after the reset would prove nothing.
    ASSERT_FALSE(trail.getSystem().empty());
    trail.reset();
    EXPECT_TRUE(trail.getSystem().empty());
    EXPECT_FALSE(trail.getTracker().isValid());
    EXPECT_FALSE(trail.getEmitter().hasPrevious);
    EXPECT_FLOAT_EQ(trail.getEmitter().accumulator, 0.0f);
}
