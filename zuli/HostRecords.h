#pragma once

#include <cstddef>
#include <optional>

namespace zuli
{
// One LFO of a loop value; min and max are in the unit of the swept value.
struct LfoSettings
{
    double period = 2.0;
    double min = 0.0;
    double max = 0.0;
    bool active = false;
};

// The rate LFO sweeps around the normal playback rate, so its bounds start at 1.
inline LfoSettings defaultRateLfo()
{
    LfoSettings lfo;
    lfo.min = 1.0;
    lfo.max = 1.0;
    return lfo;
}

// What a new loop gets. Field names are the keys scripts use.
struct LoopCreateOptions
{
    double seconds = 0.0;
    double fade = 0.0;
    double pre = 1.0;
    double pre_slew = 0.0;
    double rec = 1.0;
    double rec_slew = 0.0;
    double db = 0.0;
    double db_slew = 0.0;
    double pan = 0.0;
    double pan_slew = 0.0;
    double rv_send = 0.0;
    LfoSettings pan_lfo;
    LfoSettings db_lfo;
    LfoSettings length_lfo;
    LfoSettings start_lfo;
    double rate = 1.0;
    LfoSettings rate_lfo = defaultRateLfo();
};

struct LfoPatch
{
    std::optional<double> period;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<bool> active;
};

// Only present fields are applied, in declaration order.
struct LoopPropertyPatch
{
    std::optional<double> seconds;
    std::optional<double> fade;
    std::optional<double> pre;
    std::optional<double> pre_slew;
    std::optional<double> rec;
    std::optional<double> rec_slew;
    std::optional<double> db;
    std::optional<double> db_slew;
    std::optional<double> pan;
    std::optional<double> pan_slew;
    std::optional<double> rv_send;
    LfoPatch pan_lfo;
    LfoPatch db_lfo;
    LfoPatch length_lfo;
    LfoPatch start_lfo;
    std::optional<double> rate;
    LfoPatch rate_lfo;
};

// Levels in dB, reverb values in the units the engine clamps to; the order is the order of application.
struct EnginePropertyPatch
{
    std::optional<double> in_db;
    std::optional<double> dry_db;
    std::optional<double> wet_db;
    std::optional<double> in_db_slew;
    std::optional<double> dry_db_slew;
    std::optional<double> wet_db_slew;
    std::optional<double> rv_predelay;
    std::optional<double> rv_predelay_slew;
    std::optional<double> rv_in;
    std::optional<double> rv_in_slew;
    std::optional<double> rv_lpf;
    std::optional<double> rv_lpf_slew;
    std::optional<double> rv_hpf;
    std::optional<double> rv_hpf_slew;
    std::optional<double> rv_damp;
    std::optional<double> rv_damp_slew;
    std::optional<double> rv_mod_freq;
    std::optional<double> rv_mod_freq_slew;
    std::optional<double> rv_mod_depth;
    std::optional<double> rv_mod_depth_slew;
    std::optional<double> rv_shimmer;
    std::optional<double> rv_shimmer_slew;
};

struct LoopState
{
    int loop_id = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;
    double pos_norm = 0.0;
    double seconds = 0.0;
    double alloc_seconds = 0.0;
    double fade = 0.0;
    double pre = 1.0;
    double pre_slew = 0.0;
    double rec = 1.0;
    double rec_slew = 0.0;
    double db = 0.0;
    double db_slew = 0.0;
    double pan = 0.0;
    double pan_slew = 0.0;
    double rv_send = 0.0;
    LfoSettings pan_lfo;
    LfoSettings db_lfo;
    LfoSettings length_lfo;
    LfoSettings start_lfo;
    double rate = 1.0;
    LfoSettings rate_lfo = defaultRateLfo();
};

struct EngineState
{
    double bpm = 120.0;
    double in_db = 0.0;
    double dry_db = 0.0;
    double wet_db = 0.0;
    double in_db_slew = 0.0;
    double dry_db_slew = 0.0;
    double wet_db_slew = 0.0;
    double rv_predelay = 0.0;
    double rv_predelay_slew = 0.0;
    double rv_in = 0.0;
    double rv_in_slew = 0.0;
    double rv_lpf = 0.0;
    double rv_lpf_slew = 0.0;
    double rv_hpf = 0.0;
    double rv_hpf_slew = 0.0;
    double rv_damp = 0.0;
    double rv_damp_slew = 0.0;
    double rv_mod_freq = 0.0;
    double rv_mod_freq_slew = 0.0;
    double rv_mod_depth = 0.0;
    double rv_mod_depth_slew = 0.0;
    double rv_shimmer = 0.0;
    double rv_shimmer_slew = 0.0;
};

// Field tables: one place that ties each script key to the same value in every record, so the bindings and
// the hosts walk the fields in one order instead of spelling every field out again.
struct LoopValueField
{
    const char* key;
    double LoopCreateOptions::*option;
    std::optional<double> LoopPropertyPatch::*patch;
    double LoopState::*state;
};

struct LoopLfoField
{
    const char* name; // "pan_lfo" ... "rate_lfo"; script keys append "_period", "_min", "_max", "_active"
    LfoSettings LoopCreateOptions::*option;
    LfoPatch LoopPropertyPatch::*patch;
    LfoSettings LoopState::*state;
};

struct EngineValueField
{
    const char* key;
    std::optional<double> EnginePropertyPatch::*patch;
    double EngineState::*state;
};

// fade ... rv_send, in record order (seconds is handled apart: it has its own rules everywhere).
constexpr std::size_t kLoopLevelFieldCount = 10;
extern const LoopValueField kLoopLevelFields[kLoopLevelFieldCount];
extern const LoopValueField kLoopSecondsField;
extern const LoopValueField kLoopRateField;

// pan, db, length and start LFOs, then the rate LFO last.
constexpr std::size_t kLoopLfoFieldCount = 5;
extern const LoopLfoField kLoopLfoFields[kLoopLfoFieldCount];

constexpr std::size_t kEngineFieldCount = 22;
extern const EngineValueField kEngineFields[kEngineFieldCount];

// Applies every present field of a patch over a loop state in the patch's order; seconds changes only seconds.
void applyLoopPatch(LoopState& state, const LoopPropertyPatch& patch);
void applyLfoPatch(LfoSettings& lfo, const LfoPatch& patch);
} // namespace zuli
