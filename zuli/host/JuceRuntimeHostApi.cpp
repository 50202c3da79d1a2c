/*
 * Carries script requests to the processor and its engine and turns exceptions thrown by the work
 * into failure results. A public operation hands a lambda to dispatch, which settles the thread
 * and passes it to runHere, where the matching step does the work. Steps on a loop first bring the
 * id maps in line with the processor's loop list, so an id becomes a listed handle or an error.
 * Written values go to the engine, to this object's own copies and, as whole control states, to
 * the processor; a ticket then tells whether the queued or the published state is newer.
 */
#include "JuceRuntimeHostApi.h"

#include "ControlKinds.h"
#include "LoopPropertyApplication.h"
#include "ProcessingSuspension.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
constexpr const char* kEngineUnavailable = "engine_unavailable";
constexpr const char* kCreateLoopFailed = "create_loop_failed";
constexpr const char* kDuplicateLoopFailed = "duplicate_loop_failed";
constexpr const char* kDeleteLoopFailed = "delete_loop_failed";
constexpr const char* kRecordCommandFailed = "record_command_failed";
constexpr const char* kFailedToMapLoopId = "failed_to_map_loop_id";

template <typename Result> Result unavailable()
{
    return Result::failure(kEngineUnavailable);
}

// Carries a failure over to a result of another value type. Only the error text is taken, so call
// it with a failed result; a notice or success would be lost.
template <typename T> zuli::HostResult<T> failedAs(const zuli::HostResult<>& result)
{
    return zuli::HostResult<T>::failure(result.error);
}

template <typename T> zuli::HostResult<T> invalidLoopId()
{
    return zuli::HostResult<T>::failure(zuli::kInvalidLoopIdError);
}

using EngineSetter = kovo::Status (kovo::LooperEngine::*)(double) noexcept;

// The engine's setter of each engine field, in the order of zuli::kEngineFields (the order they are applied in).
constexpr EngineSetter kEngineSetters[] = {
    &kovo::LooperEngine::setInputDb,
    &kovo::LooperEngine::setDryDb,
    &kovo::LooperEngine::setWetDb,
    &kovo::LooperEngine::setInputSlewSeconds,
    &kovo::LooperEngine::setDrySlewSeconds,
    &kovo::LooperEngine::setWetSlewSeconds,
    &kovo::LooperEngine::setReverbPredelayMs,
    &kovo::LooperEngine::setReverbPredelaySlew,
    &kovo::LooperEngine::setReverbInputAmountPercent,
    &kovo::LooperEngine::setReverbInputAmountSlew,
    &kovo::LooperEngine::setReverbInputLowpassHz,
    &kovo::LooperEngine::setReverbInputLowpassSlew,
    &kovo::LooperEngine::setReverbInputHighpassHz,
    &kovo::LooperEngine::setReverbInputHighpassSlew,
    &kovo::LooperEngine::setReverbDampingHz,
    &kovo::LooperEngine::setReverbDampingSlew,
    &kovo::LooperEngine::setReverbModFrequencyHz,
    &kovo::LooperEngine::setReverbModFrequencySlew,
    &kovo::LooperEngine::setReverbModDepthMs,
    &kovo::LooperEngine::setReverbModDepthSlew,
    &kovo::LooperEngine::setReverbShimmerPercent,
    &kovo::LooperEngine::setReverbShimmerSlew,
};
// This checks the number of entries, not their order. The setters share one type, so two swapped
// lines would still compile and send each value to the other's setter.
static_assert(std::size(kEngineSetters) == zuli::kEngineFieldCount, "one setter per engine field");

// The engine fields the processor keeps among its global settings; the slews are the engine's alone.
struct KeptGlobalField
{
    // The same setting as a member of the script's patch and of the processor's patch, so one loop
    // can copy whichever values are present without naming the fields.
    std::optional<double> zuli::EnginePropertyPatch::*patch;
    std::optional<double> GlobalSettingsPatch::*global;
};

