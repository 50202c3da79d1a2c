#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

bool KovoProcessor::drainPendingControlChanges(LockWait wait)
{
    bool changed = controlState.drain(loopEntries, wait);
    // The host parameters act on the active loop, so while loops are listed one of them is active: without one the
    // first loop takes the part through the queue like any other change, and the next parameter step records the
    // baseline for it.
    if (!controlState.live().state.activeLoop && !loopEntries.empty() &&
        controlState.proposeActiveLoop(loopEntries.begin()->handle, wait))
        changed = controlState.drain(loopEntries, wait) || changed;
    return changed;
}

void KovoProcessor::publishControlStateSnapshot() noexcept
{
    controlState.publishSnapshot();
    publishLoopSettings();
}

void KovoProcessor::publishControlState()
{
    ProcessingSuspension suspension(*this);
    if (drainPendingControlChanges())
        markControlStateDirty();
    publishControlStateSnapshot();
}

bool KovoProcessor::isAutoTruncationEnabled() const noexcept
{
    return controlState.query(&GlobalSettingsPatch::autoTruncationEnabled, globalSettings.autoTruncationEnabled());
}

bool KovoProcessor::isRecordChainEnabled() const noexcept
{
    return controlState.query(&GlobalSettingsPatch::recordChainEnabled, globalSettings.recordChainEnabled());
}

double KovoProcessor::getRecordThresholdDb() const noexcept
{
    return controlState.query(&GlobalSettingsPatch::recordThresholdDb, globalSettings.recordThresholdDb());
}
