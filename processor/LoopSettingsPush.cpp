#include "KovoProcessor.h"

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
    return applyLoopSettingsToEngine(handle, LoopApplyRequest{values, windowUpdate, applySettings}, text);
}

namespace
{
std::array<double, EnginePushRecord::kPatchArguments> patchArguments(const kovo::LoopSettingsPatch& patch) noexcept
{
    const auto& envelope = patch.noteEnvelope;
    return {patch.inputWriteGain,
            patch.bufferKeepGain,
            patch.keepFilterCutoffHz,
            patch.pan,
            patch.panSlewSeconds,
            patch.volumeDb,
            patch.volumeSlewSeconds,
            envelope.noteAttackSeconds,
            envelope.noteDecaySeconds,
            envelope.noteSustainLevel,
            envelope.noteReleaseSeconds,
            static_cast<double>(envelope.noteMode),
            envelope.noteStartPercent,
            envelope.resetEverySeconds,
            envelope.resetToPercent,
            static_cast<double>(patch.tapeStopMode)};
}

// Equal as the engine would see them: the same bits, so NaN never counts as unchanged.
bool sameArgument(double a, double b) noexcept
{
    return a == b;
}
} // namespace

bool KovoProcessor::applyLoopSettingsToEngine(kovo::VoiceHandle h, const LoopApplyRequest& r, juce::String* text)
{
    if (!engine.isPrepared())
    {
        if (text != nullptr)
            *text = "engine-not-ready";
        return false;
    }
    const auto& v = r.values;
    const double length = clampLoopLengthSeconds(v.loopLengthSeconds);
    const bool pushesLength = r.windowUpdate == WindowUpdate::Length || r.windowUpdate == WindowUpdate::StartAndLength;
    double baseLength = length;
    if (!pushesLength)
        if (const auto current = engine.getLoopLengthSeconds(h); current.status == kovo::Status::ok)
            baseLength = clampLoopLengthSeconds(current.seconds);
    const double fade = boundedFadeSeconds(v.fadeTimeSeconds, baseLength);

    const auto key = voiceHandleKey(h);
    double panSlew = kDefaultSlewSeconds;
    double volumeSlew = kDefaultSlewSeconds;
    if (const auto found = loopSettings.find(key); found != loopSettings.end())
    {
        panSlew = usableSlew(found->second.panSlewSeconds);
        volumeSlew = usableSlew(found->second.volumeSlewSeconds);
    }

    // A call whose argument matches the last successful push is not made again (see EnginePushRecord).
    const auto recorded = enginePushes.find(key);
    const EnginePushRecord* last = recorded != enginePushes.end() ? &recorded->second : nullptr;
    EnginePushRecord next = last != nullptr ? *last : EnginePushRecord{};

    std::array<kovo::Status, pushStepCount> status{};
    if (r.applySettings)
    {
        kovo::LoopSettingsPatch patch;
        patch.inputWriteGain = v.inputWriteGain;
        patch.hasInputWriteGain = true;
        patch.bufferKeepGain = v.bufferKeepGain;
        patch.hasBufferKeepGain = true;
        patch.keepFilterCutoffHz = v.bufferKeepFilterCutoffHz;
        patch.hasKeepFilterCutoff = true;
        patch.pan = v.pan;
        patch.panSlewSeconds = panSlew;
        patch.hasPan = true;
        patch.volumeDb = sanitizeVolumeDb(v.volumeDb);
        patch.volumeSlewSeconds = volumeSlew;
        patch.hasVolume = true;
        patch.noteEnvelope = loopNoteEnvelope(v);
        patch.hasNoteEnvelope = true;
        patch.tapeStopMode = static_cast<std::uint8_t>(clampTapeStopMode(v.tapeStopMode));
        patch.hasTapeStopMode = true;
        next.patch = patchArguments(patch);
        const bool patchUnchanged =
            last != nullptr && std::equal(next.patch.begin(), next.patch.end(), last->patch.begin(), sameArgument);
        if (!patchUnchanged)
            status[update] = engine.applyLoopSettings(h, patch);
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
        using Setter = kovo::Status (kovo::LooperEngine::*)(kovo::VoiceHandle, double) noexcept;
        const struct
        {
            PushStep step;
            Setter set;
            double argument;
        } setters[EnginePushRecord::kSetterArguments] = {
            {rate, &kovo::LooperEngine::setRate, v.playbackRate},
            {PushStep::fade, &kovo::LooperEngine::setFadeTimeSeconds, fade},
            {postRoll, &kovo::LooperEngine::setPostRollSeconds, fade},
            {send1, &kovo::LooperEngine::setReverbSend, v.sendBus1},
            {tapeBias, &kovo::LooperEngine::setTapeBias, v.tapeBias},
            {tapePregain, &kovo::LooperEngine::setTapePregain, v.tapePregain + 1.0},
            {tapeBassFrequency, &kovo::LooperEngine::setTapeBassFrequencyHz, v.tapeBassFrequency},
            {tapeBassBoost, &kovo::LooperEngine::setTapeBassBoostDb, v.tapeBassBoost},
            {tapeBassQ, &kovo::LooperEngine::setTapeBassQ, v.tapeBassQ},
            {postLpfHz, &kovo::LooperEngine::setPostLowpassHz, v.postLowpassFrequencyHz},
            {postLpfQ, &kovo::LooperEngine::setPostLowpassQ, v.postLowpassQ},
            {postHpfHz, &kovo::LooperEngine::setPostHighpassHz, v.postHighpassFrequencyHz},
            {postHpfQ, &kovo::LooperEngine::setPostHighpassQ, v.postHighpassQ},
        };
        for (std::size_t i = 0; i < EnginePushRecord::kSetterArguments; ++i)
        {
            const auto& setter = setters[i];
            next.setters[i] = setter.argument;
            if (last == nullptr || !sameArgument(last->setters[i], setter.argument))
                status[setter.step] = (engine.*setter.set)(h, setter.argument);
        }
        routeLoopInput(h, v, last, next);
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
    if (r.applySettings)
        storeEnginePush(key, next);

    auto& stored = loopSettings[key];
    if (r.applySettings)
    {
        const double keptStart = stored.loopStartSeconds;
        const double keptLength = stored.loopLengthSeconds;
        static_cast<LoopControlValues&>(stored) = v;
        clampStoredModes(stored);
        stored.panSlewSeconds = panSlew;
        stored.volumeSlewSeconds = volumeSlew;
        stored.loopStartSeconds = keptStart;
        stored.loopLengthSeconds = keptLength;
        if (auto* entry = findLoopEntry(h))
        {
            entry->midiChannelMode = stored.midiChannelMode;
            entry->noteMode = stored.noteMode;
        }
    }
    if (r.windowUpdate == WindowUpdate::Start || r.windowUpdate == WindowUpdate::StartAndLength)
        stored.loopStartSeconds = v.loopStartSeconds;
    if (pushesLength)
        stored.loopLengthSeconds = length;
    return true;
}

void KovoProcessor::storeEnginePush(std::uint64_t key, const EnginePushRecord& record) noexcept
{
    // Records of loops that left the list make room; a record that finds none is simply not kept.
    if (enginePushes.full() && enginePushes.find(key) == enginePushes.end())
        for (auto it = enginePushes.begin(); it != enginePushes.end();)
            it = findLoopEntry(voiceHandleOfKey(it->first)) == nullptr ? enginePushes.erase(it) : it + 1;
    enginePushes.insert_or_assign(key, record);
}

void KovoProcessor::forgetEnginePushes() noexcept
{
    enginePushes.clear();
}

void KovoProcessor::routeLoopInput(kovo::VoiceHandle handle, const LoopControlValues& values,
                                   const EnginePushRecord* last, EnginePushRecord& next)
{
    next.routed = findLoopEntry(handle) != nullptr;
    next.inputLivePercent = values.inputLivePercent;
    next.loopInputPercentByLoopNumber = values.loopInputPercentByLoopNumber;
    const auto& percents = values.loopInputPercentByLoopNumber;
    const bool unchanged = last != nullptr && last->routed && next.routed &&
                           sameArgument(last->inputLivePercent, values.inputLivePercent) &&
                           std::equal(percents.begin(), percents.end(), last->loopInputPercentByLoopNumber.begin(),
                                      sameArgument);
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
