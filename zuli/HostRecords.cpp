/*
 * Builds the tables that tie a script key to the matching member of each record, and lays patches
 * over stored settings by walking them. A patch changes just the values it holds, and table order
 * decides the order of application. The rate LFO has to stay last in its table, because
 * applyLoopPatch stops one short of the end and handles it separately.
 */
#include "HostRecords.h"

namespace zuli
{
// The key text and the member pointers come from one name, so they can't drift apart, and a record
// without that member fails to compile.
#define ZULI_LOOP_FIELD(name)                                                                                          \
    {                                                                                                                  \
#name, &LoopCreateOptions::name, &LoopPropertyPatch::name, &LoopState::name                                    \
    }
// Engine values have no creation options, so an entry has one member pointer fewer than a loop
// entry.
#define ZULI_ENGINE_FIELD(name)                                                                                        \
    {                                                                                                                  \
#name, &EnginePropertyPatch::name, &EngineState::name                                                          \
    }

const LoopValueField kLoopSecondsField = ZULI_LOOP_FIELD(seconds);
const LoopValueField kLoopRateField = ZULI_LOOP_FIELD(rate);

// The count in the header must match this list: an extra entry fails to compile, but a missing one
// leaves a zeroed entry with a null key.
const LoopValueField kLoopLevelFields[kLoopLevelFieldCount] = {
    ZULI_LOOP_FIELD(fade),     ZULI_LOOP_FIELD(pre),     ZULI_LOOP_FIELD(pre_slew), ZULI_LOOP_FIELD(rec),
    ZULI_LOOP_FIELD(rec_slew), ZULI_LOOP_FIELD(db),      ZULI_LOOP_FIELD(db_slew),  ZULI_LOOP_FIELD(pan),
    ZULI_LOOP_FIELD(pan_slew), ZULI_LOOP_FIELD(rv_send),
};

const LoopLfoField kLoopLfoFields[kLoopLfoFieldCount] = {
    ZULI_LOOP_FIELD(pan_lfo),   ZULI_LOOP_FIELD(db_lfo),   ZULI_LOOP_FIELD(length_lfo),
    ZULI_LOOP_FIELD(start_lfo), ZULI_LOOP_FIELD(rate_lfo),
};

const EngineValueField kEngineFields[kEngineFieldCount] = {
    ZULI_ENGINE_FIELD(in_db),        ZULI_ENGINE_FIELD(dry_db),
    ZULI_ENGINE_FIELD(wet_db),       ZULI_ENGINE_FIELD(in_db_slew),
    ZULI_ENGINE_FIELD(dry_db_slew),  ZULI_ENGINE_FIELD(wet_db_slew),
    ZULI_ENGINE_FIELD(rv_predelay),  ZULI_ENGINE_FIELD(rv_predelay_slew),
    ZULI_ENGINE_FIELD(rv_in),        ZULI_ENGINE_FIELD(rv_in_slew),
    ZULI_ENGINE_FIELD(rv_lpf),       ZULI_ENGINE_FIELD(rv_lpf_slew),
    ZULI_ENGINE_FIELD(rv_hpf),       ZULI_ENGINE_FIELD(rv_hpf_slew),
    ZULI_ENGINE_FIELD(rv_damp),      ZULI_ENGINE_FIELD(rv_damp_slew),
    ZULI_ENGINE_FIELD(rv_mod_freq),  ZULI_ENGINE_FIELD(rv_mod_freq_slew),
    ZULI_ENGINE_FIELD(rv_mod_depth), ZULI_ENGINE_FIELD(rv_mod_depth_slew),
    ZULI_ENGINE_FIELD(rv_shimmer),   ZULI_ENGINE_FIELD(rv_shimmer_slew),
};

#undef ZULI_LOOP_FIELD
#undef ZULI_ENGINE_FIELD

// The tests ask whether a value is present, not whether it is nonzero, so a patch holding 0 or
// false is applied.
void applyLfoPatch(LfoSettings& lfo, const LfoPatch& patch)
{
    if (patch.period)
        lfo.period = *patch.period;
    if (patch.min)
        lfo.min = *patch.min;
    if (patch.max)
        lfo.max = *patch.max;
    if (patch.active)
        lfo.active = *patch.active;
}

void applyLoopPatch(LoopState& state, const LoopPropertyPatch& patch)
{
    if (patch.seconds)
        state.seconds = *patch.seconds;
    // The patch member is an optional, so an explicit 0.0 overwrites the old level while an absent
    // one leaves it.
    for (const auto& field : kLoopLevelFields)
        if (const auto& value = patch.*field.patch)
            state.*field.state = *value;
    // The rate comes after the four loop LFOs and before the rate LFO.
    for (std::size_t i = 0; i + 1 < kLoopLfoFieldCount; ++i)
        applyLfoPatch(state.*kLoopLfoFields[i].state, patch.*kLoopLfoFields[i].patch);
    if (patch.rate)
        state.rate = *patch.rate;
    applyLfoPatch(state.rate_lfo, patch.rate_lfo);
}
} // namespace zuli
