#pragma once

#include "ParticleSystem.h"

// Sprays particles backwards from a point that moves faster than a threshold: the faster it moves, the more
// particles, spread along the segment it travelled since the last call. Fractions of a particle carry over from
// call to call. Message thread only (it draws from the framework's shared random generator).
class ParticleEmitter
{
public:
    float speedThreshold = 10.0f;
    // Particles per second for each px/s above the threshold.
    float rate = 0.08f;
    // Radians either side of straight back.
    float spread = 0.55f;
    float minSpeed = 20.0f;
    float maxSpeed = 70.0f;
    // Share of the source's velocity each particle inherits.
    float inherit = 0.06f;
    float accumulator = 0.0f;
    juce::Point<float> previous;
    bool hasPrevious = false;

    void emit(ParticleSystem& system, juce::Point<float> point, juce::Point<float> velocity, float dt);
    void reset() noexcept;
};
