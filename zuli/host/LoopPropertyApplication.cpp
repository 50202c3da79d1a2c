#include "LoopPropertyApplication.h"

#include "ControlKinds.h"
#include "JuceRuntimeHostApi.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* kControlStateUnavailable = "loop_control_state_unavailable";
constexpr double kDefaultLfoPeriod = 2.0;

bool differs(double value, double reference)
{
    return std::isnan(value) || value != reference;
}

zuli::LfoPatch lfoCreationPatch(const zuli::LfoSettings& lfo, const zuli::LfoSettings& defaults)
{
    zuli::LfoPatch patch;
    if (differs(lfo.period, kDefaultLfoPeriod))
        patch.period = lfo.period;
    if (differs(lfo.min, defaults.min))
        patch.min = lfo.min;
    if (differs(lfo.max, defaults.max))
        patch.max = lfo.max;
    if (lfo.active)
        patch.active = true;
    return patch;
}

bool isPresent(const zuli::LfoPatch& lfo)
{
    return lfo.period || lfo.min || lfo.max || lfo.active;
}

bool isOk(kovo::Status status)
{
    return status == kovo::Status::ok;
}

// One LFO group of a patch onto the host's values and the control state's oscillator of the same value.
// bounds, when given, is the range the start LFO's bounds must stay in.
void applyLfoGroup(const zuli::LfoPatch& patch, zuli::LfoSettings& kept, LfoState& oscillator,
                   const std::optional<std::pair<double, double>>& bounds, bool startLfo)
{
    if (patch.period)
        kept.period = oscillator.period = *patch.period;
    if (startLfo && (patch.min || patch.max))
    {
        const double lo = patch.min ? *patch.min : kept.min;
        const double hi = patch.max ? *patch.max : kept.max;
        double a = std::min(lo, hi);
        double b = std::max(lo, hi);
        if (bounds)
        {
            a = std::clamp(a, bounds->first, bounds->second);
            b = std::clamp(b, bounds->first, bounds->second);
        }
        kept.min = oscillator.min = a;
        kept.max = oscillator.max = b;
    }
    else
    {
        if (patch.min)
            kept.min = oscillator.min = *patch.min;
        if (patch.max)
            kept.max = oscillator.max = *patch.max;
    }
    if (patch.active)
    {
        kept.active = oscillator.enabled = *patch.active;
        oscillator.initialized = true;
    }
    else if (patch.period || patch.min || patch.max)
    {
        oscillator.initialized = true;
    }
}

// The recorded range of the loop (its window when nothing is recorded), when it is a usable range.
std::optional<std::pair<double, double>> startLfoBounds(const kovo::LooperEngine& engine, kovo::VoiceHandle handle)
{
    const auto info = engine.getLoopInfo(handle);
    const double s = info.rangeStartSeconds;
    const double e = info.rangeEndSeconds;
    if (info.status != kovo::Status::ok || !std::isfinite(s) || !std::isfinite(e) || !(s < e))
        return std::nullopt;
    return std::make_pair(s, e);
}

JuceRuntimeHostApi::LoopValues::VoiceReading readingOf(const kovo::LoopInfo& info)
{
    return {info.rate, info.pan, clampVolumeDb(info.volumeDb)};
}
// The part of a patch that touches the loop's voice and the processor's kept settings, with the host's values and
// the control state copy updated beside each step. Runs where the processor allows voice setters; an engine call
// that fails ends it, and what came before stays in force.
struct VoicePatchWork
{
    KovoProcessor& processor;
    kovo::VoiceHandle handle;
    const zuli::LoopPropertyPatch& patch;
    JuceRuntimeHostApi::LoopValues& values;
    LoopControlState* controls;
    bool controlsChanged = false;

    kovo::Status operator()() noexcept
    {
        try
        {
            return apply();
        }
        catch (...)
        {
            // Only the kept settings can need memory; out of it, the patch fails as the engine's would.
            return kovo::Status::capacity_exceeded;
        }
    }

    // A named value the control state carries: written there too, so the audio thread's next push of the loop's
    // control state sends the same value and does not undo it.
    template <typename Field> void control(Field LoopControlValues::*field, Field value)
    {
        if (controls == nullptr)
            return;
        controls->*field = value;
        controlsChanged = true;
    }

