#include "ControlKinds.h"
#include "KovoProcessor.h"
#include "LoopPushArguments.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr double kDefaultSlewSeconds = 0.05;

double usableSlew(double seconds) noexcept
{
    return std::isfinite(seconds) && seconds >= 0.0 ? seconds : kDefaultSlewSeconds;
}

// The fifteen statuses of one push, in the order of its status text.
enum PushStep
{
    update,
    loopWindow,
    rate,
    fade,
    postRoll,
    send1,
    tapeBias,
    tapePregain,
    tapeBassFrequency,
    tapeBassBoost,
    tapeBassQ,
    postLpfHz,
    postLpfQ,
    postHpfHz,
    postHpfQ,
    pushStepCount
};

constexpr std::array<const char*, pushStepCount> kPushStepNames = {
    "update",      "loopWindow",        "rate",          "fade",      "postRoll",  "send1",    "tapeBias",
    "tapePregain", "tapeBassFrequency", "tapeBassBoost", "tapeBassQ", "postLpfHz", "postLpfQ", "postHpfHz",
    "postHpfQ",
};
} // namespace

std::optional<LoopSettings> KovoProcessor::getLoopSettings(kovo::VoiceHandle handle) const
{
    std::optional<LoopSettings> settings;
    const auto key = voiceHandleKey(handle);
    if (holdsLiveState())
    {
        if (const auto found = loopSettings.find(key); found != loopSettings.end())
            settings = found->second;
    }
    else if (const auto published = publishedLoopSettings.load())
    {
        if (const auto found = published->find(key); found != published->end())
            settings = found->second;
    }
    if (!settings || !engine.isPrepared())
        return settings;
    if (const auto bounds = engine.getLoopBoundsSeconds(handle); bounds.status == kovo::Status::ok)
    {
        settings->loopStartSeconds = bounds.start;
        settings->loopLengthSeconds = std::max(bounds.end - bounds.start, 0.0);
    }
    return settings;
}

std::optional<LoopControlValues> KovoProcessor::buildLoopControlState(kovo::VoiceHandle handle) const
{
    const auto settings = getLoopSettings(handle);
    if (!settings)
        return std::nullopt;
    return static_cast<const LoopControlValues&>(*settings);
}

void KovoProcessor::updateLoopSettings(kovo::VoiceHandle handle, const LoopSettingsUpdate& update)
{
    auto& settings = loopSettings[voiceHandleKey(handle)];
    applyLoopSettingsUpdate(settings, update);
    noteLoopSettingsWritten(voiceHandleKey(handle));
    if (!update.midiChannelMode && !update.noteMode)
        return;
    if (auto* entry = findLoopEntry(handle))
    {
        entry->midiChannelMode = settings.midiChannelMode;
        entry->noteMode = settings.noteMode;
    }
}

bool KovoProcessor::applyLoopControlState(kovo::VoiceHandle handle, const LoopControlValues& values,
                                          WindowUpdate windowUpdate, bool applySettings, juce::String* text)
{
    // The values are pushed where they are: a request would copy them, once per loop and block.
    return pushLoopValues(handle, values, windowUpdate, applySettings, text);
}

bool KovoProcessor::applyLoopSettingsToEngine(kovo::VoiceHandle h, const LoopApplyRequest& r, juce::String* text)
{
    return pushLoopValues(h, r.values, r.windowUpdate, r.applySettings, text);
}

