#include "ParticleTrail.h"

void ParticleTrail::update(juce::Point<float> point, float dt)
{
    tracker.update(point, dt);
    emitter.emit(system, point, tracker.getVelocity(), dt);
    system.update(dt);
}

void ParticleTrail::reset() noexcept
{
    tracker.reset();
    emitter.reset();
    system.clear();
}
