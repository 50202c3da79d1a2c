/*
 * Keeps a running average of a point's velocity, restarting from zero on the first or a near-zero
 * time step.
 */
#include "VelocityTracker.h"

void VelocityTracker::update(juce::Point<float> point, float dt) noexcept
{
    if (!valid || dt <= 0.000001f)
    {
        last = point;
        velocity = {};
        valid = true;
        return;
    }
    // From rest, 10 px in 0.1 s measures 100 px/s and gives 28; an equal second step gives 20.16 +
    // 28 = 48.16.
    velocity = velocity * 0.72f + (point - last) * (0.28f / dt);
    last = point;
}

void VelocityTracker::reset() noexcept
{
    last = {};
    velocity = {};
    valid = false;
}
