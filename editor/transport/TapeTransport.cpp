/*
 * Turns button presses into loop rates, set through the footer model, and into play, stop and seek
 * commands queued for the engine; recording is handed to the processor. The play, stop and wind
 * handlers work from a fresh copy of each loop's engine information and pass over loops the engine
 * does not answer for. Rates are remembered in the footer model as loops are played, wound or
 * stopped, and playLoop reads that memory back when a loop starts from rest. A handler reports
 * through the change callback once, after all its loops are done.
 */
#include "TapeTransport.h"

#include "EditorClock.h"
#include "footer/FooterModel.h"
#include "loops/LoopCommands.h"

#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMaxRate = 4.0;
constexpr double kDoubleTapSeconds = 0.3;
constexpr double kWindStep = 0.1;
// Fast-forward starts one step above normal speed, while rewind starts at plain reverse speed.
constexpr double kForwardFromRest = 1.1;
constexpr double kBackwardFromRest = -1.0;
} // namespace

// Both arguments are kept as references and must outlive this object.
TapeTransport::TapeTransport(KovoProcessor& owner, FooterModel& model)
    : processor(owner), footer(model), clock(nowSeconds)
{
}

void TapeTransport::setSelectedLoopQuery(std::function<std::optional<kovo::VoiceHandle>()> query)
{
    selectedLoop = std::move(query);
}

void TapeTransport::setOnTransportChanged(std::function<void()> callback)
{
    onTransportChanged = std::move(callback);
}

void TapeTransport::setClock(std::function<double()> newClock)
{
    // An empty function restores nowSeconds, so onTapePlay can call the clock without testing it.
    clock = newClock ? std::move(newClock) : std::function<double()>(nowSeconds);
}

bool TapeTransport::hasEngine() const
{
    return processor.isEngineReady();
}

void TapeTransport::transportChanged()
{
    if (onTransportChanged)
        onTransportChanged();
}

std::vector<kovo::VoiceHandle> TapeTransport::targets() const
{
    // An unset query counts as no selection, which makes every loop a target.
    if (const auto selected = selectedLoop ? selectedLoop() : std::nullopt)
        return {*selected};
    return processor.getLoopHandles();
}

std::optional<kovo::LoopInfo> TapeTransport::copyLoopInfo(kovo::VoiceHandle handle) const
{
    const auto info = processor.getEngine().getLoopInfo(handle);
    if (info.status != kovo::Status::ok)
        return std::nullopt;
    return info;
}

double TapeTransport::effectiveLoopRate(KovoProcessor& processor, kovo::VoiceHandle handle, double fallback)
{
    std::optional<double> known;
    // The first source that answers decides. If its rate is unusable, the later sources are not
    // asked and the fallback is used.
    if (const auto published = processor.getPublishedLoopControlState(handle))
        known = published->playbackRate;
    else if (const auto settings = processor.getLoopSettings(handle))
        known = settings->playbackRate;
    else if (const auto info = processor.getEngine().getLoopInfo(handle); info.status == kovo::Status::ok)
        known = info.rate;
    double rate = fallback;
    if (known && std::isfinite(*known) && std::abs(*known) >= 1e-6)
        rate = *known;
    // The fallback goes through the same test: a known rate of 0 with a fallback of -6 gives -4,
    // and with a fallback of 0 it gives 1.
    if (!std::isfinite(rate) || std::abs(rate) < 1e-6)
        return 1.0;
    return std::clamp(rate, -kMaxRate, kMaxRate);
}

void TapeTransport::playLoop(kovo::VoiceHandle handle, bool resetRate)
{
    if (!hasEngine())
        return;
    const auto info = copyLoopInfo(handle);
    if (!info)
        return;
    const double remembered = footer.rememberedRate(handle);
    double rate = 1.0;
    // Tested before resetRate, so a double tap on a recording loop ends the recording and keeps
    // the loop's rate instead of setting 1. No play command is queued here.
    if (info->isRecording)
    {
        processor.stopRecording(handle);
        rate = effectiveLoopRate(processor, handle, remembered);
    }
    else if (resetRate)
    {
        footer.setLoopRate(handle, 1.0);
        queueTransport(processor.getEngine(), handle, kovo::TransportCommand::Play);
    }
    else if (info->isPlaying)
        rate = effectiveLoopRate(processor, handle, info->rate);
    else
    {
        rate = effectiveLoopRate(processor, handle, remembered);
        footer.setLoopRate(handle, rate);
        queueTransport(processor.getEngine(), handle, kovo::TransportCommand::Play);
    }
    footer.rememberLoopRate(handle, rate);
}

