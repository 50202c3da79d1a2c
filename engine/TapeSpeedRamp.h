#pragma once

namespace kovo
{
// The tape-stop speed of a voice: 1 at rest, wound between 1/128 and 1 along a smoothstep in the log
// domain, so a stop or start sounds like a tape motor. Audio thread, and the voice's transport switches.
struct TapeSpeedRamp
{
    static constexpr double kMinSpeed = 1.0 / 128.0;
    static constexpr double kMaxSpeed = 1.0;

    double tapeSpeed = 1.0;
    double progress = 1.0;
    double increment = 1.0;
    double logStart = 0.0;
    double logDelta = 0.0;
    double targetSpeed = 1.0;
    bool rampActive = false;

    void setNow(double speed) noexcept;
    // A ramp lasting rampSeconds at sampleRate; a zero length or an unchanged speed jumps at once.
    void start(double from, double to, double rampSeconds, double sampleRate) noexcept;
    // Advances one sample and answers the speed to use in it.
    double next() noexcept { return rampActive ? advance() : tapeSpeed; }

private:
    double advance() noexcept;
};
} // namespace kovo