    // A value that goes to the engine through one setter of its own, is kept as given and, when the control state
    // carries it, is written there too.
    struct PlainValue
    {
        std::optional<double> zuli::LoopPropertyPatch::*patch;
        kovo::Status (kovo::LooperEngine::*set)(kovo::VoiceHandle, double) noexcept;
        double JuceRuntimeHostApi::LoopValues::*kept;
        double LoopControlValues::*control;
    };

    kovo::Status applyPlain(const PlainValue& plain)
    {
        const auto& value = patch.*plain.patch;
        if (!value)
            return kovo::Status::ok;
        if (const auto status = (processor.getEngine().*plain.set)(handle, *value); !isOk(status))
            return status;
        values.*plain.kept = *value;
        if (plain.control != nullptr)
            control(plain.control, *value);
        return kovo::Status::ok;
    }

    template <std::size_t N> kovo::Status applyPlain(const PlainValue (&plains)[N])
    {
        for (const auto& plain : plains)
            if (const auto status = applyPlain(plain); !isOk(status))
                return status;
        return kovo::Status::ok;
    }

    kovo::Status apply()
    {
        using Engine = kovo::LooperEngine;
        using Patch = zuli::LoopPropertyPatch;
        using Kept = JuceRuntimeHostApi::LoopValues;
        auto& engine = processor.getEngine();
        const auto& p = patch;
        auto& v = values;
        const auto h = handle;
        kovo::Status status = kovo::Status::ok;

        if (p.seconds)
        {
            if (!isOk(status = engine.setLoopLengthSeconds(h, *p.seconds)))
                return status;
            v.seconds = *p.seconds;
            // The control state holds the whole window: with a start other than the voice's, the next push would
            // move the start and keep the voice's old length, undoing this one.
            if (const auto window = engine.getLoopBoundsSeconds(h); window.status == kovo::Status::ok)
                control(&LoopControlValues::loopStartSeconds, window.start);
            control(&LoopControlValues::loopLengthSeconds, v.seconds);
        }
        const PlainValue gains[] = {
            {&Patch::fade, &Engine::setPostRollSeconds, &Kept::fade, &LoopControlValues::fadeTimeSeconds},
            {&Patch::pre, &Engine::setBufferKeepGain, &Kept::pre, &LoopControlValues::bufferKeepGain},
            {&Patch::pre_slew, &Engine::setBufferKeepSlew, &Kept::pre_slew, nullptr},
            {&Patch::rec, &Engine::setInputWriteGain, &Kept::rec, &LoopControlValues::inputWriteGain},
            {&Patch::rec_slew, &Engine::setInputWriteSlew, &Kept::rec_slew, nullptr},
        };
        if (!isOk(status = applyPlain(gains)))
            return status;

        // Volume and pan glide over their ramp times, so each is set again when only its ramp time changes.
        if (p.db)
        {
            v.db = clampVolumeDb(*p.db);
            if (!isOk(status = engine.setVolumeDb(h, sanitizeVolumeDb(v.db), v.db_slew)))
                return status;
            control(&LoopControlValues::volumeDb, v.db);
        }
        if (p.db_slew)
        {
            v.db_slew = *p.db_slew;
            if (!isOk(status = engine.setVolumeDb(h, sanitizeVolumeDb(v.db), v.db_slew)))
                return status;
        }
        if (p.pan)
        {
            if (!isOk(status = engine.setPan(h, *p.pan, v.pan_slew)))
                return status;
            v.pan = *p.pan;
            control(&LoopControlValues::pan, v.pan);
        }
        if (p.pan_slew)
        {
            v.pan_slew = *p.pan_slew;
            if (!isOk(status = engine.setPan(h, v.pan, v.pan_slew)))
                return status;
        }
        const PlainValue send[] = {
            {&Patch::rv_send, &Engine::setReverbSend, &Kept::rv_send, &LoopControlValues::sendBus1},
        };
        if (!isOk(status = applyPlain(send)))
            return status;

        const struct
        {
            const zuli::LfoPatch& patch;
            zuli::LfoSettings& kept;
            int kind;
        } loopLfos[] = {
            {p.pan_lfo, v.pan_lfo, control_kind::kPan},
            {p.db_lfo, v.db_lfo, control_kind::kVolume},
            {p.length_lfo, v.length_lfo, control_kind::kLoopLength},
            {p.start_lfo, v.start_lfo, control_kind::kLoopStart},
        };
        for (const auto& lfo : loopLfos)
            applyLfo(lfo.patch, lfo.kept, lfo.kind);

        const PlainValue rate[] = {
            {&Patch::rate, &Engine::setRate, &Kept::rate, &LoopControlValues::playbackRate},
        };
        if (!isOk(status = applyPlain(rate)))
            return status;
        applyLfo(p.rate_lfo, v.rate_lfo, control_kind::kRate);

        keepSettings();
        return kovo::Status::ok;
    }