void TapeTransport::onTapePlay()
{
    if (!hasEngine())
        return;
    const double now = clock();
    const bool doubleTap = lastPlayPressTime >= 0.0 && now - lastPlayPressTime <= kDoubleTapSeconds;
    // A double tap clears the time, so a third quick press starts a new pair: presses at 10.0,
    // 10.2 and 10.4 s count as single, double, single.
    lastPlayPressTime = doubleTap ? -1.0 : now;
    if (const auto selected = selectedLoop ? selectedLoop() : std::nullopt)
        playLoop(*selected, doubleTap);
    else
    {
        const auto handles = processor.getLoopHandles();
        if (handles.empty())
            return;
        for (const auto handle : handles)
        {
            const auto info = copyLoopInfo(handle);
            if (!info)
                continue;
            // On a single press, loops already playing at rate 1 and not recording are left out,
            // as there is nothing to change for them.
            const bool offRate = info->isPlaying && std::abs(info->rate - 1.0) > 1e-6;
            if (doubleTap || !info->isPlaying || info->isRecording || offRate)
                playLoop(handle, doubleTap);
        }
    }
    transportChanged();
}

template <typename NewRate> void TapeTransport::windEveryTarget(NewRate&& newRate)
{
    for (const auto handle : targets())
    {
        const auto info = copyLoopInfo(handle);
        if (!info || !hasEngine())
            continue;
        // The limit is applied after the step, so a loop at 3.95 winds to 4 and stays there on
        // further presses.
        const double rate = std::clamp(newRate(*info), -kMaxRate, kMaxRate);
        footer.setLoopRate(handle, rate);
        queueTransport(processor.getEngine(), handle, kovo::TransportCommand::Play);
        footer.rememberLoopRate(handle, rate);
    }
    transportChanged();
}

void TapeTransport::onTapeFastForward()
{
    // A loop playing backwards jumps straight to 1.1 instead of slowing down step by step; one
    // playing at 1.1 goes on to 1.2.
    windEveryTarget([](const kovo::LoopInfo& info)
                    { return info.isPlaying && info.rate > 0.0 ? info.rate + kWindStep : kForwardFromRest; });
}

void TapeTransport::onTapeRewind()
{
    // The mirror case: a loop playing forwards at 2 turns to -1 at once, and the next press gives
    // -1.1.
    windEveryTarget([](const kovo::LoopInfo& info)
                    { return info.isPlaying && info.rate < 0.0 ? info.rate - kWindStep : kBackwardFromRest; });
}

void TapeTransport::onTapeStop()
{
    if (!hasEngine())
        return;
    for (const auto handle : targets())
    {
        const auto info = copyLoopInfo(handle);
        if (!info)
            continue;
        // Taken from the state before this press acts, so the press that stops a loop does not
        // also rewind it; only the next one does.
        const bool wasStopped = !info->isPlaying && !info->isRecording;
        // Remembered at each stop so that a later play resumes at this rate.
        footer.rememberLoopRate(handle, effectiveLoopRate(processor, handle, info->rate));
        if (info->isRecording)
            processor.stopRecording(handle);
        // Tested separately from recording, since a loop reported as both needs both calls.
        if (info->isPlaying)
            queueTransport(processor.getEngine(), handle, kovo::TransportCommand::Stop);
        if (wasStopped)
            queueSeekNormalised(processor.getEngine(), handle, 0.0);
    }
    transportChanged();
}

void TapeTransport::onTapeRecord()
{
    // Unlike the other buttons, record does not fall back to all loops: with none selected nothing
    // is toggled, though the callback still runs.
    if (const auto selected = selectedLoop ? selectedLoop() : std::nullopt)
        processor.toggleRecord(*selected);
    transportChanged();
}
