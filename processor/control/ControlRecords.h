#pragma once

#include "GlobalSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The control values of the instrument as the editor, the grid, scripts, host parameters and LFOs change them.
// Plain records: which thread may touch which copy is ControlState's business.

// One low-frequency oscillator that can drive one control. It keeps no running phase: its output is a function of
// the absolute time. min may be above max; the two are ordered when used.
struct LfoState
{
    bool enabled = false;
    // An oscillator that is not initialized yields 0.
    bool initialized = false;
    double min = 0.0;
    double max = 1.0;
    double period = 2.0;
    double phase = 0.0;
};

constexpr std::size_t kLoopLfoCount = 47;
constexpr std::size_t kGlobalLfoCount = 66;
constexpr std::size_t kMaxLoops = 16;

// A loop's oscillators, one per loop kind, with the set of those switched on. Every change of an oscillator passes
// through a mutable access here (an element, the iterators, a whole table), and each such access has the set counted
// again at the next ask; a read-only access never does. So the set cannot disagree with the table, as long as no
// reference taken from a mutable access is written through after the set was asked for.
class LoopOscillators
{
public:
    using Table = std::array<LfoState, kLoopLfoCount>;
    static_assert(kLoopLfoCount <= 64, "one bit per oscillator");

    LoopOscillators() = default;
    LoopOscillators(const Table& oscillators) noexcept : table(oscillators), counted(false) {}
    LoopOscillators& operator=(const Table& oscillators) noexcept
    {
        table = oscillators;
        counted = false;
        return *this;
    }

    LfoState& operator[](std::size_t kind) noexcept
    {
        counted = false;
        return table[kind];
    }
    const LfoState& operator[](std::size_t kind) const noexcept { return table[kind]; }
    LfoState* begin() noexcept
    {
        counted = false;
        return table.data();
    }
    LfoState* end() noexcept
    {
        counted = false;
        return table.data() + table.size();
    }
    const LfoState* begin() const noexcept { return table.data(); }
    const LfoState* end() const noexcept { return table.data() + table.size(); }
    static constexpr std::size_t size() noexcept { return kLoopLfoCount; }
    const Table& oscillators() const noexcept { return table; }
    operator const Table&() const noexcept { return table; }

    // Bit n: oscillator n is switched on. Counted again only after a mutable access; not const, so a record that
    // several threads share read-only is never counted (and written) by one of them.
    std::uint64_t switchedOn() noexcept
    {
        if (!counted)
        {
            on = 0;
            for (std::size_t kind = 0; kind < table.size(); ++kind)
                if (table[kind].enabled)
                    on |= std::uint64_t{1} << kind;
            counted = true;
        }
        return on;
    }

private:
    Table table{};
    std::uint64_t on = 0;
    // The default table has every oscillator off, which the empty set says.
    bool counted = true;
};

constexpr double kBassNote36Hz = 65.40639132514966;
constexpr double kButterworthQ = 0.7071067811865476;

// The values of one loop, as they travel alone through creation, duplication, import, presets and the state JSON.
struct LoopControlValues
{
    double pan = 0.0;
    double volumeDb = 0.0;
    double inputWriteGain = 1.0;
    double bufferKeepGain = 1.0;
    double bufferKeepFilterCutoffHz = 0.0;
    double loopStartSeconds = 0.0;
    double loopLengthSeconds = 60.0;
    double playbackRate = 1.0;
    double fadeTimeSeconds = 0.1;
    double sendBus1 = 0.0;
    double tapeBias = 0.0;
    // The "Tape Gain" value; the engine receives it plus 1.
    double tapePregain = 0.0;
    double tapeBassFrequency = kBassNote36Hz;
    double tapeBassBoost = 0.0;
    double tapeBassQ = kButterworthQ;
    std::int32_t tapeStopMode = 0;
    double postLowpassFrequencyHz = 18000.0;
    double postLowpassQ = kButterworthQ;
    double postHighpassFrequencyHz = 10.0;
    double postHighpassQ = kButterworthQ;
    double noteAttackSeconds = 2.0;
    double noteDecaySeconds = 0.05;
    double noteSustainLevel = 1.0;
    double noteReleaseSeconds = 2.0;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
    // 0 off, 1 any channel, 2..17 channel 1..16.
    std::int32_t midiChannelMode = 0;
    std::int32_t noteMode = 0;
    std::int32_t recordMode = 0;
    double inputLivePercent = 100.0;
    bool dawSyncEnabled = false;
    // Element n - 1: how much of loop number n feeds this loop, 0..100.
    std::array<double, kMaxLoops> loopInputPercentByLoopNumber{};
};

// A loop's values with the flags of the per-block push and one oscillator per loop parameter kind 0..46.
struct LoopControlState : LoopControlValues
{
    bool windowLengthChanged = false;
    bool windowStartChanged = false;
    // The record must be pushed to the engine in the next block.
    bool dirty = false;
    LoopOscillators lfos{};
};

// The instrument-wide settings (each absent until the control state sets it) with one oscillator per parameter kind;
// only the global kinds drive anything.
struct GlobalControlState : GlobalSettingsPatch
{
    bool dirty = false;
    std::array<LfoState, kGlobalLfoCount> lfos{};
};

// A loop's full control state from its values: no change flags and default oscillators.
LoopControlState makeDefaultLoopSettings(const LoopControlValues& values);
