/*
 * Runs a notice ring in two phases: a hold or progress arc, then a short completion flash with
 * optional particles. start arms the hold and advance fills the arc until it reports release or
 * completion, so both must be given times from one clock; showProgress sets the arc from outside
 * instead. showCompletion begins the flash, and update ages it, the particles and the noise behind
 * the ring's wobble. paint draws the active phase in preference to a completion.
 */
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
    // The floor keeps the division in advance away from zero; written this way round, NaN gives
    // 0.01 too.
    holdSeconds = seconds > 0.01 ? seconds : 0.01;
    completionShowing = false;
}

void BusyNotice::showProgress(const juce::String& newVerb, const juce::String& newTarget, float newProgress)
{
    active = true;
    verb = newVerb;
    target = newTarget;
    // The start time is left alone, so a later advance would replace this value with the elapsed
    // share of the hold.
    progress = juce::jlimit(0.0f, 1.0f, newProgress);
    completionShowing = false;
}

int BusyNotice::advance(bool held, double nowSeconds)
{
    if (!active)
        return kRunning;
    // Release is tested before the time, so letting go on the last tick cancels.
    if (!held)
    {
        active = false;
        progress = 0.0f;
        return kReleased;
    }
    // With a 2 second hold, 0.5 s after start gives 0.25; a time before the start counts as 0.
    progress = static_cast<float>(std::clamp(std::max(nowSeconds - startSeconds, 0.0) / holdSeconds, 0.0, 1.0));
    // The margin absorbs rounding. Clearing active makes the result come once: later calls answer
    // kRunning, as they do whenever nothing is active.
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
    // The burst starts at the centre of the current bounds, in random directions at speeds of 28
    // to 110.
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
    // A zero or negative step ages nothing but still answers whether to draw.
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

juce::Font BusyNotice::makeFont(juce::Typeface::Ptr typeface, float height)
{
    return typeface != nullptr ? juce::Font(typeface).withHeight(height) : juce::Font(height);
}

void BusyNotice::makeWobblyArc(juce::Path& path, float a0, float a1, juce::Point<float> centre, float radius) const
{
    path.clear();
    if (radius <= 0.0f || a0 >= a1)
        return;
    const float twoPi = juce::MathConstants<float>::twoPi;
    // A full turn gets 280 segments, a quarter 70, a sliver at least 2.
    const int segments = std::max(2, static_cast<int>(std::ceil((a1 - a0) / twoPi * 280.0f)));
    const float amplitude = radius * 0.02f;
    const float t0 = noiseTime * 0.85f;
    const float offset = noiseSeed * 31.37f;
    const auto fract = [](float x) { return x - std::floor(x); };
    for (int i = 0; i <= segments; ++i)
    {
        const float angle = a0 + static_cast<float>(i) / static_cast<float>(segments) * (a1 - a0);
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        // The noise is sampled at points on a circle, not along the angle, so a full ring meets
        // itself without a jump; t0 shifts the sampling and makes the wobble move.
        const float q = (c * 5.0f + t0) * 0.8f + (s * 5.0f + t0 * 0.73f) * 0.5f;
        const float k = std::floor(q);
        const float f = q - k;
        const float ra = fract(std::sin((offset + k) * 127.1f) * 43758.547f);
        const float rb = fract(std::sin((k + 1.0f + offset) * 127.1f) * 43758.547f);
        // Smoothstep blends the random values of the two neighbouring whole numbers, 0.5 at f 0.5,
        // so value stays in -1..1 and the radius within 2 percent: 1 pixel at radius 50.
        const float w = (3.0f - 2.0f * f) * f * f;
        const float value = (2.0f * ra - 1.0f) + w * ((2.0f * rb - 1.0f) - (2.0f * ra - 1.0f));
        const float r = radius + amplitude * value;
        const juce::Point<float> p(centre.x + r * c, centre.y + r * s);
        if (i == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    // The limit lies 0.001 below a full turn, so rounding cannot leave the ring open.
    if (a1 - a0 >= 6.2821855f)
        path.closeSubPath();
}

void BusyNotice::paint(juce::Graphics& g, juce::Colour primary, juce::Colour secondary, juce::Colour accent,
                       juce::Typeface::Ptr typeface)
{
    if (!hasSomethingToDraw() || bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;
    // A 200 by 100 box gives size 52 and radius 24.6; the 1.4 taken off is half the progress arc's
    // stroke.
    const float size = std::max(std::min(bounds.getWidth(), bounds.getHeight()) * 0.52f, 26.0f);
    const float half = size / 2.0f;
    const auto centre = bounds.getCentre();
    const float radius = half - 1.4f;
    if (radius <= 2.0f)
        return;
    const float twoPi = juce::MathConstants<float>::twoPi;
    const float halfPi = juce::MathConstants<float>::halfPi;
    const auto strokeOf = [](float width)
    { return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    makeWobblyArc(ringPath, 0.0f, twoPi, centre, radius);
    g.setColour(secondary.withAlpha(0.33f));
    g.strokePath(ringPath, strokeOf(1.8f));

    const juce::String* upper = nullptr;
    const juce::String* lower = nullptr;
    if (active)
    {
        upper = &verb;
        lower = &target;
        const float m = std::min(progress, 1.0f);
        if (progress >= 0.0f && m > 0.0001f)
        {
            // Angle 0 points right and y grows downwards, so the arc starts at the top and runs
            // clockwise; progress 0.25 ends at the right.
            makeWobblyArc(arcPath, -halfPi, m * twoPi - halfPi, centre, radius);
            g.setColour(primary.withAlpha(0.95f));
            g.strokePath(arcPath, strokeOf(2.8f));
        }
    }
    else if (completionShowing)
    {
        upper = &completionVerb;
        lower = &completionTarget;
        // As u goes from 0 to 1 the arc shrinks by 2.8 pixels onto the ring, its stroke thins from
        // 3.8 to 2.3 and its alpha falls from 0.95 to 0.5.
        const float u = std::clamp(completionElapsed / std::max(completionSeconds, 0.05f), 0.0f, 1.0f);
        makeWobblyArc(arcPath, 0.0f, twoPi, centre, radius + (1.0f - u * u) * 2.8f);
        g.setColour((failed != 0 ? accent : primary).withAlpha(0.95f - 0.45f * u));
        g.strokePath(arcPath, strokeOf((1.0f - u) * 1.5f + 2.3f));
    }

    // Both pointers are set together or not at all, so one non-empty text is enough to read both
    // below.
    if ((upper != nullptr && upper->isNotEmpty()) || (lower != nullptr && lower->isNotEmpty()))
    {
        const auto round = [](float v) { return static_cast<int>(std::nearbyint(v)); };
        const float line = 24.0f * scale;
        const juce::Rectangle<int> upperBox(round(bounds.getX()), round(centre.y - half - line - 2.0f * scale),
                                            round(bounds.getWidth()), round(line));
        const juce::Rectangle<int> lowerBox(round(bounds.getX()), round(centre.y + half + 2.0f * scale),
                                            round(bounds.getWidth()), round(line));
        const float height = 20.0f * scale;
        // The fitted glyphs are laid out again only when a text, its box or the size changed.
        if (*upper != upperShown || *lower != lowerShown || upperBox != upperArea || lowerBox != lowerArea ||
            height != textHeight)
        {
            const auto font = makeFont(typeface, height);
            upperText.clear();
            upperText.addFittedText(font, *upper, static_cast<float>(upperBox.getX()),
                                    static_cast<float>(upperBox.getY()), static_cast<float>(upperBox.getWidth()),
                                    static_cast<float>(upperBox.getHeight()), juce::Justification::centred, 1, 0.0f);
            lowerText.clear();
            lowerText.addFittedText(font, *lower, static_cast<float>(lowerBox.getX()),
                                    static_cast<float>(lowerBox.getY()), static_cast<float>(lowerBox.getWidth()),
                                    static_cast<float>(lowerBox.getHeight()), juce::Justification::centred, 1, 0.0f);
            upperShown = *upper;
            lowerShown = *lower;
            upperArea = upperBox;
            lowerArea = lowerBox;
            textHeight = height;
        }
        g.setColour(primary.withAlpha(0.78f));
        upperText.draw(g);
        lowerText.draw(g);
    }

    const auto particleColour = active              ? primary.withAlpha(0.88f)
                                : completionShowing ? (failed != 0 ? accent.withAlpha(0.92f) : primary.withAlpha(0.88f))
                                                    : primary.withAlpha(0.72f);
    particles.draw(g, particleColour, {0.0f, 0.0f});
}