    void applyLfo(const zuli::LfoPatch& lfoPatch, zuli::LfoSettings& kept, int kind)
    {
        // A present group always has the control state copy: the operation refuses it otherwise.
        if (!isPresent(lfoPatch) || controls == nullptr)
            return;
        const bool startLfo = kind == control_kind::kLoopStart;
        const auto bounds =
            startLfo && (lfoPatch.min || lfoPatch.max) ? startLfoBounds(processor.getEngine(), handle) : std::nullopt;
        applyLfoGroup(lfoPatch, kept, controls->lfos[static_cast<std::size_t>(kind)], bounds, startLfo);
        controlsChanged = true;
    }

    // Only what the request named goes into the processor's kept settings of the loop; the rest stays as it was.
    void keepSettings()
    {
        using Kept = JuceRuntimeHostApi::LoopValues;
        const struct
        {
            std::optional<double> zuli::LoopPropertyPatch::*patch;
            double Kept::*kept;
            std::optional<double> LoopSettingsUpdate::*setting;
        } fields[] = {
            {&zuli::LoopPropertyPatch::pan, &Kept::pan, &LoopSettingsUpdate::pan},
            {&zuli::LoopPropertyPatch::pan_slew, &Kept::pan_slew, &LoopSettingsUpdate::panSlewSeconds},
            {&zuli::LoopPropertyPatch::db, &Kept::db, &LoopSettingsUpdate::volumeDb},
            {&zuli::LoopPropertyPatch::db_slew, &Kept::db_slew, &LoopSettingsUpdate::volumeSlewSeconds},
            {&zuli::LoopPropertyPatch::rec, &Kept::rec, &LoopSettingsUpdate::inputWriteGain},
            {&zuli::LoopPropertyPatch::pre, &Kept::pre, &LoopSettingsUpdate::bufferKeepGain},
            {&zuli::LoopPropertyPatch::seconds, &Kept::seconds, &LoopSettingsUpdate::loopLengthSeconds},
            {&zuli::LoopPropertyPatch::rate, &Kept::rate, &LoopSettingsUpdate::playbackRate},
            {&zuli::LoopPropertyPatch::fade, &Kept::fade, &LoopSettingsUpdate::fadeTimeSeconds},
            {&zuli::LoopPropertyPatch::rv_send, &Kept::rv_send, &LoopSettingsUpdate::sendBus1},
        };
        LoopSettingsUpdate update;
        bool named = false;
        for (const auto& field : fields)
        {
            if (!(patch.*field.patch))
                continue;
            update.*field.setting = values.*field.kept;
            named = true;
        }
        if (!named)
            return;
        processor.updateLoopSettings(handle, update);
        // Readers on other threads see the settings with the next publication: the audio thread's, or this one
        // when no block runs.
        const auto* owner = static_cast<const juce::AudioProcessor*>(&processor);
        if (LiveStateScope::isHeldBy(owner) && !LiveStateScope::isAudioCallbackOf(owner))
            processor.publishControlStateSnapshot();
        else
            processor.markControlStateDirty();
    }
};
} // namespace

void JuceRuntimeHostApi::LoopValues::follow(const kovo::LoopInfo& info)
{
    if (info.status != kovo::Status::ok)
        return;
    const auto now = readingOf(info);
    const struct
    {
        double VoiceReading::*reading;
        double LoopValues::*value;
    } fields[] = {
        {&VoiceReading::rate, &LoopValues::rate},
        {&VoiceReading::pan, &LoopValues::pan},
        {&VoiceReading::db, &LoopValues::db},
    };
    for (const auto& field : fields)
        if (now.*field.reading != heard.*field.reading)
            this->*field.value = heard.*field.reading = now.*field.reading;
}

void JuceRuntimeHostApi::LoopValues::hear(const kovo::LoopInfo& info)
{
    if (info.status == kovo::Status::ok)
        heard = readingOf(info);
}

