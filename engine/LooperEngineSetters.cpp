// Per-loop settings, window setters and global flags of the LooperEngine.
#include "LooperEngine.h"

#include "Decibels.h"
#include "SettingClamps.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
// Changes a loop's settings by checking its handle and then handing the value to the voice in that
// slot, or to the router for live input and loop-to-loop feed gains. Voice changes go through one
// helper that also republishes the slot's readout, or marks it as owed while a settings batch is
// open; ending the batch publishes what is owed. Window setters turn fractions, a length or a
// start into a pair of seconds and leave the actual change to setLoopBoundsSeconds. A patch of
// optional settings is applied by calling the same setters in a fixed order, stopping at the first
// failure.
constexpr std::uint64_t kMaxFrameNumber = 0xFFFFFFFFull;
}

// Runs apply on the voice behind the handle and returns its status. The handle check has to come
// first, because slotIndex() is used directly as an index into voices and readoutOwed.
template <typename Apply> Status LooperEngine::withVoice(VoiceHandle handle, Apply&& apply) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    const auto status = apply(voices[handle.slotIndex()]);
    // The readout is published or marked whatever apply returned, so a change that was only partly
    // accepted still shows up. Inside a batch, ten changes to one loop leave a single mark and so
    // cost one publish.
    if (settingsBatch)
        readoutOwed[handle.slotIndex()] = 1;
    else
        publishReadout(handle.slotIndex());
    return status;
}

// Closes the batch and publishes each marked slot that is still active, once, in slot order.
void LooperEngine::endSettingsBatch() noexcept
{
    // Cleared before the loop, so from here on withVoice publishes directly again instead of
    // adding marks.
    settingsBatch = false;
    for (std::uint32_t slot = 0; slot < readoutOwed.size(); ++slot)
    {
        if (readoutOwed[slot] == 0)
            continue;
        // The mark is dropped before the active check, so a loop that went away during the batch
        // leaves no debt behind for a later user of its slot.
        readoutOwed[slot] = 0;
        if (isActiveSlot(slot))
            publishReadout(slot);
    }
}

// Like the other one-line setters, this does no range check of its own: the value goes to the
// voice unchanged and the voice's status comes back to the caller.
Status LooperEngine::setBufferKeepFilterCutoffHz(VoiceHandle handle, double hz) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setBufferKeepFilterCutoffHz(hz); });
}

Status LooperEngine::setBufferKeepGain(VoiceHandle handle, double gain) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setBufferKeepGain(gain); });
}

Status LooperEngine::setBufferKeepSlew(VoiceHandle handle, double seconds) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setBufferKeepSlew(seconds); });
}

Status LooperEngine::setInputWriteGain(VoiceHandle handle, double gain) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setInputWriteGain(gain); });
}

Status LooperEngine::setInputWriteSlew(VoiceHandle handle, double seconds) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setInputWriteSlew(seconds); });
}

Status LooperEngine::setFadeTimeSeconds(VoiceHandle handle, double seconds) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setFadeTimeSeconds(seconds); });
}

Status LooperEngine::setRate(VoiceHandle handle, double rate) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setRate(rate); });
}

Status LooperEngine::setPan(VoiceHandle handle, double pan, double slewSeconds) noexcept
{
    return withVoice(handle,
                     [&](TapeVoice& voice)
                     {
                         // Both values are checked before either changes, so a bad pan never leaves a new slew behind.
                         if (!allFinite(pan) || std::isnan(slewSeconds))
                             return Status::invalid_argument;
                         // The slew goes in first, and if the voice refuses it the pan is not
                         // touched. An infinite slew passes the check above, so the voice decides
                         // on it.
                         const auto status = voice.setPanSlewSeconds(slewSeconds);
                         return status != Status::ok ? status : voice.setPan(pan);
                     });
}

Status LooperEngine::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setVolumeGain(gain); });
}

Status LooperEngine::setVolumeDb(VoiceHandle handle, double db, double slewSeconds) noexcept
{
    return withVoice(handle,
                     [&](TapeVoice& voice)
                     {
                         // Minus infinity is let through on purpose of the sign test, since it is
                         // the decibel value of zero gain; plus infinity and NaN are refused
                         // before the slew or the gain changes.
                         if (std::isnan(db) || (std::isinf(db) && db > 0.0) || std::isnan(slewSeconds))
                             return Status::invalid_argument;
                         const auto status = voice.setVolumeSlewSeconds(slewSeconds);
                         return status != Status::ok ? status : voice.setVolumeGain(dbToGain(db));
                     });
}

Status LooperEngine::setPostRollSeconds(VoiceHandle handle, double seconds) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setPostRollSeconds(seconds); });
}

Status LooperEngine::setRecordMode(VoiceHandle handle, int mode) noexcept
{
    return withVoice(handle,
                     [&](TapeVoice& voice)
                     {
                         // The returned status covers the handle check only; nothing the voice
                         // does with the mode is reported back.
                         voice.setRecordMode(mode);
                         return Status::ok;
                     });
}

Status LooperEngine::setRecordLengthFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setRecordLengthFrames(frames); });
}

