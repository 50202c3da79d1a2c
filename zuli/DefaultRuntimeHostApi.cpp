/*
 * Answers host operations from memory: loop records sit in a map keyed by id, and the tempo and
 * engine values sit beside it. createLoop and duplicateLoop add records under fresh ids, and the
 * edits look a record up through find, mostly by way of editLoop. An id without a record fails
 * with kInvalidLoopIdError and changes nothing. Queries hand back copies, so a caller can't alter
 * a record through an answer.
 */
#include "DefaultRuntimeHostApi.h"

#include <algorithm>
#include <cmath>

namespace zuli
{
// The pointer leads into the map's own record and holds until that loop is erased; inserting other
// loops doesn't move it.
LoopState* DefaultRuntimeHostApi::find(int loopId)
{
    auto it = loops.find(loopId);
    return it == loops.end() ? nullptr : &it->second;
}

// The edit runs at once and can't report failure, so a known id always succeeds.
template <typename Edit> HostResult<> DefaultRuntimeHostApi::editLoop(int loopId, Edit&& edit)
{
    LoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult<>::failure(kInvalidLoopIdError);
    edit(*loop);
    return HostResult<>::success();
}

HostResult<int> DefaultRuntimeHostApi::createLoop(const LoopCreateOptions& options)
{
    // Ids start at 1 and aren't reused after a delete, so an old id fails instead of reaching a
    // newer loop.
    const int id = nextLoopId++;
    LoopState loop;
    loop.loop_id = id;
    loop.seconds = options.seconds;
    // This keeps the length at creation. A later patch changes seconds alone: created with 4 and
    // set to 8, the loop reports seconds 8 and alloc_seconds 4.
    loop.alloc_seconds = options.seconds;
    for (const auto& field : kLoopLevelFields)
        loop.*field.state = options.*field.option;
    for (const auto& field : kLoopLfoFields)
        loop.*field.state = options.*field.option;
    loop.rate = options.rate;
    loops[id] = loop;
    return HostResult<int>::success(id);
}

HostResult<int> DefaultRuntimeHostApi::duplicateLoop(int loopId)
{
    const LoopState* source = find(loopId);
    if (source == nullptr)
        return HostResult<int>::failure(kInvalidLoopIdError);
    // The whole record is copied, including position and the playing and recording flags; only the
    // id differs.
    LoopState copy = *source;
    copy.loop_id = nextLoopId++;
    loops[copy.loop_id] = copy;
    return HostResult<int>::success(copy.loop_id);
}

HostResult<> DefaultRuntimeHostApi::deleteLoop(int loopId)
{
    if (loops.erase(loopId) == 0)
        return HostResult<>::failure(kInvalidLoopIdError);
    return HostResult<>::success();
}

// The empty edit still goes through editLoop, so an unknown id fails here too.
HostResult<> DefaultRuntimeHostApi::clearLoop(int loopId)
{
    // There is no audio to erase.
    return editLoop(loopId, [](LoopState&) {});
}

HostResult<std::vector<int>> DefaultRuntimeHostApi::listLoops()
{
    std::vector<int> ids;
    ids.reserve(loops.size());
    for (const auto& entry : loops)
        ids.push_back(entry.first);
    // The map has no defined order. Sorting gives ascending ids, which is also the order of
    // creation.
    std::sort(ids.begin(), ids.end());
    return HostResult<std::vector<int>>::success(std::move(ids));
}

HostResult<> DefaultRuntimeHostApi::setLoopProperties(int loopId, const LoopPropertyPatch& patch)
{
    return editLoop(loopId, [&](LoopState& loop) { applyLoopPatch(loop, patch); });
}

HostResult<LoopState> DefaultRuntimeHostApi::getLoopState(int loopId)
{
    const LoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult<LoopState>::failure(kInvalidLoopIdError);
    return HostResult<LoopState>::success(*loop);
}

HostResult<> DefaultRuntimeHostApi::setRecording(int loopId, bool on)
{
    return editLoop(loopId, [on](LoopState& loop) { loop.recording = on; });
}

HostResult<> DefaultRuntimeHostApi::setPlaying(int loopId, bool on)
{
    return editLoop(loopId, [on](LoopState& loop) { loop.playing = on; });
}

HostResult<> DefaultRuntimeHostApi::jump(int loopId, double seconds)
{
    return editLoop(loopId,
                    [seconds](LoopState& loop)
                    {
                        if (loop.seconds > 0.0 && std::isfinite(seconds))
                        {
                            loop.pos_norm = wrapJumpFraction(seconds, loop.seconds);
                            // The position is derived from the stored fraction so the two agree: a
                            // fraction of 0.25 in an 8 second loop gives 2.
                            loop.pos = loop.pos_norm * loop.seconds;
                        }
                        else
                        {
                            loop.pos = seconds;
                        }
                    });
}

HostResult<> DefaultRuntimeHostApi::jumpNormalized(int loopId, double position)
{
    return editLoop(loopId,
                    [position](LoopState& loop)
                    {
                        // The fraction is stored without wrapping: 1.5 in a 4 second loop gives
                        // pos 6. Without a positive length, pos keeps its old value.
                        loop.pos_norm = position;
                        if (loop.seconds > 0.0)
                            loop.pos = loop.seconds * position;
                    });
}

HostResult<double> DefaultRuntimeHostApi::setBpm(double newBpm)
{
    // A refused tempo leaves the stored one as it was.
    if (!isAcceptableBpm(newBpm))
        return HostResult<double>::failure(kBpmMustBePositiveError);
    bpm = newBpm;
    return HostResult<double>::success(bpm);
}

HostResult<double> DefaultRuntimeHostApi::getBpm()
{
    return HostResult<double>::success(bpm);
}

HostResult<> DefaultRuntimeHostApi::setEngineProperties(const EnginePropertyPatch& patch)
{
    for (const auto& field : kEngineFields)
        if (const auto& value = patch.*field.patch)
            engineValues.*field.state = *value;
    return HostResult<>::success();
}

HostResult<EngineState> DefaultRuntimeHostApi::getEngineState()
{
    EngineState state = engineValues;
    // The stored engine values never receive the tempo, so it is filled into the copy here.
    state.bpm = bpm;
    return HostResult<EngineState>::success(state);
}

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi()
{
    return std::make_unique<DefaultRuntimeHostApi>();
}
} // namespace zuli
