#pragma once

#include "RuntimeHostApi.h"

#include <memory>
#include <unordered_map>

namespace zuli
{
// A host that keeps loops as plain records in memory and touches no audio. It serves runtimes built without a
// host, so scripts can create, change and query loops and read back every value they set. Nothing plays:
// playing, recording and positions change only when an operation sets them, and no value is clamped.
//
// Threads: the script runtime's worker thread only; it takes no lock.
class DefaultRuntimeHostApi : public RuntimeHostApi
{
public:
    DefaultRuntimeHostApi() = default;
    ~DefaultRuntimeHostApi() override = default;

    HostResult<int> createLoop(const LoopCreateOptions& options) override;
    HostResult<int> duplicateLoop(int loopId) override;
    HostResult<> deleteLoop(int loopId) override;
    HostResult<> clearLoop(int loopId) override;
    HostResult<std::vector<int>> listLoops() override;
    HostResult<> setLoopProperties(int loopId, const LoopPropertyPatch& patch) override;
    HostResult<LoopState> getLoopState(int loopId) override;
    HostResult<> setRecording(int loopId, bool on) override;
    HostResult<> setPlaying(int loopId, bool on) override;
    HostResult<> jump(int loopId, double seconds) override;
    HostResult<> jumpNormalized(int loopId, double position) override;
    HostResult<double> setBpm(double bpm) override;
    HostResult<double> getBpm() override;
    HostResult<> setEngineProperties(const EnginePropertyPatch& patch) override;
    HostResult<EngineState> getEngineState() override;

private:
    LoopState* find(int loopId);
    // Runs an edit on a known loop's record, or answers "invalid loop_id".
    template <typename Edit> HostResult<> editLoop(int loopId, Edit&& edit);

    int nextLoopId = 1;
    std::unordered_map<int, LoopState> loops;
    double bpm = kDefaultHostBpm;
    // bpm stays default here; only the engine values are stored.
    EngineState engineValues;
};

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi();
} // namespace zuli
