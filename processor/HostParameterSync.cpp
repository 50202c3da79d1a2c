#include "ControlKinds.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

void KovoProcessor::showActiveLoopInHostParameters()
{
    const auto& live = controlState.live();
    if (!live.state.activeLoop)
        return;
    const auto active = *live.state.activeLoop;
    std::optional<LoopControlValues> values;
    if (const auto record = live.state.loops.find(voiceHandleKey(active)); record != live.state.loops.end())
        values = record->second;
    else
        values = buildLoopControlState(active);
    if (!values)
        return;

    for (int index = 0; index < kNumHostParameters; ++index)
    {
        const auto normalised = shownParameterValue(index, *values, active);
        auto* parameter = parameterAt(index);
        // Only real differences reach the host, which may record each notification as an edit.
        if (normalised && *normalised != static_cast<juce::AudioProcessorParameter*>(parameter)->getValue())
            parameter->setValueNotifyingHost(*normalised);
    }
    // The next block takes these values as its baseline, so showing them never moves the loop.
    controlState.live().parameterBaselineCaptured = false;
}