constexpr KeptGlobalField kKeptGlobalFields[] = {
    {&zuli::EnginePropertyPatch::in_db, &GlobalSettingsPatch::inputDb},
    {&zuli::EnginePropertyPatch::dry_db, &GlobalSettingsPatch::dryDb},
    {&zuli::EnginePropertyPatch::wet_db, &GlobalSettingsPatch::wetDb},
    {&zuli::EnginePropertyPatch::rv_predelay, &GlobalSettingsPatch::reverbPredelayMs},
    {&zuli::EnginePropertyPatch::rv_in, &GlobalSettingsPatch::reverbInputAmountPercent},
    {&zuli::EnginePropertyPatch::rv_lpf, &GlobalSettingsPatch::reverbInputLowpassHz},
    {&zuli::EnginePropertyPatch::rv_hpf, &GlobalSettingsPatch::reverbInputHighpassHz},
    {&zuli::EnginePropertyPatch::rv_damp, &GlobalSettingsPatch::reverbDampingHz},
    {&zuli::EnginePropertyPatch::rv_mod_freq, &GlobalSettingsPatch::reverbModFrequencyHz},
    {&zuli::EnginePropertyPatch::rv_mod_depth, &GlobalSettingsPatch::reverbModDepthMs},
    {&zuli::EnginePropertyPatch::rv_shimmer, &GlobalSettingsPatch::reverbShimmerPercent},
};

// Period and range are handed on for a switched-off oscillator too; only active tells a script
// whether it runs.
zuli::LfoSettings lfoSettingsOf(const LfoState& lfo)
{
    zuli::LfoSettings settings;
    settings.period = lfo.period;
    settings.min = lfo.min;
    settings.max = lfo.max;
    settings.active = lfo.enabled;
    return settings;
}

// A state queued with this ticket is newer than the published one until a publication includes the ticket.
bool queuedStateIsNewer(std::uint64_t ticket, const KovoProcessor::PublishedControlState* published) noexcept
{
    // With ticket 7, a publication whose appliedChange is 6 leaves the queued state in force,
    // while one at 7 or later takes over. Before the first publication the queued state is the
    // only one there is.
    return published == nullptr || published->appliedChange < ticket;
}
} // namespace

// A null hand-over is replaced by a new one, so dispatch can use the member without testing it.
JuceRuntimeHostApi::JuceRuntimeHostApi(KovoProcessor& owner, std::shared_ptr<MessageThreadHandOver> messageHandOver)
    : processor(owner),
      handOver(messageHandOver != nullptr ? std::move(messageHandOver) : MessageThreadHandOver::create())
{
}

JuceRuntimeHostApi::~JuceRuntimeHostApi() = default;

// Settles where the operation runs. The refusals come first, then the direct call for a caller
// that needs no hand-over, and only then the wait for the message thread. A caller already on the
// message thread must not reach that wait, because it would be waiting for itself.
template <typename Result, typename Operation> Result JuceRuntimeHostApi::dispatch(Operation&& operation)
{
    if (processor.isShuttingDown() || handOver->isClosed())
        return unavailable<Result>();
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return runHere<Result>(operation);
    // Once the message loop has been told to stop, the message thread is taking the instrument down; running the
    // processor's operations on this thread meanwhile would race it, so they are refused as during destruction.
    if (messageManager->hasStopMessageBeenSent())
        return unavailable<Result>();
    // Empty until the operation has stored its answer, so a hand-over that ended without running
    // it can be told from one that did.
    std::optional<Result> result;
    // The lambda refers to the operation and to result in this stack frame, so the call may return
    // only once the lambda has finished or can no longer start.
    const auto outcome = handOver->call([&] { result = runHere<Result>(operation); });
    // An operation that never ran must not look like a command that succeeded.
    if (outcome != MessageThreadHandOver::Outcome::ran || !result)
        return unavailable<Result>();
    return std::move(*result);
}

