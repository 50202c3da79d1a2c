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

// Decides per sample whether a voice records and with which keep and write factors. This first form
// never records; the fades, fixed length and post-roll come with their own code.
class RecordGate
{
public:
    Status prepare(double sampleRate) noexcept;
    RecordGateTick tick(double rate) noexcept;

    void setEnabled(bool on) noexcept { enabled = on; }
    bool isEnabled() const noexcept { return enabled; }
    RecordGateState state() const noexcept { return gateState; }
    void setKeepGain(double) noexcept {}
    void setWriteGain(double) noexcept {}
    void setPostRollSeconds(double) noexcept {}
    void setMode(std::uint8_t) noexcept {}
    Status setRecordLengthFrames(std::uint64_t frames) noexcept;
    void completeFadeIn() noexcept {}

private:
    bool enabled = false;
    RecordGateState gateState = RecordGateState::Idle;
};
} // namespace kovo
