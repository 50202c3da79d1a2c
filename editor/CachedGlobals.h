#pragma once

#include "GlobalSettings.h"

// The global settings as the footer shows them: the editor's copy, refreshed from the processor's publications
// and committed back as one whole global control state. It starts from the editor's own values, which differ from
// the processor's in the reverb input and modulation.
struct CachedGlobals : GlobalSettings
{
    CachedGlobals()
    {
        reverbInputAmountPercent = 100.0;
        reverbInputLowpassHz = 18000.0;
        reverbInputHighpassHz = 20.0;
        reverbModFrequencyHz = 0.7;
        reverbModDepthMs = 8.0;
    }

    // The footer's "Global LFO" switch; the processor never sees it as a value.
    bool globalLfoEnabled = false;
};