template <typename Result, typename Operation> Result JuceRuntimeHostApi::runHere(Operation&& operation)
{
    // Asked again because shutdown may have begun between dispatch's test and the moment the
    // message thread got to this operation.
    if (processor.isShuttingDown())
        return unavailable<Result>();
    // Nothing thrown by the operation may travel on into the message loop or the worker thread;
    // the script gets it as an ordinary failure, with the exception's text where there is one.
    try
    {
        return operation();
    }
    catch (const std::exception& error)
    {
        return Result::failure(std::string("host operation failed: ") + error.what());
    }
    catch (...)
    {
        return Result::failure("host operation failed");
    }
}

zuli::HostResult<> JuceRuntimeHostApi::statusText(kovo::Status status)
{
    if (status == kovo::Status::ok)
        return zuli::HostResult<>::success();
    return zuli::HostResult<>::failure(kovo::statusName(status));
}

zuli::HostResult<> JuceRuntimeHostApi::engineUnavailable()
{
    return unavailable<zuli::HostResult<>>();
}

// Works in two passes: the first gives ids to handles not met before, the second forgets ids whose
// handle is no longer listed. With ids 1 and 2 known, loop 1 gone and a new loop listed, the new
// one becomes 3 and then 1 is dropped. The four maps are changed together, so an id never keeps
// values or a queued state after its handle is gone.
void JuceRuntimeHostApi::syncLoopIdMap()
{
    if (processor.isShuttingDown())
    {
        // nextLoopId is left alone, so clearing the maps does not bring old ids back into use.
        loopIdToHandle.clear();
        handleToLoopId.clear();
        loopValues.clear();
        queuedLoopStates.clear();
        return;
    }
    const auto handles = processor.getLoopHandles();
    LoopKeySet listed;
    for (const auto handle : handles)
    {
        const auto key = voiceHandleKey(handle);
        listed.insert(key);
        // A known loop keeps its id and its stored values. Reading them again here would overwrite
        // what a script set and the voice has not taken in yet.
        if (handleToLoopId.count(key) != 0)
            continue;
        const int id = nextLoopId++;
        handleToLoopId.emplace(key, id);
        loopIdToHandle.emplace(id, handle);
        // The first values of a loop come from what it is now, since it may have been made and
        // changed outside the scripts.
        loopValues[id] = readLoopValues(handle);
    }
    for (auto entry = loopIdToHandle.begin(); entry != loopIdToHandle.end();)
    {
        const auto key = voiceHandleKey(entry->second);
        if (listed.count(key) != 0)
        {
            ++entry;
            continue;
        }
        // The other maps are cleaned while entry still points at this loop. The erase of entry
        // itself comes last and yields the next position, which is why this path has no increment.
        handleToLoopId.erase(key);
        loopValues.erase(entry->first);
        queuedLoopStates.erase(entry->first);
        entry = loopIdToHandle.erase(entry);
    }
}

// Collects a loop's values from three sources, the later ones overriding the earlier: the engine's
// report, the processor's loop settings, then the published control state. A source that has
// nothing for this loop is skipped, so the defaults or the earlier values remain.
JuceRuntimeHostApi::LoopValues JuceRuntimeHostApi::readLoopValues(kovo::VoiceHandle handle) const
{
    LoopValues values;
    if (const auto info = processor.getEngine().getLoopInfo(handle); info.status == kovo::Status::ok)
    {
        values.seconds = info.loopLengthSeconds;
        values.alloc_seconds = info.bufferSeconds;
        values.rate = info.rate;
        values.pan = info.pan;
        values.db = clampVolumeDb(info.volumeDb);
        // Remembers the engine's own reading as the base for later comparisons, even if the
        // control state below gives another rate.
        values.hear(info);
    }
    if (const auto settings = processor.getLoopSettings(handle))
        values.rv_send = settings->sendBus1;
    if (const auto state = processor.getPublishedLoopControlState(handle))
    {
        const auto lfoOf = [&state](int kind) { return lfoSettingsOf(state->lfos[static_cast<std::size_t>(kind)]); };
        values.pan_lfo = lfoOf(control_kind::kPan);
        values.db_lfo = lfoOf(control_kind::kVolume);
        values.length_lfo = lfoOf(control_kind::kLoopLength);
        values.start_lfo = lfoOf(control_kind::kLoopStart);
        values.rate_lfo = lfoOf(control_kind::kRate);
        // The control state's rate and reverb send win over the values read above, so this must
        // stay after those reads.
        values.rate = state->playbackRate;
        values.rv_send = state->sendBus1;
    }
    return values;
}

