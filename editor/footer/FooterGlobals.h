#pragma once

#include "CachedGlobals.h"

#include <optional>

// The global values the footer shows and edits (kinds 48..65), read and written by kind, and their traffic with
// the processor's global settings and control state.

// The value of a global kind 48..65 (switches as 1 or 0, modes clamped); nothing for other kinds.
std::optional<double> globalKindValue(const CachedGlobals& globals, int kind) noexcept;
// Stores an already clamped value of a global kind 48..65 with its kind's rounding; the Global LFO switch is left
// to the caller, which acts on its change.
void setGlobalKindValue(CachedGlobals& globals, int kind, double value) noexcept;

// Every global setting present, as one whole global control state carries them.
GlobalSettingsPatch completeGlobalSettingsPatch(const GlobalSettings& settings) noexcept;
// The present fields of a patch over settings.
void overlayPresentGlobalSettings(GlobalSettings& settings, const GlobalSettingsPatch& patch) noexcept;
// Copies the live settings over the footer's, answering whether any differed (levels and times by more than 1e-6,
// the tempo after rounding to a whole number, modes and switches when unequal).
bool followGlobalSettings(GlobalSettings& footer, const GlobalSettings& live) noexcept;
