#pragma once

#include <optional>
#include <vector>

// How the footer's keys and drags move each kind of parameter: counted steps for the quantiser, bar-quantised or
// knee-shaped steps for the loop length, scale-degree steps for the rate, semitone steps for frequencies, plain
// steps elsewhere, and the acceleration of repeated key presses. Pure functions (and one small counter) that the
// editor calls on the message thread.

// The length quantiser as the footer sees it: the mode (0 off, 1..6 the fractions 1/32 .. 1 of a four-beat bar)
// and the tempo.
struct FooterQuantize
{
    int mode = 0;
    double bpm = 120.0;

    bool isOn() const noexcept { return mode != 0; }
    // The tempo clamped to 1..300 and rounded half away from zero.
    double beatsPerMinute() const noexcept;
    // Seconds of one quantise unit; 0 while off.
    double stepSeconds() const noexcept;
    // Seconds as beats at the tempo, and back.
    double beatsOf(double seconds) const noexcept;
    double secondsOfBeats(double beats) const noexcept;
};

// A loop length rounded to whole units of q (at least one unit, at most 600 s); with q = 0 only limited to 600 s.
double quantizeLoopLength(double seconds, double q) noexcept;
// A reset interval (0..60 s) rounded to whole units of q; less than half a unit is off (0).
double quantizeResetEvery(double seconds, double q) noexcept;

// n length steps from current: a millisecond below the 2 s knee, a tenth of a second above it; crossing the knee
// lands on 2 s exactly, and results below it are whole milliseconds.
double stepLoopLength(double current, int direction, int steps, double minimum, double maximum) noexcept;
// n whole units of q up or down from the quantised current length.
double stepQuantizedLoopLength(double current, int direction, int steps, double q) noexcept;
// n whole units of q up or down from the quantised current reset interval; below one unit it is off.
double stepQuantizedResetEvery(double current, int direction, int steps, double q) noexcept;

// The semitone degrees of a rate scale mode within an octave: 2 natural minor, 3 major seventh chord, any other
// mode major.
const std::vector<int>& rateScaleDegrees(int rateScaleMode) noexcept;
// Steps the rate by scale degrees (mode 0: 0.1 semitone); near zero the rate moves linearly by 0.01.
double stepRateOnScale(double rate, double steps, int rateScaleMode) noexcept;

// What a key step of a kind depends on besides its value.
struct StepContext
{
    FooterQuantize quantize;
    int rateScaleMode = 0;
    // The selected loop's duration and the footer's loop start: the room Loop Length may fill.
    double loopDurationSeconds = 60.0;
    double loopStartSeconds = 0.0;
};

// The value a kind takes after x signed (possibly accelerated) steps from current, before the kind's clamp.
// Nothing for the preset slot, which steps through the preset list instead.
std::optional<double> steppedParameterValue(int kind, double current, double steps, const StepContext& context);

// The value of a vertical drag at position 0 (top) .. 1 (bottom) for a kind with bounds minimum..maximum: the
// rate with its detents, the volume curve, the knee of the loop length, quantised reset intervals, and linear
// elsewhere (the top is the maximum). Nothing for the preset slot.
std::optional<double> parameterValueFromPosition(int kind, double position, double minimum, double maximum,
                                                 const FooterQuantize& quantize);

// The volume of a vertical position: +12 dB at the top, 0 dB in the middle, then a falling gain down to -160 dB.
// Loop views are placed on the same curve.
double volumeDbFromPosition(double position) noexcept;

// Paces the window pushes of one background drag of Loop Length or Loop Start: while the footer's window edit is
// pending, a push follows only at least 0.125 s after the last one and once the window moved by span seconds.
class WindowPushThrottle
{
public:
    bool shouldPush(bool windowEdited, double now, double startSeconds, double lengthSeconds,
                    double spanSeconds) const noexcept;
    void notePush(double now, double startSeconds, double lengthSeconds) noexcept;
    void reset() noexcept { pushed = false; }

private:
    bool pushed = false;
    double lastPushSeconds = 0.0;
    double lastStartSeconds = 0.0;
    double lastLengthSeconds = 0.0;
};

// Speeds up repeated key steps: each press in the same direction within 160 ms of the previous one adds a quarter
// of a step, up to eight times the step.
class KeyStepAccelerator
{
public:
    // step is +1 or -1; directionId +1 for UP, W and Q, -1 for DOWN, S and A.
    double accelerate(double step, int directionId, double nowMilliseconds) noexcept;

private:
    int lastDirectionId = 0;
    int repeatCount = 0;
    double lastStepMilliseconds = 0.0;
};
