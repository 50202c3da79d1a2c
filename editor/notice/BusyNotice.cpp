#include "notice/BusyNotice.h"

#include <algorithm>
#include <cmath>

void BusyNotice::start(const juce::String& newVerb, const juce::String& newTarget, double seconds,
                       const juce::String& newKey, double nowSeconds)
{
    active = true;
    verb = newVerb;
    target = newTarget;
    key = newKey;
    startSeconds = nowSeconds;
    progress = 0.0f;
    holdSeconds = seconds > 0.01 ? seconds : 0.01;
    completionShowing = false;
}

int BusyNotice::advance(bool held, double nowSeconds)
{
    if (!active)
        return kRunning;
    if (!held)
    {
        active = false;
        progress = 0.0f;
        return kReleased;
    }
    progress = static_cast<float>(std::clamp(std::max(nowSeconds - startSeconds, 0.0) / holdSeconds, 0.0, 1.0));
    if (progress >= 0.9999f)
    {
        active = false;
        progress = 1.0f;
        return kCompleted;
    }
    return kRunning;
}

void BusyNotice::showCompletion(const juce::String& verbText, const juce::String& targetText, int failedFlag,
                                double seconds, bool burst)
{
    completionShowing = true;
    completionVerb = verbText;
    completionTarget = targetText;
    failed = failedFlag != 0 ? 1 : 0;
    completionElapsed = 0.0f;
    completionSeconds = static_cast<float>(std::max(seconds, 0.05));
    if (!burst)
        return;
    const auto centre = bounds.getCentre();
    const int count = failed != 0 ? 56 : 64;
    auto& random = juce::Random::getSystemRandom();
    for (int i = 0; i < count; ++i)
    {
        const float angle = random.nextFloat() * juce::MathConstants<float>::twoPi;
        const float speed = 28.0f + random.nextFloat() * 82.0f;
        particles.add({centre.x, centre.y, std::cos(angle) * speed, std::sin(angle) * speed, 1.0f});
    }
}

bool BusyNotice::update(float dt)
{
    if (dt > 0.0f)
    {
        noiseTime += dt;
        particles.update(dt);
        if (completionShowing)
        {
            completionElapsed += dt;
            if (completionElapsed >= completionSeconds)
                completionShowing = false;
        }
    }
    return hasSomethingToDraw();
}

void BusyNotice::paint(juce::Graphics&, juce::Colour, juce::Colour, juce::Colour, juce::Typeface::Ptr) const {}