zuli::LoopPropertyPatch makeCreationPatch(const zuli::LoopCreateOptions& options)
{
    zuli::LoopPropertyPatch patch;
    patch.seconds = options.seconds;
    for (const auto& field : zuli::kLoopLevelFields)
        patch.*field.patch = options.*field.option;
    patch.rate = options.rate;
    const zuli::LfoSettings loopLfoDefaults;
    for (const auto& field : zuli::kLoopLfoFields)
    {
        const bool rateLfo = &field == &zuli::kLoopLfoFields[zuli::kLoopLfoFieldCount - 1];
        patch.*field.patch =
            lfoCreationPatch(options.*field.option, rateLfo ? zuli::defaultRateLfo() : loopLfoDefaults);
    }
    return patch;
}

zuli::HostResult<> JuceRuntimeHostApi::applyLoopProperties(kovo::VoiceHandle handle, int loopId,
                                                           const zuli::LoopPropertyPatch& patch)
{
    if (processor.isShuttingDown())
        return engineUnavailable();
    auto& values = loopValues[loopId];
    // A ramp time given alone sets the voice's own pan or volume again, not one this host kept from earlier.
    values.follow(processor.getEngine().getLoopInfo(handle));

    const bool anyLfo = isPresent(patch.pan_lfo) || isPresent(patch.db_lfo) || isPresent(patch.length_lfo) ||
                        isPresent(patch.start_lfo) || isPresent(patch.rate_lfo);
    // Every value the control state carries is written into it as well (see VoicePatchWork::control).
    const bool touchesControls = anyLfo || patch.seconds || patch.fade || patch.pre || patch.rec || patch.db ||
                                 patch.pan || patch.rv_send || patch.rate;
    std::optional<LoopControlState> controls;
    if (touchesControls)
        controls = newestLoopControlState(loopId, handle);
    if (!controls && anyLfo)
        return zuli::HostResult<>::failure(kControlStateUnavailable);

    VoicePatchWork work{processor, handle, patch, values, controls ? &*controls : nullptr};
    const auto status = onVoice(work);
    values.hear(processor.getEngine().getLoopInfo(handle));
    if (status != kovo::Status::ok)
        return statusText(status);
    if (controls && work.controlsChanged)
        queueLoopControlState(loopId, handle, *controls);
    return zuli::HostResult<>::success();
}

zuli::HostResult<zuli::LoopState> JuceRuntimeHostApi::getLoopStateHere(int loopId)
{
    const auto handle = lookUp(loopId);
    if (!handle)
        return zuli::HostResult<zuli::LoopState>::failure(zuli::kInvalidLoopIdError);
    const auto info = processor.getEngine().getLoopInfo(*handle);
    if (info.status != kovo::Status::ok)
        return zuli::HostResult<zuli::LoopState>::failure(kovo::statusName(info.status));

    auto& v = loopValues[loopId];
    v.seconds = info.loopLengthSeconds;
    v.alloc_seconds = info.bufferSeconds;
    v.follow(info);

    zuli::LoopState state;
    state.loop_id = loopId;
    state.playing = info.isPlaying;
    state.recording = info.isRecording;
    state.pos_norm = info.phase;
    state.pos = info.phase * info.loopLengthSeconds;
    state.seconds = v.seconds;
    state.alloc_seconds = v.alloc_seconds;
    for (const auto& field : zuli::kLoopLevelFields)
        state.*field.state = v.*field.option;
    for (const auto& field : zuli::kLoopLfoFields)
        state.*field.state = v.*field.option;
    state.rate = v.rate;
    return zuli::HostResult<zuli::LoopState>::success(state);
}

zuli::HostResult<zuli::EngineState> JuceRuntimeHostApi::getEngineStateHere()
{
    const auto& engine = processor.getEngine();
    zuli::EngineState state = engineValues;
    state.bpm = bpm;
    const struct
    {
        kovo::LevelResult level;
        double zuli::EngineState::*field;
    } levels[] = {
        {engine.getInputDb(), &zuli::EngineState::in_db},
        {engine.getDryDb(), &zuli::EngineState::dry_db},
        {engine.getWetDb(), &zuli::EngineState::wet_db},
    };
    for (const auto& level : levels)
        if (level.level.status == kovo::Status::ok)
            state.*level.field = level.level.db;
    return zuli::HostResult<zuli::EngineState>::success(state);
}
