/*
 * Turns requests on one loop into commands queued on the engine, stamped with its sample clock.
 * Each public function queries the loop first, and a failed query returns its status with nothing
 * queued. Otherwise the caller gets the status of the queueing itself.
 */
#include "loops/LoopCommands.h"

#include "EngineCommand.h"

#include <cmath>

namespace
{
kovo::Status queueSwitch(kovo::LooperEngine& engine, kovo::VoiceHandle loop, kovo::EngineCommandKind kind, bool on)
{
    auto command = kovo::EngineCommand::forVoice(kind, loop, engine.getSampleClock());
    command.value = on ? 1.0 : 0.0;
    return engine.queueCommand(loop, command);
}
} // namespace

kovo::Status queueSeekNormalised(kovo::LooperEngine& engine, kovo::VoiceHandle loop, double fraction)
{
    const auto info = engine.getLoopInfo(loop);
    if (info.status != kovo::Status::ok)
        return info.status;
    // NaN needs the finite check, as both range comparisons are false for it.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return kovo::Status::invalid_argument;
    const auto window = engine.getLoopBoundsSeconds(loop);
    if (window.status != kovo::Status::ok)
        return window.status;
    // Negated so that a NaN bound is refused along with an empty or reversed window.
    if (!(window.end > window.start))
        return kovo::Status::invalid_state;

    // The first active head's rate wins; the loop's own rate stands if the head query fails or no
    // head is active.
    double rate = info.rate;
    if (const auto heads = engine.getPlayHeads(loop); heads.status == kovo::Status::ok)
        for (const auto& head : heads.heads)
            if (head.kind == kovo::PlayHeadSnapshot::kActiveHead)
            {
                rate = head.rate;
                break;
            }
    auto command = kovo::EngineCommand::forVoice(kovo::EngineCommandKind::Seek, loop, engine.getSampleClock());
    // In a window from 2 s to 6 s, a fraction of 0.25 seeks to 2 + 0.25 * 4 = 3 s.
    command.seekSeconds = window.start + fraction * (window.end - window.start);
    command.seekRate = rate;
    return engine.queueCommand(loop, command);
}

kovo::Status queueTransport(kovo::LooperEngine& engine, kovo::VoiceHandle loop, kovo::TransportCommand command)
{
    const auto info = engine.getLoopInfo(loop);
    if (info.status != kovo::Status::ok)
        return info.status;
    using Kind = kovo::EngineCommandKind;
    switch (command)
    {
    case kovo::TransportCommand::TogglePlay:
        // A loop that plays while recording only stops recording here; stopping playback takes
        // another toggle.
        if (info.isPlaying && info.isRecording)
            return queueSwitch(engine, loop, Kind::SetRecordEnabled, false);
        return queueSwitch(engine, loop, Kind::SetPlaybackEnabled, !info.isPlaying);
    case kovo::TransportCommand::Play:
        return queueSwitch(engine, loop, Kind::SetPlaybackEnabled, true);
    case kovo::TransportCommand::Stop:
        return queueSwitch(engine, loop, Kind::SetPlaybackEnabled, false);
    case kovo::TransportCommand::RecordOff:
        return queueSwitch(engine, loop, Kind::SetRecordEnabled, false);
    default:
        // Recording starts go through the processor's record transport, which keeps the take.
        return kovo::Status::invalid_argument;
    }
}