// Synchronises before searching, so a loop removed elsewhere since the last operation gives
// nullopt instead of a handle that is no longer listed. Callers turn that into the invalid id
// error.
std::optional<kovo::VoiceHandle> JuceRuntimeHostApi::lookUp(int loopId)
{
    syncLoopIdMap();
    if (const auto found = loopIdToHandle.find(loopId); found != loopIdToHandle.end())
        return found->second;
    return std::nullopt;
}

// Searches the map as it stands. After making a loop, call syncLoopIdMap first, or the new handle
// has no id here yet.
std::optional<int> JuceRuntimeHostApi::idOf(kovo::VoiceHandle handle) const
{
    if (const auto found = handleToLoopId.find(voiceHandleKey(handle)); found != handleToLoopId.end())
        return found->second;
    return std::nullopt;
}

// The synchronisation after the deletion lets go of the id and the values stored for the loop,
// once the processor no longer lists it. The id's number stays used up.
void JuceRuntimeHostApi::removeCreatedLoop(kovo::VoiceHandle handle)
{
    processor.deleteLoop(handle);
    syncLoopIdMap();
}

zuli::HostResult<int> JuceRuntimeHostApi::createLoop(const zuli::LoopCreateOptions& options)
{
    return dispatch<zuli::HostResult<int>>([&] { return createLoopHere(options); });
}

zuli::HostResult<int> JuceRuntimeHostApi::createLoopHere(const zuli::LoopCreateOptions& options)
{
    // Loops that appeared since the last operation get their ids before the new one is made. If
    // the editor added a loop while the next id was 4, that loop becomes 4 and the script's new
    // one 5.
    syncLoopIdMap();
    const auto handle = processor.addLoop();
    if (!handle)
        return zuli::HostResult<int>::failure(kCreateLoopFailed);
    syncLoopIdMap();
    const auto id = idOf(*handle);
    // Without an id the script could never address the loop, so it is taken away again instead of
    // being left behind unnamed.
    if (!id)
    {
        removeCreatedLoop(*handle);
        return zuli::HostResult<int>::failure(kFailedToMapLoopId);
    }
    auto patch = makeCreationPatch(options);
    // A loop made without a fade keeps the processor's own crossfade: without one it would click at every wrap.
    if (options.fade == zuli::LoopCreateOptions{}.fade)
        patch.fade.reset();
    // The options go through the same path as a later property change, which needs both the handle
    // and the id; hence the mapping above comes first. If one is refused, the whole creation is
    // undone.
    const auto applied = applyLoopProperties(*handle, *id, patch);
    if (!applied.ok)
    {
        removeCreatedLoop(*handle);
        return failedAs<int>(applied);
    }
    return zuli::HostResult<int>::success(*id);
}

zuli::HostResult<int> JuceRuntimeHostApi::duplicateLoop(int loopId)
{
    return dispatch<zuli::HostResult<int>>([&] { return duplicateLoopHere(loopId); });
}

