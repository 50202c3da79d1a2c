#pragma once

#include "DirectPixels.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

// One short-lived square particle: its top-left corner, its velocity in pixels per second and its life, which
// starts at 1 and falls to 0.
struct Particle
{
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float life = 1.0f;
};

// A bounded list of particles, oldest first, that drift and fade. The capacity is fixed by the owner; the storage
// grows to the capacity and is kept, so a busy system stops allocating. Message thread only.
class ParticleSystem
{
public:
    static constexpr float kLifeLossPerSecond = 0.8f;
    static constexpr float kParticleSize = 3.0f;

    explicit ParticleSystem(std::size_t capacity);

    // A full system drops its oldest particle first.
    void add(const Particle& particle);
    // Moves and ages every particle by dt seconds and removes the dead ones, keeping the order; dt <= 0 does nothing.
    void update(float dt);
    // Fills a 3 x 3 square per particle at its position minus origin, in colour with the particle's life as alpha.
    void draw(DirectPixels& pixels, juce::Colour colour, juce::Point<float> origin) const;
    void draw(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const;
    void clear() noexcept { particles.clear(); }

    std::size_t size() const noexcept { return particles.size(); }
    bool empty() const noexcept { return particles.empty(); }
    std::size_t getCapacity() const noexcept { return capacity; }
    const std::vector<Particle>& getParticles() const noexcept { return particles; }

private:
    std::size_t capacity;
    std::vector<Particle> particles;
};
