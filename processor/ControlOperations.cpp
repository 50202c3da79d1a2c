#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

bool KovoProcessor::drainPendingControlChanges(LockWait wait)
{
    const bool changed = controlState.drain(loopEntries, wait);
    // The host parameters act on the active loop, so while loops are listed one of them is active: without one the
    // first loop takes the part as a drained change of the active loop would give it, and the next parameter step
    // records the baseline for it.
    return controlState.adoptFirstLoopAsActive(loopEntries) || changed;
}

void KovoProcessor::publishControlStateSnapshot() noexcept
{
    // The audio callback publishes from storage made beforehand and never waits; everyone else may allocate.
    const auto allocation = LiveStateScope::isAudioCallbackOf(this) ? ControlState::Allocation::forbidden
                                                                    : ControlState::Allocation::allowed;
    controlState.publishSnapshot(allocation);
    // Both go out together; a table that could not go out keeps the state dirty, so the next round tries again.
    if (!publishLoopSettings(allocation))
        controlState.markDirty();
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
    return controlState.query(&GlobalSettingsPatch::autoTruncationEnabled, globalSettings.autoTruncationEnabled(),
                              holdsLiveState());
}

bool KovoProcessor::isRecordChainEnabled() const noexcept
{
    return controlState.query(&GlobalSettingsPatch::recordChainEnabled, globalSettings.recordChainEnabled(),
                              holdsLiveState());
}

double KovoProcessor::getRecordThresholdDb() const noexcept
{
    return controlState.query(&GlobalSettingsPatch::recordThresholdDb, globalSettings.recordThresholdDb(),
                              holdsLiveState());
}