// Builds the copy in the processor, then carries over what this object knows about the source: the
// stored values, and the newest control state even if the processor has not published it yet.
zuli::HostResult<int> JuceRuntimeHostApi::duplicateLoopHere(int loopId)
{
    const auto source = lookUp(loopId);
    if (!source)
        return invalidLoopId<int>();
    const auto copy = processor.duplicateLoop(*source);
    if (!copy)
        return zuli::HostResult<int>::failure(kDuplicateLoopFailed);
    syncLoopIdMap();
    const auto id = idOf(*copy);
    if (!id)
    {
        removeCreatedLoop(*copy);
        return zuli::HostResult<int>::failure(kFailedToMapLoopId);
    }
    // Replaces what the synchronisation read from the new voice by the source's values, including
    // those that only this object keeps.
    if (const auto values = loopValues.find(loopId); values != loopValues.end())
        loopValues[*id] = values->second;
    // Takes the queued state if it is newer than the published one, so a change a script made just
    // before duplicating reaches the copy as well.
    if (const auto state = newestLoopControlState(loopId, *source))
        queueLoopControlState(*id, *copy, *state);
    // The lengths come from the copy itself. This has to follow the assignment above, which would
    // otherwise put the source's lengths back.
    if (const auto info = processor.getEngine().getLoopInfo(*copy); info.status == kovo::Status::ok)
    {
        auto& values = loopValues[*id];
        values.seconds = info.loopLengthSeconds;
        values.alloc_seconds = info.bufferSeconds;
        // The copy's voice takes the source's values with the next block.
        values.hear(info);
    }
    return zuli::HostResult<int>::success(*id);
}

zuli::HostResult<> JuceRuntimeHostApi::deleteLoop(int loopId)
{
    return dispatch<zuli::HostResult<>>([&] { return deleteLoopHere(loopId); });
}

zuli::HostResult<> JuceRuntimeHostApi::deleteLoopHere(int loopId)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return invalidLoopId<void>();
    if (!processor.deleteLoop(*handle))
        return zuli::HostResult<>::failure(kDeleteLoopFailed);
    // Drops the id now, so the maps match the processor's list before the script gets its answer.
    syncLoopIdMap();
    return zuli::HostResult<>::success();
}

zuli::HostResult<> JuceRuntimeHostApi::clearLoop(int loopId)
{
    return dispatch<zuli::HostResult<>>([&] { return clearLoopHere(loopId); });
}

zuli::HostResult<> JuceRuntimeHostApi::clearLoopHere(int loopId)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return invalidLoopId<void>();
    // Erasing a whole buffer is a structural change, far too long for the audio thread's time between blocks.
    ProcessingSuspension suspension(processor);
    // The result is built before the suspension is destroyed, so processing stays suspended until
    // clearLoop has returned.
    return statusText(processor.getEngine().clearLoop(*handle));
}

zuli::HostResult<std::vector<int>> JuceRuntimeHostApi::listLoops()
{
    return dispatch<zuli::HostResult<std::vector<int>>>([&] { return listLoopsHere(); });
}

zuli::HostResult<std::vector<int>> JuceRuntimeHostApi::listLoopsHere()
{
    syncLoopIdMap();
    std::vector<int> ids;
    ids.reserve(loopIdToHandle.size());
    for (const auto& entry : loopIdToHandle)
        ids.push_back(entry.first);
    // The map has no order of its own. Ids are handed out in rising order, so sorting them lists
    // the loops in the order they were first met.
    std::sort(ids.begin(), ids.end());
    return zuli::HostResult<std::vector<int>>::success(std::move(ids));
}

zuli::HostResult<> JuceRuntimeHostApi::setLoopProperties(int loopId, const zuli::LoopPropertyPatch& patch)
{
    return dispatch<zuli::HostResult<>>(
        [&]
        {
            const auto handle = lookUp(loopId);
            return handle ? applyLoopProperties(*handle, loopId, patch) : invalidLoopId<void>();
        });
}

zuli::HostResult<zuli::LoopState> JuceRuntimeHostApi::getLoopState(int loopId)
{
    return dispatch<zuli::HostResult<zuli::LoopState>>([&] { return getLoopStateHere(loopId); });
}

zuli::HostResult<> JuceRuntimeHostApi::setRecording(int loopId, bool on)
{
    return dispatch<zuli::HostResult<>>([&] { return setRecordingHere(loopId, on); });
}

zuli::HostResult<> JuceRuntimeHostApi::setRecordingHere(int loopId, bool on)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return invalidLoopId<void>();
    const bool done = on ? processor.startRecording(*handle) : processor.stopRecording(*handle);
    if (!done)
        return zuli::HostResult<>::failure(kRecordCommandFailed);
    // Recording has started all the same; the notice only tells the script that the input is
    // muted. Stopping gives no such notice.
    if (on && KovoProcessor::isInputMuted())
        return zuli::HostResult<>::successWithNotice(KovoProcessor::inputMutedRecordText());
    return zuli::HostResult<>::success();
}