namespace
{
namespace pa = patch_argument;

// Fills every value of the patch from its arguments (the groups it sends are chosen apart).
void fillPatch(kovo::LoopSettingsPatch& patch,
               const std::array<double, EnginePushRecord::kPatchArguments>& arguments) noexcept
{
    patch.inputWriteGain = arguments[pa::kInputWriteGain];
    patch.bufferKeepGain = arguments[pa::kBufferKeepGain];
    patch.keepFilterCutoffHz = arguments[pa::kKeepFilterCutoff];
    patch.pan = arguments[pa::kPan];
    patch.panSlewSeconds = arguments[pa::kPan + 1];
    patch.volumeDb = arguments[pa::kVolume];
    patch.volumeSlewSeconds = arguments[pa::kVolume + 1];
    auto& envelope = patch.noteEnvelope;
    const auto* note = arguments.data() + pa::kNoteEnvelope;
    envelope.noteAttackSeconds = note[0];
    envelope.noteDecaySeconds = note[1];
    envelope.noteSustainLevel = note[2];
    envelope.noteReleaseSeconds = note[3];
    envelope.noteMode = static_cast<std::uint8_t>(note[4]);
    envelope.noteStartPercent = note[5];
    envelope.resetEverySeconds = note[6];
    envelope.resetToPercent = note[7];
    patch.tapeStopMode = static_cast<std::uint8_t>(arguments[pa::kTapeStopMode]);
    patch.hasLiveInputGainLeft = false;
    patch.hasLiveInputGainRight = false;
}

// Stores the values of the given loop kinds; the window is stored by its own part of the push.
void storeMovedKinds(LoopControlValues& stored, const LoopControlValues& values, std::uint64_t kinds) noexcept
{
    for (; kinds != 0; kinds &= kinds - 1)
    {
        const int kind = lowestKind(kinds);
        if (kind == control_kind::kLoopStart || kind == control_kind::kLoopLength)
            continue;
        if (kind >= control_kind::kFirstInputSlot && kind <= control_kind::kLastInputSlot)
            stored.loopInputPercentByLoopNumber = values.loopInputPercentByLoopNumber;
        else if (const auto field = loopKindField(kind))
            stored.*field = values.*field;
    }
}

// Equal as the engine would see them: the same bits, so NaN never counts as unchanged.
bool sameArgument(double a, double b) noexcept
{
    return a == b;
}
} // namespace