Status LooperEngine::setPostHighpassHz(VoiceHandle handle, double hz) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setPostHighpassHz(hz); });
}

Status LooperEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setPostHighpassQ(q); });
}

Status LooperEngine::setPostLowpassHz(VoiceHandle handle, double hz) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setPostLowpassHz(hz); });
}

Status LooperEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.setPostLowpassQ(q); });
}

Status LooperEngine::setTapeBassBoostDb(VoiceHandle handle, double db) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.tapeStage().setBassBoostDb(db); });
}

Status LooperEngine::setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.tapeStage().setBassFrequencyHz(hz); });
}

Status LooperEngine::setTapeBassQ(VoiceHandle handle, double q) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.tapeStage().setBassQ(q); });
}

Status LooperEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.tapeStage().setBias(bias); });
}

Status LooperEngine::setTapePregain(VoiceHandle handle, double gain) noexcept
{
    return withVoice(handle, [&](TapeVoice& voice) { return voice.tapeStage().setPregain(gain); });
}

// Gains live in the router, not the voice, so this bypasses withVoice: no readout is published or
// marked here, and an open batch does not affect it.
Status LooperEngine::setLiveInputGain(VoiceHandle handle, double left, double right) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    // Has to precede the clamp, which would pass NaN through and turn infinity into 1.0. Finite
    // values are limited instead of refused, so 1.5 becomes 1.0 and -0.2 becomes 0.0.
    if (!allFinite(left, right))
        return Status::invalid_argument;
    return router->setLiveInputGains(handle.slotIndex(), std::clamp(left, 0.0, 1.0), std::clamp(right, 0.0, 1.0));
}

GainPairResult LooperEngine::getLiveInputGain(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, 0.0, 0.0};
    return router->getLiveInputGains(handle.slotIndex());
}

Status LooperEngine::setLoopFeedGain(VoiceHandle source, VoiceHandle target, double left, double right) noexcept
{
    // The target is checked before the source, so with two bad handles the caller gets the
    // target's status. getLoopFeedGain keeps the same order.
    if (const auto status = checkLoop(target); status != Status::ok)
        return status;
    if (const auto status = checkLoop(source); status != Status::ok)
        return status;
    // A loop may not feed itself.
    if (source == target || !allFinite(left, right))
        return Status::invalid_argument;
    // The router takes the target slot first and the source slot second, the reverse of this
    // method's parameters; swapping them would set the feed in the opposite direction.
    return router->setFeedGains(target.slotIndex(), source.slotIndex(), std::clamp(left, 0.0, 1.0),
                                std::clamp(right, 0.0, 1.0));
}

GainPairResult LooperEngine::getLoopFeedGain(VoiceHandle source, VoiceHandle target) const noexcept
{
    for (const auto handle : {target, source})
        if (const auto status = checkLoop(handle); status != Status::ok)
            return {status, 0.0, 0.0};
    return router->getFeedGains(target.slotIndex(), source.slotIndex());
}

// Needs a prepared engine but no handle, as the flag belongs to the engine and not to one loop.
// The value is stored as given.
Status LooperEngine::setGlobalFlag(std::uint8_t flag) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    recordChainFlag = flag;
    return Status::ok;
}

// Sets the window from two fractions of a reference range: the recorded window if there is a
// non-empty one, otherwise the current window.
Status LooperEngine::setLoopBoundsNormalised(VoiceHandle handle, double a, double b) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (!(sampleRate > 0.0) || !allFinite(a, b))
        return Status::invalid_argument;
    a = std::clamp(a, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    // Tested after clamping, so a pair lying wholly outside the range is refused too: 1.2 and 1.5
    // both become 1.0.
    if (a >= b)
        return Status::invalid_argument;
    const auto& voice = voices[handle.slotIndex()];
    std::uint32_t start = voice.getWindowStartFrame();
    std::uint32_t end = voice.getWindowEndFrame();
    // Measuring against the recorded window keeps the fractions tied to the recording, however
    // narrow the current window is.
    if (voice.hasRecordedWindow() && voice.getRecordedWindowStartFrame() < voice.getRecordedWindowEndFrame())
    {
        start = voice.getRecordedWindowStartFrame();
        end = voice.getRecordedWindowEndFrame();
    }
    if (start >= end)
        return Status::invalid_state;
    // With frames 48000 to 144000 at 48000 Hz the range starts at 1.0 s and lasts 2.0 s, so
    // fractions 0.25 and 0.75 give 1.5 s and 2.5 s.
    const double rangeStart = start / sampleRate;
    const double rangeLength = end / sampleRate - rangeStart;
    if (!(rangeLength > 0.0))
        return Status::invalid_state;
    return setLoopBoundsSeconds(handle, rangeStart + a * rangeLength, rangeStart + b * rangeLength);
}

