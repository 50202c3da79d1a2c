/*
 * Runs tracker, emitter and system in that order, because the emitter needs the velocity just
 * measured for this point.
 */
#include "ParticleTrail.h"

void ParticleTrail::update(juce::Point<float> point, float dt)
{
    active = true;
    tracker.update(point, dt);
    emitter.emit(system, point, tracker.getVelocity(), dt);
    system.update(dt);
}

void ParticleTrail::forget() noexcept
{
    active = false;
    tracker.reset();
    emitter.reset();
    system.clear();
}