zuli::HostResult<> JuceRuntimeHostApi::setPlaying(int loopId, bool on)
{
    return dispatch<zuli::HostResult<>>([&] { return setPlayingHere(loopId, on); });
}

zuli::HostResult<> JuceRuntimeHostApi::setPlayingHere(int loopId, bool on)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return invalidLoopId<void>();
    const auto command = on ? kovo::TransportCommand::Play : kovo::TransportCommand::Stop;
    auto& engine = processor.getEngine();
    // The status is the one the engine call returned, or queue_overflow when the call could not be
    // handed over. The lambda is noexcept because it is run from a noexcept function.
    return statusText(onVoice([&]() noexcept { return engine.transport(*handle, command); }));
}

zuli::HostResult<> JuceRuntimeHostApi::jump(int loopId, double seconds)
{
    return dispatch<zuli::HostResult<>>([&] { return jumpHere(loopId, seconds); });
}

// Turns a time in seconds into the normalised position that seek expects, using the loop length
// the engine reports at this moment.
zuli::HostResult<> JuceRuntimeHostApi::jumpHere(int loopId, double seconds)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return invalidLoopId<void>();
    const auto info = processor.getEngine().getLoopInfo(*handle);
    if (info.status != kovo::Status::ok)
        return statusText(info.status);
    const double length = info.loopLengthSeconds;
    // Written as a negation so that a NaN length is refused together with zero and negative ones.
    if (!(length > 0.0))
        return statusText(kovo::Status::invalid_state);
    // Guards against a time or quotient that is not finite. With seconds = 1e300 and length =
    // 1e-10 the ratio overflows to infinity, so the jump goes to position 0.0; finite ratios are
    // left to wrapJumpFraction.
    const double ratio = seconds / length;
    return seek(*handle, std::isfinite(ratio) ? zuli::wrapJumpFraction(seconds, length) : 0.0);
}

zuli::HostResult<> JuceRuntimeHostApi::jumpNormalized(int loopId, double position)
{
    return dispatch<zuli::HostResult<>>(
        [&]
        {
            const auto handle = lookUp(loopId);
            return handle ? seek(*handle, position) : invalidLoopId<void>();
        });
}

// Both kinds of jump end here. The position is passed to the engine as it is, so what happens to
// one outside the normal range is decided there.
zuli::HostResult<> JuceRuntimeHostApi::seek(kovo::VoiceHandle handle, double position)
{
    auto& engine = processor.getEngine();
    return statusText(onVoice([&]() noexcept { return engine.seekNormalised(handle, position); }));
}

zuli::HostResult<double> JuceRuntimeHostApi::setBpm(double requested)
{
    return dispatch<zuli::HostResult<double>>(
        [&]
        {
            // A refused tempo leaves the stored one unchanged.
            if (!zuli::isAcceptableBpm(requested))
                return zuli::HostResult<double>::failure(zuli::kBpmMustBePositiveError);
            bpm = requested;
            return zuli::HostResult<double>::success(bpm);
        });
}

zuli::HostResult<double> JuceRuntimeHostApi::getBpm()
{
    return dispatch<zuli::HostResult<double>>([&] { return zuli::HostResult<double>::success(bpm); });
}

zuli::HostResult<> JuceRuntimeHostApi::setEngineProperties(const zuli::EnginePropertyPatch& patch)
{
    return dispatch<zuli::HostResult<>>([&] { return setEnginePropertiesHere(patch); });
}

