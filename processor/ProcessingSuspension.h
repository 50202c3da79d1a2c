#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Marks the calling thread, for a scope, as the one that may read and write a processor's live tables (the loop
// list, the loop settings, the live control state): the audio thread inside processBlock, or a thread that keeps
// processBlock out. Readers on any other thread use the published snapshots instead.
class LiveStateScope
{
public:
    enum class Holder
    {
        // processBlock itself.
        audioCallback,
        // A thread that keeps processBlock out.
        structuralChange,
    };

    LiveStateScope(const void* owner, Holder holder) noexcept;
    ~LiveStateScope();
    LiveStateScope(const LiveStateScope&) = delete;
    LiveStateScope& operator=(const LiveStateScope&) = delete;

    static bool isHeldBy(const void* owner) noexcept;
    // Inside the owner's audio callback, a structural change started there included.
    static bool isAudioCallbackOf(const void* owner) noexcept;

private:
    const void* previousOwner;
    bool previousCallback;
};

// A structural change made off the audio thread: audio processing is suspended (the framework takes its callback
// lock, so no processBlock overlaps the scope) and the thread holds the live state. Inside processBlock, or inside
// another suspension of the same processor, it only marks the scope. Processing stays suspended at the end when it
// was suspended before the scope began.
class ProcessingSuspension
{
public:
    explicit ProcessingSuspension(juce::AudioProcessor& processor);
    ~ProcessingSuspension();
    ProcessingSuspension(const ProcessingSuspension&) = delete;
    ProcessingSuspension& operator=(const ProcessingSuspension&) = delete;

    // Any thread: rises as every suspension of any processor in the process begins and ends, so a callback that
    // finds it unchanged since its last block knows no structural change came in between.
    static std::uint64_t changeCount() noexcept;

private:
    juce::AudioProcessor& processor;
    bool resumeAtEnd = false;
    LiveStateScope scope;
};
