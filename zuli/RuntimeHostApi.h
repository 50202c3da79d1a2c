#pragma once

#include "HostRecords.h"
#include "HostResult.h"

#include <vector>

namespace zuli
{
// Error texts that every host answers the same way.
inline constexpr const char* kInvalidLoopIdError = "invalid loop_id";
inline constexpr const char* kBpmMustBePositiveError = "bpm must be > 0";
inline constexpr double kDefaultHostBpm = 120.0;

// How scripts act on loops and on the engine. Loop ids are positive, handed out from 1 by each host object in the
// order it first meets a loop, and never reused. An unknown id answers "invalid loop_id" and changes nothing.
//
// Threads: every operation is called on the script runtime's worker thread, one at a time, and returns only when
// it has finished; an implementation that runs its work elsewhere blocks the caller meanwhile.
class RuntimeHostApi
{
public:
    virtual ~RuntimeHostApi() = default;

    virtual HostResult<int> createLoop(const LoopCreateOptions& options) = 0;
    virtual HostResult<int> duplicateLoop(int loopId) = 0;
    virtual HostResult<> deleteLoop(int loopId) = 0;
    // Erases the loop's recorded audio.
    virtual HostResult<> clearLoop(int loopId) = 0;
    // Every loop id in ascending order.
    virtual HostResult<std::vector<int>> listLoops() = 0;
    virtual HostResult<> setLoopProperties(int loopId, const LoopPropertyPatch& patch) = 0;
    virtual HostResult<LoopState> getLoopState(int loopId) = 0;
    virtual HostResult<> setRecording(int loopId, bool on) = 0;
    virtual HostResult<> setPlaying(int loopId, bool on) = 0;
    // Moves the play position to a time within the loop, wrapped into its length.
    virtual HostResult<> jump(int loopId, double seconds) = 0;
    // Moves the play position to a fraction of the loop.
    virtual HostResult<> jumpNormalized(int loopId, double position) = 0;
    // Takes only a tempo above 0 (NaN refused) and answers the tempo now in force. The tempo turns beats into
    // seconds for scripts; it does not drive the engine.
    virtual HostResult<double> setBpm(double bpm) = 0;
    virtual HostResult<double> getBpm() = 0;
    virtual HostResult<> setEngineProperties(const EnginePropertyPatch& patch) = 0;
    virtual HostResult<EngineState> getEngineState() = 0;
};

// True for a tempo a host accepts: above 0 and not NaN.
inline bool isAcceptableBpm(double bpm)
{
    return bpm > 0.0;
}

// The jump rule: the fraction of seconds / length, a negative remainder counted back from the end, so -1 on a
// 4-second loop is 0.75. Only meaningful for a length above 0 and finite seconds.
double wrapJumpFraction(double seconds, double length);
} // namespace zuli
