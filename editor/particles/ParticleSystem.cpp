/*
 * Keeps particles in order of arrival: add evicts from the front when full, update moves and ages
 * them, and draw fades each by its remaining life.
 */
#include "ParticleSystem.h"

#include <algorithm>

// The storage grows with use up to the capacity and is kept: a loop view holds 130 trails, most of them idle.
ParticleSystem::ParticleSystem(std::size_t maximum) : capacity(maximum) {}

void ParticleSystem::add(const Particle& particle)
{
    if (capacity == 0)
        return;
    // Erasing the front shifts all the others, a cost linear in the size, but it keeps the list
    // oldest first.
    if (particles.size() >= capacity)
        particles.erase(particles.begin());
    particles.push_back(particle);
}

void ParticleSystem::update(float dt)
{
    // Written as a negation so that a NaN dt is turned away too.
    if (!(dt > 0.0f))
        return;
    for (auto& p : particles)
    {
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        // A particle that starts with life 1 is gone after 1 / 0.8 = 1.25 s.
        p.life -= kLifeLossPerSecond * dt;
    }
    particles.erase(
        std::remove_if(particles.begin(), particles.end(), [](const Particle& p) { return p.life <= 0.0f; }),
        particles.end());
}

void ParticleSystem::draw(DirectPixels& pixels, juce::Colour colour, juce::Point<float> origin) const
{
    for (const auto& p : particles)
        pixels.fillRect({p.x - origin.x, p.y - origin.y, kParticleSize, kParticleSize},
                        colour.withAlpha(std::clamp(p.life, 0.0f, 1.0f)));
}

void ParticleSystem::draw(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const
{
    if (particles.empty())
        return;
    DirectPixels pixels(g);
    draw(pixels, colour, origin);
}
