#pragma once

#include <juce_graphics/juce_graphics.h>

// Estimates how fast a point moves, in pixels per second, smoothing each new measurement into the last estimate.
// The first update only records the point. Message thread only.
class VelocityTracker
{
public:
    void update(juce::Point<float> point, float dt) noexcept;
    void reset() noexcept;

    juce::Point<float> getVelocity() const noexcept { return velocity; }
    bool isValid() const noexcept { return valid; }

private:
    juce::Point<float> last;
    juce::Point<float> velocity;
    bool valid = false;
};
