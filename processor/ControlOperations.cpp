#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

bool KovoProcessor::drainPendingControlChanges(LockWait wait)
{
    return controlState.drain(loopEntries, wait);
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