// Keeps the window's start and moves its end. At 48000 Hz, a start at frame 12000 and a length of
// 0.5 s give 24000 frames, so the bounds passed on are 0.25 s and 0.75 s.
Status LooperEngine::setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    // The negated comparisons also catch NaN, which fails every ordering test; isfinite is there
    // for infinity.
    if (!(sampleRate > 0.0) || !(seconds > 0.0) || !std::isfinite(seconds))
        return Status::invalid_argument;
    const auto& voice = voices[handle.slotIndex()];
    const std::uint64_t start = voice.getWindowStartFrame();
    const auto length = static_cast<std::uint64_t>(std::llround(seconds * sampleRate));
    // A positive length can still round to no frames: 0.00001 s at 48000 Hz is 0.48 of a frame. An
    // end past the buffer's capacity is refused, not shortened.
    if (length == 0 || start + length > voice.getCapacityFrames() || start + length > kMaxFrameNumber)
        return Status::invalid_argument;
    return setLoopBoundsSeconds(handle, start / sampleRate, (start + length) / sampleRate);
}

// Moves the whole window and keeps its length. A start too near the end of the buffer is pulled
// back instead of refused.
Status LooperEngine::setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (!(sampleRate > 0.0) || !(seconds >= 0.0) || !std::isfinite(seconds))
        return Status::invalid_argument;
    const auto& voice = voices[handle.slotIndex()];
    const std::uint64_t start = voice.getWindowStartFrame();
    const std::uint64_t end = voice.getWindowEndFrame();
    const std::uint64_t capacity = voice.getCapacityFrames();
    // Guarantees length is at least one frame and no more than capacity; without it the unsigned
    // subtraction capacity - length below could wrap to a huge number.
    if (end <= start || end - start > capacity)
        return Status::invalid_state;
    const auto length = end - start;
    const auto wanted = static_cast<std::uint64_t>(std::llround(seconds * sampleRate));
    // With a capacity of 480000 frames and a length of 96000, a wanted start of 480000 becomes
    // 384000, so the window ends exactly at the capacity.
    const auto newStart = std::min(wanted, capacity - length);
    return setLoopBoundsSeconds(handle, newStart / sampleRate, (newStart + length) / sampleRate);
}

// Applies the settings present in the patch one after another. There is no rollback: when a step
// fails, the later ones are skipped and the earlier ones stay in force.
Status LooperEngine::applyLoopSettings(VoiceHandle handle, const LoopSettingsPatch& patch) noexcept
{
    const auto step = [&](bool present, auto&& apply) -> Status
    {
        // An absent setting counts as success before the handle is looked at, so a patch with
        // nothing set returns ok for any handle.
        if (!present)
            return Status::ok;
        if (const auto status = checkLoop(handle); status != Status::ok)
            return status;
        return apply();
    };

    auto status =
        step(patch.hasLiveInputGainLeft || patch.hasLiveInputGainRight,
             [&]
             {
                 // The router sets both channels together, so the one missing from the patch is
                 // filled with its current value. With 0.8 and 0.6 in place, a patch of left 0.4
                 // writes 0.4 and 0.6.
                 const auto current = router->getLiveInputGains(handle.slotIndex());
                 if (current.status != Status::ok)
                     return current.status;
                 return setLiveInputGain(handle, patch.hasLiveInputGainLeft ? patch.liveInputGainLeft : current.left,
                                         patch.hasLiveInputGainRight ? patch.liveInputGainRight : current.right);
             });
    if (status == Status::ok)
        status = step(patch.hasInputWriteGain, [&] { return setInputWriteGain(handle, patch.inputWriteGain); });
    if (status == Status::ok)
        status = step(patch.hasBufferKeepGain, [&] { return setBufferKeepGain(handle, patch.bufferKeepGain); });
    if (status == Status::ok)
        status = step(patch.hasKeepFilterCutoff,
                      [&] { return setBufferKeepFilterCutoffHz(handle, patch.keepFilterCutoffHz); });
    // The slew has no presence test of its own here: when the pan is present, its slew is applied
    // with it. The volume step works the same way.
    if (status == Status::ok)
        status = step(patch.hasPan, [&] { return setPan(handle, patch.pan, patch.panSlewSeconds); });
    if (status == Status::ok)
        status = step(patch.hasVolume, [&] { return setVolumeDb(handle, patch.volumeDb, patch.volumeSlewSeconds); });
    if (status == Status::ok)
        status =
            step(patch.hasNoteEnvelope,
                 [&]
                 {
                     // The envelope is normalised before it reaches the voice, and the voice can
                     // still refuse it, which ends the patch here.
                     return withVoice(handle, [&](TapeVoice& voice)
                                      { return voice.setNoteEnvelope(normalisedNoteEnvelope(patch.noteEnvelope)); });
                 });
    if (status == Status::ok)
        status = step(patch.hasTapeStopMode,
                      [&]
                      {
                          return withVoice(handle,
                                           [&](TapeVoice& voice)
                                           {
                                               // The mode is normalised first and the step then
                                               // reports ok, so once the handle passes this last
                                               // step cannot fail.
                                               voice.setTapeStopMode(normalisedTapeStopMode(patch.tapeStopMode));
                                               return Status::ok;
                                           });
                      });
    return status;
}
} // namespace kovo
