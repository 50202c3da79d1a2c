#pragma once

#include "ControlKinds.h"
#include "LoopList.h"

#include <array>
#include <optional>

// The catalogue of the footer's parameter kinds: 47 loop kinds (0..46) that mirror the host parameters of the
// selected loop, the preset slot (47) and the global kinds (48..65). Names, host parameter indices, ranges, steps,
// which kinds take an LFO or a typed value, and the two orders LEFT and RIGHT walk. Pure lookups, any thread.
//
// The footer selects a loop parameter as a LoopParameter, which differs from the kind only in its first eight
// values (the order the footer lists them in), and a global parameter as an index 0..18 into the global table.

constexpr int kFooterParameterCount = 66;
constexpr int kLoopParameterCount = 47;
constexpr int kGlobalParameterCount = 19;

// One row of the global parameter table.
struct GlobalParameterInfo
{
    int kind;
    double minimum;
    double maximum;
    double step;
    const char* name;
};

constexpr bool isLoopKind(int kind) noexcept
{
    return kind >= 0 && kind <= control_kind::kLastLoopKind;
}

constexpr bool isGlobalKind(int kind) noexcept
{
    return kind > control_kind::kLastLoopKind && kind <= control_kind::kLastKind;
}

// The input slot 0..14 of kinds 28..42.
std::optional<int> inputSlotOf(int kind) noexcept;
// The host parameter index of a loop kind; nothing for the other kinds.
std::optional<int> hostParameterIndexOf(int kind) noexcept;
// The global table's row of a kind, or null.
const GlobalParameterInfo* findGlobalParameter(int kind) noexcept;

// The kind's own name: "Input Loop " with the slot number for input slots, "PARAM" for unknown kinds. The footer
// names input slots after their source loop (see parameterDisplayName).
const char* parameterBaseName(int kind) noexcept;
// The range and step of the table. The maxima of Loop Length and Loop Start follow the loop's window
// (loopLengthMaximum, loopStartMaximum); here they are those of a 60 s loop with its window from 0.
double parameterMinimum(int kind) noexcept;
double tableMaximum(int kind) noexcept;
double parameterStep(int kind) noexcept;

// The window rule for a loop of duration seconds: the longest length that fits after the start, and the latest
// start that leaves room for the length.
double loopLengthMaximum(double durationSeconds, double startSeconds) noexcept;
double loopStartMaximum(double durationSeconds, double lengthSeconds) noexcept;
// A kind's bounds for a loop of the given duration with the given window: the window rule for Loop Length and
// Loop Start, the table for every other kind.
double boundedMinimum(int kind, double durationSeconds) noexcept;
double boundedMaximum(int kind, double durationSeconds, double startSeconds, double lengthSeconds) noexcept;

bool isLfoCapable(int kind) noexcept;
bool acceptsTypedValue(int kind) noexcept;
// The LFO slot of a kind: the kind clamped to 0..65.
int lfoIndexOf(int kind) noexcept;

// LoopParameter to kind and back; a LoopParameter outside 1..46 is Volume, a kind outside 0..46 has none.
int kindOfLoopParameter(int loopParameter) noexcept;
std::optional<int> footerParameterToLoopParameter(int kind) noexcept;
// The kind of a global index (a negative index is the preset, one above 18 is 18) and the index of a global kind.
int globalKindAt(int index) noexcept;
std::optional<int> globalIndexOfKind(int kind) noexcept;

// The loop parameters (as LoopParameter values) in the footer's order: the 32 the LOOP panel lists, then the
// fifteen input slots.
const std::array<int, kLoopParameterCount>& loopParameterOrder() noexcept;
// The global indices in the order LEFT and RIGHT visit them and the GLOBAL panel lists them.
const std::array<int, kGlobalParameterCount>& globalParameterCycle() noexcept;

// The LoopParameter after (direction > 0) or before (direction < 0) current in the footer's order whose kind is
// selectable; an input slot is selectable only while it has a source loop. current itself when none is.
template <typename Selectable> int adjacentLoopParameter(int current, int direction, Selectable&& isSelectable)
{
    const auto& order = loopParameterOrder();
    int position = 0;
    for (int i = 0; i < kLoopParameterCount; ++i)
        if (order[static_cast<std::size_t>(i)] == current)
            position = i;
    const int step = direction < 0 ? -1 : 1;
    for (int tries = 1; tries <= kLoopParameterCount; ++tries)
    {
        const int index = ((position + step * tries) % kLoopParameterCount + kLoopParameterCount) % kLoopParameterCount;
        const int candidate = order[static_cast<std::size_t>(index)];
        if (isSelectable(kindOfLoopParameter(candidate)))
            return candidate;
    }
    return current;
}

// The global index one place from current in the cycle, skipping Quantize BPM while quantisation is off; current
// when nothing else can be reached.
int adjacentGlobalParameter(int current, int direction, bool quantizeOn) noexcept;
