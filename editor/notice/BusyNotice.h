#pragma once

#include "particles/ParticleSystem.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The footer's hold-to-confirm notice: while a key is held it shows a ring whose progress arc closes clockwise
// with a verb above and a target below; releasing early cancels, holding to the end completes. After a finished
// command it shows a completion ring in the normal or failure colour with a burst of particles. Message thread.
class BusyNotice
{
public:
    static constexpr std::size_t kParticleCapacity = 768;

    // Answers of advance.
    static constexpr int kRunning = 0;
    static constexpr int kReleased = 1;
    static constexpr int kCompleted = 2;

    void start(const juce::String& verb, const juce::String& target, double holdSeconds, const juce::String& key,
               double nowSeconds);
    // 0 while held (or idle), 1 when the key was let go early, 2 once the hold is complete.
    int advance(bool held, double nowSeconds);
    // The notice shows work that reports its own progress (0..1) rather than a held key.
    void showProgress(const juce::String& newVerb, const juce::String& newTarget, float newProgress);
    // Ends a notice of showProgress (a completion may follow).
    void stopProgress() noexcept { active = false; }
    void showCompletion(const juce::String& verb, const juce::String& target, int failed, double seconds, bool burst);
    // Advances the ring's noise, the particles and the completion display; answers whether anything is left to draw.
    bool update(float dt);
    void setBounds(float x, float y, float width, float height) noexcept { bounds = {x, y, width, height}; }
    void setBounds(juce::Rectangle<float> area) noexcept { bounds = area; }
    void setScale(float x) noexcept { scale = juce::jlimit(0.5f, 1.0f, x); }
    void paint(juce::Graphics& g, juce::Colour primary, juce::Colour secondary, juce::Colour accent,
               juce::Typeface::Ptr typeface);
    // A ring (or arc) from angle a0 to a1 whose radius wobbles by up to 2 % with the notice's noise; closed when it
    // goes all the way round. Written into path, which keeps its storage between frames.
    void makeWobblyArc(juce::Path& path, float a0, float a1, juce::Point<float> centre, float radius) const;
    juce::Path makeWobblyArc(float a0, float a1, juce::Point<float> centre, float radius) const
    {
        juce::Path path;
        makeWobblyArc(path, a0, a1, centre, radius);
        return path;
    }
    static juce::Font makeFont(juce::Typeface::Ptr typeface, float height);

    bool isActive() const noexcept { return active; }
    bool isCompletionShowing() const noexcept { return completionShowing; }
    bool hasSomethingToDraw() const noexcept { return active || completionShowing || !particles.empty(); }
    float getProgress() const noexcept { return progress; }
    const juce::String& getVerb() const noexcept { return verb; }
    const juce::String& getTarget() const noexcept { return target; }
    const juce::String& getKey() const noexcept { return key; }
    const juce::String& getCompletionVerb() const noexcept { return completionVerb; }
    const juce::String& getCompletionTarget() const noexcept { return completionTarget; }
    int getFailed() const noexcept { return failed; }
    double getHoldSeconds() const noexcept { return holdSeconds; }
    float getCompletionSeconds() const noexcept { return completionSeconds; }
    float getScale() const noexcept { return scale; }
    juce::Rectangle<float> getBounds() const noexcept { return bounds; }
    const ParticleSystem& getParticles() const noexcept { return particles; }

private:
    bool active = false;
    juce::String verb;
    juce::String target;
    juce::String key;
    double startSeconds = 0.0;
    double holdSeconds = 1.0;
    float progress = 0.0f;
    bool completionShowing = false;
    juce::String completionVerb;
    juce::String completionTarget;
    int failed = 0;
    float completionSeconds = 0.45f;
    float completionElapsed = 0.0f;
    juce::Rectangle<float> bounds;
    ParticleSystem particles{kParticleCapacity};
    float noiseTime = 0.0f;
    float noiseSeed = 23.0f;
    float scale = 1.0f;

    // Kept between frames so painting does not allocate.
    juce::Path ringPath;
    juce::Path arcPath;
    juce::GlyphArrangement upperText;
    juce::GlyphArrangement lowerText;
    juce::String upperShown, lowerShown;
    juce::Rectangle<int> upperArea, lowerArea;
    float textHeight = 0.0f;
};