bool KovoProcessor::pushLoopValues(kovo::VoiceHandle h, const LoopControlValues& v, WindowUpdate windowUpdate,
                                   bool applySettings, juce::String* text, double engineLengthSeconds,
                                   std::optional<LiveRecordPush> live)
{
    const struct
    {
        WindowUpdate windowUpdate;
        bool applySettings;
    } r{windowUpdate, applySettings};
    if (!engine.isPrepared())
    {
        if (text != nullptr)
            *text = "engine-not-ready";
        return false;
    }
    const double length = clampLoopLengthSeconds(v.loopLengthSeconds);
    const bool pushesLength = r.windowUpdate == WindowUpdate::Length || r.windowUpdate == WindowUpdate::StartAndLength;
    double baseLength = length;
    if (!pushesLength)
    {
        if (std::isfinite(engineLengthSeconds))
            baseLength = clampLoopLengthSeconds(engineLengthSeconds);
        else if (const auto current = engine.getLoopLengthSeconds(h); current.status == kovo::Status::ok)
            baseLength = clampLoopLengthSeconds(current.seconds);
    }
    const double fade = boundedFadeSeconds(v.fadeTimeSeconds, baseLength);

    const auto key = voiceHandleKey(h);
    double panSlew = kDefaultSlewSeconds;
    double volumeSlew = kDefaultSlewSeconds;
    // Found once: nothing below adds to or takes from the table before the settings are stored.
    LoopSettings* const settings = [&]() -> LoopSettings*
    {
        const auto found = live ? loopSettings.find(key, live->tableIndex) : loopSettings.find(key);
        return found != loopSettings.end() ? &found->second : nullptr;
    }();
    if (settings != nullptr)
    {
        panSlew = usableSlew(settings->panSlewSeconds);
        volumeSlew = usableSlew(settings->volumeSlewSeconds);
    }

    // A call whose argument matches the last successful push is not made again (see EnginePushRecord). The record
    // is brought up to date in place as the calls are made, and dropped again when the push fails.
    const auto pushed = live ? enginePushes.find(key, live->tableIndex) : enginePushes.find(key);
    const bool known = pushed != enginePushes.end();
    // The spare record is a member: a fresh one here would be cleared on every push.
    EnginePushRecord& record = !r.applySettings ? spareEnginePush
                               : known          ? pushed->second
                                                : claimEnginePush(key, spareEnginePush);
    // The stored settings hold the live record's values from its last push but for the ones it says moved.
    const bool storesMovedOnly =
        r.applySettings && known && record.mirrorsLiveRecord && live && !live->dirty && settings != nullptr;
    if (r.applySettings)
        record.mirrorsLiveRecord = false;

    // The parts worth working out: a push that stores only moved values knows the others still match the record.
    const PushParts parts = storesMovedOnly ? pushPartsOfLoopKinds(live->oscillatorKinds) | kFadeParts : kEveryPushPart;
    // The list entry serves the routing and a whole store; a store of moved values without the routing needs none.
    auto* const entry = storesMovedOnly && (parts & kRoutingPart) == 0 ? nullptr : findLoopEntry(h);
    std::array<kovo::Status, pushStepCount> status{};
    if (r.applySettings)
    {
        // Only the groups of the patch whose arguments moved go: an oscillator on the pan sends the pan alone.
        using Patch = kovo::LoopSettingsPatch;
        using Engine = kovo::LooperEngine;
        static constexpr struct
        {
            std::size_t first;
            std::size_t count;
            bool Patch::*sends;
            // The engine's setter of the group, with its slew for the two that have one; none for the groups only
            // a patch sets.
            kovo::Status (Engine::*setOne)(kovo::VoiceHandle, double) noexcept;
            kovo::Status (Engine::*setWithSlew)(kovo::VoiceHandle, double, double) noexcept;
        } kGroups[kPatchGroups] = {
            {pa::kInputWriteGain, 1, &Patch::hasInputWriteGain, &Engine::setInputWriteGain, nullptr},
            {pa::kBufferKeepGain, 1, &Patch::hasBufferKeepGain, &Engine::setBufferKeepGain, nullptr},
            {pa::kKeepFilterCutoff, 1, &Patch::hasKeepFilterCutoff, &Engine::setBufferKeepFilterCutoffHz, nullptr},
            {pa::kPan, 2, &Patch::hasPan, nullptr, &Engine::setPan},
            {pa::kVolume, 2, &Patch::hasVolume, nullptr, &Engine::setVolumeDb},
            {pa::kNoteEnvelope, pa::kNoteEnvelopeArguments, &Patch::hasNoteEnvelope, nullptr, nullptr},
            {pa::kTapeStopMode, 1, &Patch::hasTapeStopMode, nullptr, nullptr},
        };
        if (const auto groups = parts & (patchGroupPart(kPatchGroups) - 1); groups != 0)
        {
            const auto arguments = loopPatchArguments(v, panSlew, volumeSlew);
            auto& patch = pushPatch;
            for (const auto& g : kGroups)
                patch.*g.sends = false;
            PushParts sent = 0;
            for (auto bits = groups; bits != 0; bits &= bits - 1)
            {
                const auto group = lowestBit(bits);
                const auto& g = kGroups[group];
                const auto from = arguments.begin() + static_cast<std::ptrdiff_t>(g.first);
                const auto to = from + static_cast<std::ptrdiff_t>(g.count);
                const auto kept = record.patch.begin() + static_cast<std::ptrdiff_t>(g.first);
                patch.*g.sends = !known || !std::equal(from, to, kept, sameArgument);
                if (patch.*g.sends)
                    sent |= patchGroupPart(group);
                std::copy(from, to, kept);
            }
            // A patch applies its groups in order through the setters below; a group that goes alone (an oscillator's
            // pan, say) is handed to its setter directly.
            const auto* const single = (sent & (sent - 1)) == 0 && sent != 0 ? &kGroups[lowestBit(sent)] : nullptr;
            if (single != nullptr && single->setOne != nullptr)
                status[update] = (engine.*single->setOne)(h, arguments[single->first]);
            else if (single != nullptr && single->setWithSlew != nullptr)
                status[update] =
                    (engine.*single->setWithSlew)(h, arguments[single->first], arguments[single->first + 1]);
            else if (sent != 0)
            {
                fillPatch(patch, arguments);
                status[update] = engine.applyLoopSettings(h, patch);
            }
        }
    }

    switch (r.windowUpdate)
    {
    case WindowUpdate::Start:
        status[loopWindow] = engine.setLoopStartSeconds(h, v.loopStartSeconds);
        break;
    case WindowUpdate::Length:
        status[loopWindow] = engine.setLoopLengthSeconds(h, length);
        break;
    case WindowUpdate::StartAndLength:
        status[loopWindow] = engine.setLoopBoundsSeconds(h, v.loopStartSeconds, v.loopStartSeconds + length);
        break;
    case WindowUpdate::None:
        break;
    }

    if (r.applySettings)
    {
        // The table is built once; only the arguments are worked out per push.
        using Setter = kovo::Status (kovo::LooperEngine::*)(kovo::VoiceHandle, double) noexcept;
        static constexpr struct
        {
            PushStep step;
            Setter set;
        } kSetters[EnginePushRecord::kSetterArguments] = {
            {rate, &kovo::LooperEngine::setRate},
            {PushStep::fade, &kovo::LooperEngine::setFadeTimeSeconds},
            {postRoll, &kovo::LooperEngine::setPostRollSeconds},
            {send1, &kovo::LooperEngine::setReverbSend},
            {tapeBias, &kovo::LooperEngine::setTapeBias},
            {tapePregain, &kovo::LooperEngine::setTapePregain},
            {tapeBassFrequency, &kovo::LooperEngine::setTapeBassFrequencyHz},
            {tapeBassBoost, &kovo::LooperEngine::setTapeBassBoostDb},
            {tapeBassQ, &kovo::LooperEngine::setTapeBassQ},
            {postLpfHz, &kovo::LooperEngine::setPostLowpassHz},
            {postLpfQ, &kovo::LooperEngine::setPostLowpassQ},
            {postHpfHz, &kovo::LooperEngine::setPostHighpassHz},
            {postHpfQ, &kovo::LooperEngine::setPostHighpassQ},
        };
        const auto arguments = loopSetterArguments(v, fade);
        constexpr PushParts kSetterParts = (setterPart(EnginePushRecord::kSetterArguments) - 1) >> kPatchGroups;
        for (auto bits = (parts >> kPatchGroups) & kSetterParts; bits != 0; bits &= bits - 1)
        {
            const auto i = lowestBit(bits);
            if (!known || !sameArgument(record.setters[i], arguments[i]))
                status[kSetters[i].step] = (engine.*kSetters[i].set)(h, arguments[i]);
            record.setters[i] = arguments[i];
        }
        if ((parts & kRoutingPart) != 0)
            routeLoopInput(h, v, entry != nullptr, known, record);
    }

    const bool ok = std::all_of(status.begin(), status.end(), [](kovo::Status s) { return s == kovo::Status::ok; });
    if (text != nullptr)
    {
        juce::String line;
        for (std::size_t step = 0; step < status.size(); ++step)
            line << (step == 0 ? "" : " ") << kPushStepNames[step] << "=" << static_cast<int>(status[step]);
        *text = line;
    }
    if (!ok)
    {
        // What the engine holds after a failed push is not known; the next push makes every call again.
        enginePushes.erase(key);
        return false;
    }

    auto& stored = settings != nullptr ? *settings : loopSettings[key];
    if (storesMovedOnly)
    {
        // The modes are no oscillator's, and the live input arrives clamped from its oscillator: nothing to clamp.
        storeMovedKinds(stored, v, live->oscillatorKinds);
        stored.panSlewSeconds = panSlew;
        stored.volumeSlewSeconds = volumeSlew;
    }
    else if (r.applySettings)
    {
        const double keptStart = stored.loopStartSeconds;
        const double keptLength = stored.loopLengthSeconds;
        static_cast<LoopControlValues&>(stored) = v;
        clampStoredModes(stored);
        stored.panSlewSeconds = panSlew;
        stored.volumeSlewSeconds = volumeSlew;
        stored.loopStartSeconds = keptStart;
        stored.loopLengthSeconds = keptLength;
        if (entry != nullptr)
        {
            entry->midiChannelMode = stored.midiChannelMode;
            entry->noteMode = stored.noteMode;
        }
    }
    if (r.windowUpdate == WindowUpdate::Start || r.windowUpdate == WindowUpdate::StartAndLength)
        stored.loopStartSeconds = v.loopStartSeconds;
    if (pushesLength)
        stored.loopLengthSeconds = length;
    if (r.applySettings && live)
        record.mirrorsLiveRecord = true;
    return true;
}

