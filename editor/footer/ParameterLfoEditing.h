#pragma once

#include "ControlRecords.h"

#include <juce_core/juce_core.h>

// How the footer edits a parameter's LFO: the first range around the current value, a range widened by values the
// user sets while the LFO rests, the bound and period keys, the resumption after a loop drag, and the copy of a
// published LFO. The processor runs the LFOs; these only shape their settings. Pure; message thread.

// Gives an LFO that was never initialised its first range around value (clamped to minimum..maximum), a random
// period of 20..40 s and a random phase: Loop Length sweeps from the current length (at least 1 s) to the longest
// allowed, Rate a tenth of a semitone either side, Volume 3.6 dB either side, every other kind a tenth of its
// range (at least a step) either side. enabled is left alone.
void initializeLfoAround(LfoState& lfo, int kind, double value, double minimum, double maximum,
                         juce::Random& random = juce::Random::getSystemRandom());

// While an initialised LFO is switched off, a value set outside its range widens the range to take it in.
void widenLfoRange(LfoState& lfo, int kind, double value, double minimum, double maximum);

// Copies source over target when they differ (a flag, or a number by more than 1e-9); answers whether they did.
bool copyLfoIfChanged(const LfoState& source, LfoState& target);

// The period moved by 0.1 s per step within 0.1..120 s, its angle at now kept, so the output does not jump.
void adjustLfoPeriod(LfoState& lfo, double steps, double now);

enum class LfoBound
{
    minimum,
    maximum,
};

// One bound moved by steps x step within minimum..maximum, pushing the other bound along when they cross; the
// phase is then set so that the LFO passes through value at now.
void adjustLfoBound(LfoState& lfo, LfoBound bound, double steps, double step, double minimum, double maximum,
                    double value, double now);

// After a drag moved the value to x, switches the LFO on again with its range widened to take x in (at least a
// step wide) and its phase set so that it continues from x on its rising branch.
void resumeLfoAfterDrag(LfoState& lfo, double x, double minimum, double maximum, double step, double now);
