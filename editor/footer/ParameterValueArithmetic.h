#pragma once

#include "ControlRecords.h"

// The arithmetic that gives the footer's edits their feel: semitone steps of frequencies, 0.1-semitone steps of the
// rate, detents of a dragged rate, the bass note and its frequency, and the evaluation and re-phasing of a
// parameter's LFO. Pure functions; the editor calls them on the message thread.

// The LFO's output at t seconds: a sine over the range between min and max (in either order); a period below
// 1 ms counts as 1 ms.
double lfoValueAt(const LfoState& lfo, double seconds) noexcept;
// The LFO's angle at t seconds: the argument of its sine.
double lfoAngleAt(const LfoState& lfo, double seconds) noexcept;
// Sets the phase so that the LFO passes through target (clamped to its range) at t, on the branch nearest to
// referenceAngle, so that it goes on moving the way it moved. A collapsed range changes nothing.
void rephaseLfo(LfoState& lfo, double seconds, double target, double referenceAngle) noexcept;

// The rate of a vertical drag position 0 (top, rate 4) .. 1 (bottom, rate -4), pulled into the detents 1, 0.5,
// 0.25, -0.25, -0.5 and -1.
double rateFromPosition(double position) noexcept;
// One "0.1 semitone" rate step per whole step; near zero the rate moves linearly by 0.01, the only way to reverse.
double stepRateFine(double rate, double steps) noexcept;
// One semitone up or down (by the sign of direction), clamped to min..max; a value not above 0 counts as min.
double stepFrequency(double value, double direction, double min, double max) noexcept;
// Semitone steps of a filter whose value not above 0 (or not finite) means off, with off above max.
double stepKeepFrequency(double value, double steps, double off, double min, double max) noexcept;

// The nearest MIDI note of a frequency, 24..60 (36 for a frequency not above 0), and a note's frequency.
int frequencyToMidiNote(double hz) noexcept;
double midiNoteToFrequency(int note) noexcept;
// Semitones of a frequency ratio; 0 for a ratio not above 1e-12.
double semitonesOf(double ratio) noexcept;
bool approximatelyEqual(double a, double b) noexcept;

// Rounding with halves away from zero, as the footer's steps and tempo use it (std::round), and to the nearest
// integer with ties to even, as its whole-number kinds use it.
double roundHalfAwayFromZero(double value) noexcept;
double roundHalfToEven(double value) noexcept;