void KovoProcessor::noteLoopSettingsWritten(std::uint64_t key) noexcept
{
    if (const auto pushed = enginePushes.find(key); pushed != enginePushes.end())
        pushed->second.mirrorsLiveRecord = false;
}

EnginePushRecord& KovoProcessor::claimEnginePush(std::uint64_t key, EnginePushRecord& spare) noexcept
{
    if (const auto found = enginePushes.find(key); found != enginePushes.end())
        return found->second;
    // Records of loops that left the list make room; a loop that finds none is pushed whole every time.
    if (enginePushes.full())
        for (auto it = enginePushes.begin(); it != enginePushes.end();)
            it = findLoopEntry(voiceHandleOfKey(it->first)) == nullptr ? enginePushes.erase(it) : it + 1;
    const auto inserted = enginePushes.insert_or_assign(key, EnginePushRecord{});
    return inserted.first != enginePushes.end() ? inserted.first->second : spare;
}

void KovoProcessor::forgetEnginePushes() noexcept
{
    enginePushes.clear();
}

void KovoProcessor::routeLoopInput(kovo::VoiceHandle handle, const LoopControlValues& values, bool routed, bool known,
                                   EnginePushRecord& record)
{
    const auto& percents = values.loopInputPercentByLoopNumber;
    const bool unchanged =
        known && record.routed && routed && sameArgument(record.inputLivePercent, values.inputLivePercent) &&
        std::equal(percents.begin(), percents.end(), record.loopInputPercentByLoopNumber.begin(), sameArgument);
    record.routed = routed;
    record.inputLivePercent = values.inputLivePercent;
    record.loopInputPercentByLoopNumber = percents;
    if (!unchanged)
        applyLoopInputRouting(handle, values);
}

