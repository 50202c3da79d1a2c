/*
 * Turns a point's speed above a threshold into particles thrown backwards; previous and
 * accumulator carry the segment's start and the fractional count from one call to the next.
 */
#include "ParticleEmitter.h"

#include <cmath>

void ParticleEmitter::emit(ParticleSystem& system, juce::Point<float> point, juce::Point<float> velocity, float dt)
{
    if (dt <= 0.0f)
        return;
    if (!hasPrevious)
    {
        previous = point;
        hasPrevious = true;
    }
    const float speed = std::hypot(velocity.x, velocity.y);
    if (speed >= speedThreshold)
    {
        // With the defaults, 510 px/s for 0.02 s adds 500 * 0.08 * 0.02 = 0.8: the first call
        // emits nothing, the second reaches 1.6, emits one and keeps 0.6.
        accumulator += (speed - speedThreshold) * rate * dt;
        const int count = static_cast<int>(std::floor(accumulator));
        if (count > 0)
        {
            accumulator -= static_cast<float>(count);
            const juce::Point<float> back(-velocity.x / speed, -velocity.y / speed);
            auto& random = juce::Random::getSystemRandom();
            for (int i = 0; i < count; ++i)
            {
                // Picks one random place in each of count equal slices of the segment, so the
                // particles do not bunch: with count 4, i = 2 lands between 0.5 and 0.75.
                const float t = (random.nextFloat() + static_cast<float>(i)) / static_cast<float>(count);
                const float angle = random.nextFloat() * 2.0f * spread - spread;
                const float particleSpeed = random.nextFloat() * (maxSpeed - minSpeed) + minSpeed;
                const auto start = previous + (point - previous) * t;
                const float c = std::cos(angle);
                const float s = std::sin(angle);
                const juce::Point<float> direction(back.x * c - back.y * s, back.x * s + back.y * c);
                const auto v = direction * particleSpeed + velocity * inherit;
                system.add({start.x, start.y, v.x, v.y, 1.0f});
            }
        }
    }
    // Moves on even when nothing was emitted, so a later spray does not reach back over the slow
    // stretch.
    previous = point;
}

void ParticleEmitter::reset() noexcept
{
    accumulator = 0.0f;
    previous = {};
    hasPrevious = false;
}
