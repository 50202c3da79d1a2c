#pragma once

#include "VoiceHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// What the record transport, the footer waveform and the editor need to know about the processor's loop list:
// which loops exist and in which order, each loop's record-arm flag, the few stored settings recording reads, and
// the audio memory a loop plays from. LoopListDirectory implements it over the processor's own list; tests may put
// a stand-in in its place.
//
// Threads: the record calls come from the audio thread or from a thread that keeps the audio callback out;
// isRecordArmed from any thread; samplesOf from the message thread while audio runs.
class LoopDirectory
{
public:
    // The stored settings of one loop that recording reads.
    struct RecordSettings
    {
        double fadeTimeSeconds = 0.1;
        int recordMode = 0;
        double loopLengthSeconds = 60.0;
        double playbackRate = 1.0;
    };

    // A loop's two buffers; the engine records into them in place.
    struct Samples
    {
        const double* left = nullptr;
        const double* right = nullptr;
        std::size_t leftFrames = 0;
        std::size_t rightFrames = 0;
    };

    virtual ~LoopDirectory() = default;

    virtual bool isListed(kovo::VoiceHandle loop) const noexcept = 0;
    // The loop after this one in list order; nothing for the last loop or a loop that is not listed.
    virtual std::optional<kovo::VoiceHandle> nextInListOrder(kovo::VoiceHandle loop) const noexcept = 0;
    // Sets or clears a loop's record-arm flag; a loop that is not listed is never marked armed.
    virtual void setRecordArmed(kovo::VoiceHandle loop, bool armed) noexcept = 0;
    virtual void clearRecordArmFlags() noexcept = 0;
    // Whether the loop is armed; false for a loop that is not listed.
    virtual bool isRecordArmed(kovo::VoiceHandle loop) const noexcept = 0;
    // Nothing when the loop has no stored settings.
    virtual std::optional<RecordSettings> recordSettings(kovo::VoiceHandle loop) const noexcept = 0;
    // Stores the window recording cut the loop to; the loop's settings are created when it has none.
    virtual void storeLoopWindow(kovo::VoiceHandle loop, double startSeconds, double lengthSeconds) = 0;
    // Empty for a key that names no loop.
    virtual Samples samplesOf(std::uint64_t loopKey) const noexcept = 0;
};
