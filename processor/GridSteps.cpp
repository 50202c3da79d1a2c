#include "KovoProcessor.h"

// The grid controller's part of the audio callback. Keys are not routed to tiles yet, so there are no events to
// dispatch, no patterns to play and no notes held; the connection is still followed.

bool KovoProcessor::hasGridWork() const noexcept
{
    return gridConnected.load() || gridInputPending.load() || gridPatternsPlaying.load() || gridNotesHeld.load();
}

void KovoProcessor::syncMonomeConnection()
{
    const auto state = monomeRuntime != nullptr ? monomeRuntime->loadState() : kovo::MonomeRuntimeState{};
    if (state.connected == gridConnected.load() && state.cols == gridColumns && state.rows == gridRows)
        return;
    gridConnected.store(state.connected);
    gridColumns = state.cols;
    gridRows = state.rows;
}

void KovoProcessor::tickGridAssignHold(double) {}

void KovoProcessor::dispatchGridEvents()
{
    gridInputPending.store(false);
}

void KovoProcessor::advanceGridPatterns(double) {}
