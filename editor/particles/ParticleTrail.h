#pragma once

#include "ParticleEmitter.h"
#include "ParticleSystem.h"
#include "VelocityTracker.h"

// A trail behind a moving marker: the marker's velocity decides how many particles the emitter leaves behind it.
// Message thread only.
class ParticleTrail
{
public:
    static constexpr std::size_t kCapacity = 1024;

    // Tracks the point, emits for its velocity, then ages every particle (new ones included) by dt.
    void update(juce::Point<float> point, float dt);
    // Forgets the motion and drops every particle at once.
    void reset() noexcept
    {
        if (active)
            forget();
    }
    void draw(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const
    {
        system.draw(g, colour, origin);
    }
    void draw(DirectPixels& pixels, juce::Colour colour, juce::Point<float> origin) const
    {
        system.draw(pixels, colour, origin);
    }

    const ParticleSystem& getSystem() const noexcept { return system; }
    const VelocityTracker& getTracker() const noexcept { return tracker; }
    const ParticleEmitter& getEmitter() const noexcept { return emitter; }

private:
    void forget() noexcept;

    VelocityTracker tracker;
    ParticleSystem system{kCapacity};
    ParticleEmitter emitter;
    // Updated since the last reset: a loop view resets its 128 note trails on every step, nearly all of them idle.
    bool active = false;
};