// Applies a request in three stages: the engine's setters, the processor's global settings, the
// global control state. A wet_db of -6, for example, goes to setWetDb and engineValues, then into
// kept, and from there into both of the processor's records.
zuli::HostResult<> JuceRuntimeHostApi::setEnginePropertiesHere(const zuli::EnginePropertyPatch& patch)
{
    auto& engine = processor.getEngine();
    for (std::size_t i = 0; i < zuli::kEngineFieldCount; ++i)
    {
        const auto& field = zuli::kEngineFields[i];
        const auto& value = patch.*field.patch;
        if (!value)
            continue;
        // Taken out of the table first: GCC 12's bounds check of the table inside the member call reads a pointer
        // as the index and reports it out of bounds.
        const EngineSetter setter = kEngineSetters[i];
        // The value is remembered only after the engine accepted it, so engineValues holds nothing
        // that was refused.
        if (const auto status = (engine.*setter)(*value); status != kovo::Status::ok)
            return statusText(status);
        // As given, not as the engine clamped it.
        engineValues.*field.state = *value;
    }

    // Only what the request named reaches the processor's global settings and its global control state, so a
    // level or reverb value set elsewhere stays as it was.
    GlobalSettingsPatch kept;
    bool named = false;
    for (const auto& field : kKeptGlobalFields)
    {
        if (const auto& value = patch.*field.patch)
        {
            kept.*field.global = *value;
            named = true;
        }
    }
    // A request that names only slews is complete once the engine has it, and queues no new
    // control state.
    if (!named)
        return zuli::HostResult<>::success();
    // Runs after the setters have all returned ok, so values from a refused request do not enter
    // the global settings.
    processor.applyGlobalSettings(kept);
    // The global control state is what the audio thread pushes to the engine whenever the global block changes
    // or one of its oscillators runs: it must carry the new values too, or the next push would undo them.
    auto global = newestGlobalControlState();
    for (const auto& field : kKeptGlobalFields)
        if (const auto& value = kept.*field.global)
            global.*field.global = *value;
    queueGlobalControlState(global);
    return zuli::HostResult<>::success();
}

zuli::HostResult<zuli::EngineState> JuceRuntimeHostApi::getEngineState()
{
    return dispatch<zuli::HostResult<zuli::EngineState>>([&] { return getEngineStateHere(); });
}

// Prefers this object's queued state while its ticket is not yet published, then the published
// one. Gives nullopt when neither knows the loop, so callers must be ready for a loop without a
// control state.
std::optional<LoopControlState> JuceRuntimeHostApi::newestLoopControlState(int loopId, kovo::VoiceHandle handle) const
{
    // One snapshot is held for the whole function, so the ticket test and the look-up below judge
    // the same publication even if another arrives meanwhile.
    const auto published = processor.loadPublishedControlState();
    if (const auto queued = queuedLoopStates.find(loopId);
        queued != queuedLoopStates.end() && queuedStateIsNewer(queued->second.ticket, published.get()))
        return queued->second.state;
    if (published == nullptr)
        return std::nullopt;
    if (const auto found = published->loops.find(voiceHandleKey(handle)); found != published->loops.end())
        return found->second;
    return std::nullopt;
}

// Stores the state beside the ticket the processor returns for it, replacing an earlier entry for
// the loop. States are queued whole, so start from newestLoopControlState; starting from the
// published one could undo a change still waiting.
void JuceRuntimeHostApi::queueLoopControlState(int loopId, kovo::VoiceHandle handle, const LoopControlState& state)
{
    queuedLoopStates[loopId] = {processor.setLoopControlState(handle, state), state};
}

// Same choice as for a loop, but with a default state when nothing has been queued or published.
// Two quick requests, first wet_db and then dry_db, therefore build on each other: the second
// starts from the queued state that already holds the first.
GlobalControlState JuceRuntimeHostApi::newestGlobalControlState() const
{
    const auto published = processor.loadPublishedControlState();
    if (queuedGlobalState && queuedStateIsNewer(queuedGlobalState->ticket, published.get()))
        return queuedGlobalState->state;
    return published != nullptr ? published->global : GlobalControlState{};
}

void JuceRuntimeHostApi::queueGlobalControlState(const GlobalControlState& state)
{
    // Only the latest queued state is kept. Being complete, it also stands for the ones queued
    // before it.
    queuedGlobalState = QueuedState<GlobalControlState>{processor.setGlobalControlState(state), state};
}