void KovoProcessor::applyLoopInputRouting(kovo::VoiceHandle handle, const LoopControlValues& values)
{
    const auto* target = findLoopEntry(handle);
    if (target == nullptr)
        return;
    const double live = std::clamp(values.inputLivePercent, 0.0, 100.0) / 100.0;
    engine.setLiveInputGain(handle, live, live);
    for (const auto& source : loopEntries)
    {
        if (source.loopNumber == target->loopNumber || source.loopNumber < kFirstLoopNumber)
            continue;
        const double percent = values.loopInputPercentByLoopNumber[source.loopNumber - 1u];
        const double feed = std::clamp(percent, 0.0, 100.0) / 100.0;
        engine.setLoopFeedGain(source.handle, handle, feed, feed);
    }
}

bool KovoProcessor::publishLoopSettings(ControlState::Allocation allocation) noexcept
{
    if (auto* slot = loopSettingsPool.claim())
    {
        *slot = loopSettings;
        auto next = loopSettingsPool.share(slot);
        if (allocation == ControlState::Allocation::forbidden)
            return publishedLoopSettings.tryStore(std::move(next));
        publishedLoopSettings.store(std::move(next));
        return true;
    }
    if (allocation == ControlState::Allocation::forbidden)
        return false;
    try
    {
        publishedLoopSettings.publish(loopSettings);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false; // the previous snapshot stays; the next publication tries again
    }
}
