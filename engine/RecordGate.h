#pragma once

#include "Status.h"

#include <cstdint>

namespace kovo
{
enum class RecordGateState : std::uint8_t
{
    Idle = 0,
    Recording = 1,
    PostRoll = 2,
};

// What one tick of the gate hands back for the current sample.
struct RecordGateTick
{
    RecordGateState state = RecordGateState::Idle;
    double keepFactor = 1.0;
    double writeFactor = 0.0;
    bool stoppedNow = false;
    bool reverse = false;
};

// Decides per sample whether a voice records, and with which share of the old material kept and of the
// input written. A take fades in over 10 ms from "keep everything, write nothing", records, goes on for
// the post-roll with its factors frozen after the stop, and fades back out over 10 ms.
//
// tick runs on the audio thread inside render. The enable flag and the settings may be written from the
// message thread between two samples.
class RecordGate
{
public:
    static constexpr std::uint8_t kFixedLengthMode = 0;
    static constexpr double kFadeSeconds = 0.01;
    static constexpr double kMaxPostRollSeconds = 20.0;

    Status prepare(double sampleRate) noexcept;
    RecordGateTick tick(double rate) noexcept;
    // Whether the next frames ticks would all hand back the same factors with no change of state: idle and not
    // asked to record, or recording past the fade-in with no stop due. steadyTick is then what each of them gives,
    // and skipSteadyTicks stands for them.
    bool isSteadyFor(std::uint64_t frames) const noexcept;
    RecordGateTick steadyTick() const noexcept;
    void skipSteadyTicks(std::uint64_t frames) noexcept { tickCount += frames; }

    void setEnabled(bool on) noexcept { enabled = on; }
    bool isEnabled() const noexcept { return enabled; }
    RecordGateState state() const noexcept { return gateState; }
    void setKeepGain(double gain) noexcept { keepGain = gain < 0.0 ? 0.0 : (gain > 1.0 ? 1.0 : gain); }
    void setWriteGain(double gain) noexcept { writeGain = gain < 0.0 ? 0.0 : (gain > 1.0 ? 1.0 : gain); }
    void setPostRollSeconds(double seconds) noexcept;
    double getPostRollSeconds() const noexcept { return postRollSeconds; }
    void setMode(std::uint8_t value) noexcept { mode = value; }
    Status setRecordLengthFrames(std::uint64_t frames) noexcept;
    std::uint64_t getFadeFrames() const noexcept { return fadeFrames; }
    // A wrap during the fade-in ends it at once: the wrap's own crossfade covers the join.
    void completeFadeIn() noexcept;

private:
    static double fadeProgress(std::uint64_t count, std::uint64_t frames) noexcept;

    double sampleRate = 48000.0;
    std::uint8_t mode = 1;
    bool enabled = false;
    double postRollSeconds = 0.0;
    double writeGain = 1.0;
    double keepGain = 1.0;
    std::uint64_t recordLengthFrames = 1;
    RecordGateState gateState = RecordGateState::Idle;
    std::uint64_t tickCount = 0;
    std::uint64_t startCount = 0;
    std::uint64_t fadeFrames = 480;
    bool fadeInDone = true;
    std::uint64_t fadeInCount = 0;
    double startKeep = 1.0;
    double startWrite = 1.0;
    bool reverse = false;
    bool fadeOutStarted = false;
    std::uint64_t postRollFrames = 0;
    std::uint64_t postRollCount = 0;
    std::uint64_t fadeOutCount = 0;
    double stopKeep = 1.0;
    double stopWrite = 1.0;
};
} // namespace kovo
