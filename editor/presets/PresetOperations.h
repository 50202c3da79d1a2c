#pragma once

#include "Preset.h"

class KovoProcessor;

// The rules between the preset slots and the running instrument that need no window: capturing the instrument,
// taking a slot's global block into the editor's values, and the slot arithmetic of applying and stepping.
// Message thread.

// The instrument as a preset named after slot slotCount: the global block from the editor's values, then one loop
// per listed loop (list order) whose settings the processor still has, its window as the processor reports it
// live, its allocation the buffer's length in seconds (at least 0.005 s), or 60 s when the engine knows nothing of
// the loop. Nothing is changed.
Preset capturePreset(KovoProcessor& processor, const CachedGlobals& globals, int slotCount);

// Copies a slot's global block into the editor's values: the record threshold clamped to -120..0 dB, the tempo to
// 1..300 BPM and rounded to a whole number (ties to even), everything else as it is.
void applyPresetGlobals(const Preset& preset, CachedGlobals& globals);

// index modulo count, made non-negative (-1 is the last slot); count must be above 0.
int wrapPresetIndex(int index, int count) noexcept;
// The slot a step of delta lands on: from a selection outside the list, the last slot going down and slot 0 going
// up; count must be above 0.
int relativePresetTarget(int selected, int delta, int count) noexcept;

// Whether applying a preset would discard audio: some listed loop records or holds sound in its buffer.
bool loopsHoldAudio(KovoProcessor& processor);
