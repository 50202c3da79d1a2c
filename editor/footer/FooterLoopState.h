#pragma once

#include "ParameterStepRules.h"

#include "ControlRecords.h"
#include "LoopSettings.h"

#include <array>
#include <optional>

// The footer's copy of a loop's control values, as the footer shows and edits them, and its conversions to and
// from the processor's LoopControlState. Plain records and pure functions; message thread.
//
// The bass frequency is kept as the exact frequency of a MIDI note (the footer edits it note by note): every write
// and every merge of a published state rounds it to the nearest note 24..60.

// The values of the footer's selected loop: every control value (the sixteen input percentages are not used here:
// they stay in the loop's FooterLoopState) and whether the window was written by the footer since the processor
// last applied it.
struct FooterLoopValues : LoopControlValues
{
    bool lengthChanged = false;
    bool startChanged = false;
};

// One loop's entry: its values and one LFO per loop kind.
struct FooterLoopState : FooterLoopValues
{
    std::array<LfoState, kLoopLfoCount> lfos{};
};

int tapeBassNote(const LoopControlValues& values) noexcept;

// The value of a loop kind in values (whole numbers and DAW Sync as numbers); an input slot reads the percentage
// of its source loop, and nothing without one. Nothing for other kinds.
std::optional<double> loopKindValue(const LoopControlValues& values, int kind,
                                    std::optional<int> inputSourceLoopNumber) noexcept;

// Writes x into the field of a loop kind, clamped to its bounds for a loop of durationSeconds (the window rule for
// Loop Length and Loop Start, which also mark the window as changed), whole-number kinds rounded with ties to even,
// Reset Every quantised while the quantiser is on, the keep filter switched off below its range. An input slot
// writes the percentage of its source loop, and nothing without one.
void setFooterLoopStateValue(FooterLoopValues& values, int kind, double x, double durationSeconds,
                             const FooterQuantize& quantize, std::optional<int> inputSourceLoopNumber) noexcept;

// The window kept inside a loop of durationSeconds, Reset Every within 0..60 s, the percentages within 0..100 and
// the modes within their ranges, as the footer shows a loop.
void clampFooterLoopValues(FooterLoopValues& values, double durationSeconds) noexcept;

LoopControlValues toLoopControlValues(const FooterLoopState& entry) noexcept;
// The values, the two window flags and the 47 LFOs; the processor's own push flag stays clear.
LoopControlState toLoopControlState(const FooterLoopState& entry) noexcept;
// Every value and both window flags of a published state into entry, each LFO copied when it differs; answers
// whether an LFO differed.
bool mergePublishedLoopControlState(const LoopControlState& published, FooterLoopState& entry) noexcept;
// The values the processor last pushed to the engine for the loop, over entry's values.
void overlayLoopSettings(FooterLoopValues& entry, const LoopSettings& settings) noexcept;
