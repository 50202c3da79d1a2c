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
        status[rate] = engine.setRate(h, v.playbackRate);
        status[fade] = engine.setFadeTimeSeconds(h, fade);
        status[postRoll] = engine.setPostRollSeconds(h, fade);
        status[send1] = engine.setReverbSend(h, v.sendBus1);
        status[tapeBias] = engine.setTapeBias(h, v.tapeBias);
        status[tapePregain] = engine.setTapePregain(h, v.tapePregain + 1.0);
        status[tapeBassFrequency] = engine.setTapeBassFrequencyHz(h, v.tapeBassFrequency);
        status[tapeBassBoost] = engine.setTapeBassBoostDb(h, v.tapeBassBoost);
        status[tapeBassQ] = engine.setTapeBassQ(h, v.tapeBassQ);
        status[postLpfHz] = engine.setPostLowpassHz(h, v.postLowpassFrequencyHz);
        status[postLpfQ] = engine.setPostLowpassQ(h, v.postLowpassQ);
        status[postHpfHz] = engine.setPostHighpassHz(h, v.postHighpassFrequencyHz);
        status[postHpfQ] = engine.setPostHighpassQ(h, v.postHighpassQ);
        applyLoopInputRouting(h, v);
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
        return false;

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
