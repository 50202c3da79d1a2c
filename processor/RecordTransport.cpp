/*
 * Starts, arms, stops and aborts the recording of loops, and moves a record chain to the next loop
 * when the current one wraps. Operations such as toggle, start and stop first check whether the
 * calling thread may touch the arms, takes and chain; if not, they hand a request over and wait
 * for its result. An arm waits in a table until the input reaches the threshold and then becomes a
 * normal start. A start without fixed length stores a take, from which the stop can cut the loop
 * window to the stretch just recorded.
 */
#include "RecordTransport.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// A threshold of -120 dB means off, and so does anything up to 0.000001 dB above it.
constexpr double kThresholdOffLimitDb = -119.999999;
constexpr double kThresholdFloorDb = -120.0;
constexpr double kThresholdSilentBelowDb = -100.0;
constexpr double kDefaultRecordLengthSeconds = 60.0;
// Rates at or below this are not used as a divisor, so a stopped loop does not ask for an endless
// recording.
constexpr double kSlowestRecordRate = 0.000001;
// Far beyond any loop buffer, and still exactly representable as a frame count.
constexpr double kMaxRecordFrames = 9.0e15;
constexpr double kDefaultPostRollSeconds = 0.1;
constexpr double kFallbackSampleRate = 48000.0;
// A handed-over request whose blocks stop coming for this long (or four blocks, when longer) is taken back.
constexpr double kMinimumStallSeconds = 0.1;
constexpr double kStallBlocks = 4.0;
constexpr auto kHandOverPollInterval = std::chrono::microseconds(200);

bool isOk(kovo::Status status) noexcept
{
    return status == kovo::Status::ok;
}
} // namespace

// NaN compares false and so counts as off.
bool isRecordThresholdOn(double thresholdDb) noexcept
{
    return thresholdDb > kThresholdOffLimitDb;
}

// -6 dB gives about 0.501 and anything above 0 dB gives 1. From -100 dB down the gain is zero,
// which even a silent sample reaches, so a threshold of -110 dB is on but fires at the first
// frame.
double recordThresholdGain(double thresholdDb) noexcept
{
    const double clamped = std::clamp(thresholdDb, kThresholdFloorDb, 0.0);
    return clamped > kThresholdSilentBelowDb ? std::pow(10.0, clamped / 20.0) : 0.0;
}

// Counts the frames that pass while the loop window plays once: 2 s at 48000 Hz and rate 0.5 last
// 4 s, so 192000 frames, and rate -2 gives 48000. The caller must pass a sample rate above zero.
// The result is at least one frame.
std::uint64_t fixedRecordLengthFrames(double sampleRate, double lengthSeconds, double rate) noexcept
{
    const double oneSample = 1.0 / sampleRate;
    double length = std::isfinite(lengthSeconds) && lengthSeconds > 0.0 ? lengthSeconds : oneSample;
    const double speed = std::abs(rate);
    if (std::isfinite(speed) && speed > kSlowestRecordRate)
        length /= speed;
    // Dividing by the speed can overflow or underflow, so the length is checked again.
    if (!std::isfinite(length) || !(length > 0.0))
        length = oneSample;
    const double frames = length * sampleRate;
    // The negated comparison also catches NaN.
    if (!std::isfinite(frames) || !(frames > 1.0))
        return 1;
    return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(std::min(frames, kMaxRecordFrames))));
}

// With a window from 0 to 4 s, a take from 1 to 3 s gives 1 to 3 s. A take that began before the
// window starts at the window's start, and a stop at or before the start still leaves one sample.
// The result stays inside the old window.
std::optional<TruncatedWindow> truncatedRecordWindow(double takeStartSeconds, double stopSeconds, double windowStart,
                                                     double windowEnd, double oneSampleSeconds) noexcept
{
    if (!std::isfinite(takeStartSeconds) || !std::isfinite(stopSeconds) || !std::isfinite(windowStart) ||
        !std::isfinite(windowEnd))
        return std::nullopt;
    // A window of one sample or less has nothing to cut.
    if (!(windowEnd > windowStart + oneSampleSeconds))
        return std::nullopt;
    TruncatedWindow window;
    // A start close to the end is pulled back, so that one sample still fits before the end.
    window.startSeconds = takeStartSeconds >= windowStart
                              ? std::max(windowStart, std::min(takeStartSeconds, windowEnd - oneSampleSeconds))
                              : windowStart;
    window.endSeconds = window.startSeconds + oneSampleSeconds > stopSeconds ? window.startSeconds + oneSampleSeconds
                                                                             : std::min(windowEnd, stopSeconds);
    return window;
}

// Tries in order: disarm, stop, then start or arm. The result tells whether that one step worked,
// not whether the loop is now recording.
bool KovoProcessor::toggleRecord(kovo::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!mayTouchRecordState())
        return handOverRecordRequest(RecordRequestKind::Toggle, loop);

    // A toggle of an armed loop only disarms it.
    if (cancelChainRecordArm(loop) || cancelSingleRecordArm(loop))
    {
        forgetRecordTake(loop);
        return true;
    }

    const bool chainOn = isRecordChainEnabled();
    const auto info = engine.getLoopInfo(loop);
    if (isOk(info.status))
    {
        if (info.isRecording && chainOn)
        {
            // The chain ends before the stop, so it cannot move on to another loop even if the
            // stop fails. A chain that is on some other loop is left alone.
            if (recordChain.active && recordChain.currentLoop && sameVoiceHandle(*recordChain.currentLoop, loop))
                cancelRecordChain();
            removeRecordArm(loop);
            return stopRecording(loop);
        }
        if (info.isRecording)
        {
            // The take may be forgotten only after the stop, which needs it to cut the window.
            const bool stopped = stopRecording(loop);
            forgetRecordTake(loop);
            if (stopped)
                cancelSingleRecordArm(loop);
            return stopped;
        }
        if (chainOn)
        {
            forgetRecordTake(loop);
            return startRecordChain(loop);
        }
        const bool started = startOrArmRecording(loop);
        if (!started)
            forgetRecordTake(loop);
        return started;
    }

    // Without loop info, the engine's record switch alone decides between stop and start.
    removeRecordArm(loop);
    const auto recording = engine.isRecordEnabled(loop);
    if (!isOk(recording.status))
    {
        forgetRecordTake(loop);
        return false;
    }
    if (recording.value)
        return stopRecording(loop);
    forgetRecordTake(loop);
    return chainOn ? startRecordChain(loop) : startOrArmRecording(loop);
}

bool KovoProcessor::startOrArmRecording(kovo::VoiceHandle loop)
{
    if (!isRecordThresholdEnabled())
    {
        loopDirectory->setRecordArmed(loop, false);
        const bool started = startRecording(loop);
        if (!started)
            forgetRecordTake(loop);
        return started;
    }
    // An armed loop has no take yet; startRecording stores one when the arm fires.
    forgetRecordTake(loop);
    return armLoop(loop, RecordArmKind::Single);
}

bool KovoProcessor::startRecordChain(kovo::VoiceHandle loop)
{
    if (!isEngineReady() || !isRecordChainEnabled() || !loopDirectory->isListed(loop))
        return false;
    // Only one chain can wait or run, so earlier chain arms and the old chain state go before the
    // new one is set up.
    removeRecordArm(loop);
    forgetRecordTake(loop);
    cancelRecordArmsOfKind(RecordArmKind::ChainStart);
    recordChain.reset();

    if (!isRecordThresholdEnabled())
    {
        const bool started = startRecording(loop);
        if (started)
        {
            // Set only after a successful start, so a failed one leaves no active chain behind.
            recordChain.active = true;
            recordChain.currentLoop = loop;
        }
        return started;
    }
    // The chain becomes active only when this arm fires.
    return armLoop(loop, RecordArmKind::ChainStart);
}

// Clears the arm flag, sets up the engine, notes where the take begins and only then switches
// recording on. Called from the threshold or the chain, it runs directly on the thread that holds
// the live state.
bool KovoProcessor::startRecording(kovo::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!mayTouchRecordState())
        return handOverRecordRequest(RecordRequestKind::Start, loop);

    loopDirectory->setRecordArmed(loop, false);
    if (!prepareLoopForRecording(loop))
        return false;

    if (getLoopRecordMode(loop) == 1)
    {
        // A fixed-length recording keeps no take, so a later stop leaves its window as it is.
        forgetRecordTake(loop);
    }
    else
    {
        // Filled in only when both readings succeed, but stored in either case, so that a take
        // from an earlier recording cannot be used by mistake.
        RecordTake take;
        const auto wraps = engine.getLoopWrapCount(loop);
        const auto info = engine.getLoopInfo(loop);
        if (isOk(wraps.status) && isOk(info.status) && std::isfinite(info.positionSeconds))
            take = {true, info.positionSeconds, wraps.count, info.rate > 0.0};
        storeRecordTake(loop, take);
    }

    // The position and wrap count above must be read before this command, since they mark the
    // point where the take begins.
    if (isOk(engine.transport(loop, kovo::TransportCommand::PlayAndRecord)))
    {
        noteRecordStartOnMutedInput();
        return true;
    }
    forgetRecordTake(loop);
    return false;
}

// Sets post-roll and record mode, which the engine needs before recording begins. The loop's fade
// time serves as post-roll, with negative values raised to zero; a loop without stored settings
// gets 0.1 s.
bool KovoProcessor::prepareLoopForRecording(kovo::VoiceHandle loop)
{
    const auto settings = loopDirectory->recordSettings(loop);
    const double postRoll = settings ? std::max(0.0, settings->fadeTimeSeconds) : kDefaultPostRollSeconds;
    if (!isOk(engine.setPostRollSeconds(loop, postRoll)))
        return false;
    // The engine counts modes the other way round: its mode 0 records a given number of frames and stops, its
    // mode 1 records until told to stop.
    if (getLoopRecordMode(loop) == 1)
        return isOk(engine.setRecordMode(loop, 0)) &&
               isOk(engine.setRecordLengthFrames(loop, computeFixedRecordLengthFrames(loop)));
    return isOk(engine.setRecordMode(loop, 1));
}

// A loop without stored settings records until it is stopped.
int KovoProcessor::getLoopRecordMode(kovo::VoiceHandle loop) const noexcept
{
    const auto settings = loopDirectory->recordSettings(loop);
    return settings ? clampBinaryMode(settings->recordMode) : 0;
}

std::uint64_t KovoProcessor::computeFixedRecordLengthFrames(kovo::VoiceHandle loop) const noexcept
{
    // The engine's rate comes first, then the processor's, then 48000 Hz. With neither stored
    // settings nor loop info, that last rate gives 60 s, or 2880000 frames.
    double sampleRate = getEngineSampleRate();
    if (!(sampleRate > 0.0))
        sampleRate = getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;

    double length = kDefaultRecordLengthSeconds;
    double rate = 1.0;
    if (const auto settings = loopDirectory->recordSettings(loop))
    {
        length = settings->loopLengthSeconds;
        rate = settings->playbackRate;
    }
    // What the engine plays now wins over what was stored.
    if (const auto info = engine.getLoopInfo(loop); isOk(info.status))
    {
        length = info.loopLengthSeconds;
        rate = info.rate;
    }
    return fixedRecordLengthFrames(sampleRate, length, rate);
}

bool KovoProcessor::stopRecording(kovo::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!mayTouchRecordState())
        return handOverRecordRequest(RecordRequestKind::Stop, loop);

    // Read before RecordOff, so that the values describe the take while it is still recording. If
    // a reading fails, the stop still succeeds and only the window cut is left out.
    const auto info = engine.getLoopInfo(loop);
    const auto bounds = engine.getLoopBoundsSeconds(loop);
    const auto wraps = engine.getLoopWrapCount(loop);
    // On failure the take is kept, so a second stop can still cut the window.
    if (!isOk(engine.transport(loop, kovo::TransportCommand::RecordOff)))
        return false;
    if (isOk(info.status) && isOk(bounds.status) && isOk(wraps.status))
        applyAutoTruncation(loop, info, bounds, wraps.count);
    forgetRecordTake(loop);
    return true;
}

// Returns false when nothing was cut; stopRecording does not treat that as a failure.
bool KovoProcessor::applyAutoTruncation(kovo::VoiceHandle loop, const kovo::LoopInfo& info,
                                        const kovo::LoopBoundsResult& bounds, std::uint64_t wrapCountNow)
{
    if (!isAutoTruncationEnabled())
        return false;
    // Only a forward take that has not wrapped yet recorded one stretch of the window.
    const auto* take = recordTakes.find(voiceHandleKey(loop));
    // If the take began at wrap count 3 and the count is now 4, it has run past the loop end and
    // its start and stop no longer enclose one stretch.
    if (take == nullptr || !take->valid || !take->forward || wrapCountNow > take->startWrapCount)
        return false;

    const double sampleRate = getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;
    const auto window = truncatedRecordWindow(take->startPositionSeconds, info.positionSeconds, bounds.start,
                                              bounds.end, 1.0 / sampleRate);
    // The engine comes first, so the directory stores only a window the engine accepted. It keeps
    // start and length: a cut to 1 to 3 s is stored as 1 and 2.
    if (!window || !isOk(engine.setLoopBoundsSeconds(loop, window->startSeconds, window->endSeconds)))
        return false;
    loopDirectory->storeLoopWindow(loop, window->startSeconds, window->endSeconds - window->startSeconds);
    return true;
}

// Unlike stopRecording, this leaves the loop window uncut.
bool KovoProcessor::abortRecording(kovo::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!mayTouchRecordState())
        return handOverRecordRequest(RecordRequestKind::Abort, loop);
    if (!isOk(engine.transport(loop, kovo::TransportCommand::RecordOff)))
        return false;
    forgetRecordTake(loop);
    return true;
}

// False when the loop has no arm of this kind, which lets toggleRecord go on to its next step.
bool KovoProcessor::cancelSingleRecordArm(kovo::VoiceHandle loop)
{
    const auto* arm = recordArms.find(voiceHandleKey(loop));
    if (arm == nullptr || arm->kind != RecordArmKind::Single)
        return false;
    removeRecordArm(loop);
    return true;
}

bool KovoProcessor::cancelChainRecordArm(kovo::VoiceHandle loop)
{
    const auto* arm = recordArms.find(voiceHandleKey(loop));
    if (arm == nullptr || arm->kind != RecordArmKind::ChainStart || !sameVoiceHandle(arm->loop, loop))
        return false;
    removeRecordArm(loop);
    // The chain this arm was to start is dropped with it.
    recordChain.reset();
    return true;
}

// The flag and the take are cleared inside the erase callback, where the arm can still tell which
// loop it belongs to.
void KovoProcessor::cancelRecordArmsOfKind(RecordArmKind kind)
{
    recordArms.eraseIf(
        [this, kind](std::uint64_t, const RecordArm& arm)
        {
            if (arm.kind != kind)
                return false;
            loopDirectory->setRecordArmed(arm.loop, false);
            if (kind == RecordArmKind::Single)
                forgetRecordTake(arm.loop);
            return true;
        });
}

// Drops the chain and its waiting arms but sends the engine no command, so a loop that is
// recording goes on.
void KovoProcessor::cancelRecordChain()
{
    if (!mayTouchRecordState())
    {
        handOverRecordRequest(RecordRequestKind::CancelChain, kovo::VoiceHandle::none());
        return;
    }
    cancelRecordArmsOfKind(RecordArmKind::ChainStart);
    recordChain.reset();
}

// Clears only the flags in the loop directory; the arm table is not touched.
void KovoProcessor::clearRecordArmFlags()
{
    if (!mayTouchRecordState())
    {
        handOverRecordRequest(RecordRequestKind::ClearArmFlags, kovo::VoiceHandle::none());
        return;
    }
    loopDirectory->clearRecordArmFlags();
}

void KovoProcessor::pruneStaleRecordArms()
{
    if (!mayTouchRecordState())
    {
        handOverRecordRequest(RecordRequestKind::PruneStaleArms, kovo::VoiceHandle::none());
        return;
    }
    // A chain whose loop went ends first; the arms left behind go at a later prune.
    if (recordChain.active && (!recordChain.currentLoop || !loopDirectory->isListed(*recordChain.currentLoop)))
    {
        cancelRecordChain();
        return;
    }
    recordArms.eraseIf(
        [this](std::uint64_t, const RecordArm& arm)
        {
            if (loopDirectory->isListed(arm.loop))
                return false;
            if (arm.kind == RecordArmKind::Single)
                forgetRecordTake(arm.loop);
            loopDirectory->setRecordArmed(arm.loop, false);
            return true;
        });
}

// Must run while the loop is still in the list, on a thread that may touch the record state.
// Whether the loop was armed to start a chain or is the chain's current loop, the whole chain ends
// with it.
void KovoProcessor::forgetLoopRecordState(kovo::VoiceHandle loop)
{
    jassert(mayTouchRecordState());
    forgetRecordTake(loop);
    const auto* arm = recordArms.find(voiceHandleKey(loop));
    const bool chainArm = arm != nullptr && arm->kind == RecordArmKind::ChainStart;
    const bool chainLoop =
        recordChain.active && recordChain.currentLoop && sameVoiceHandle(*recordChain.currentLoop, loop);
    if (chainArm || chainLoop)
        cancelRecordChain();
    // The entry is still listed here, so its arm flag goes with the arm.
    removeRecordArm(loop);
}

void KovoProcessor::clearRecordTables()
{
    jassert(mayTouchRecordState());
    recordTakes.clear();
    recordArms.clear();
    recordChain.reset();
    // No arm is left, so no loop may still show one.
    loopDirectory->clearRecordArmFlags();
}

// The flag is set only once the arm is in the table, so a failed call does not mark the loop as
// armed.
bool KovoProcessor::armLoop(kovo::VoiceHandle loop, RecordArmKind kind)
{
    const auto key = voiceHandleKey(loop);
    if (!recordArms.assign(key, {loop, kind}))
    {
        // Arms of loops that are gone may still hold the room; make it and try once more.
        pruneStaleRecordArms();
        if (!recordArms.assign(key, {loop, kind}))
            return false;
    }
    loopDirectory->setRecordArmed(loop, true);
    // A muted input never reaches the threshold.
    noteRecordStartOnMutedInput();
    return true;
}

void KovoProcessor::removeRecordArm(kovo::VoiceHandle loop)
{
    recordArms.erase(voiceHandleKey(loop));
    loopDirectory->setRecordArmed(loop, false);
}

void KovoProcessor::storeRecordTake(kovo::VoiceHandle loop, const RecordTake& take)
{
    const auto key = voiceHandleKey(loop);
    if (recordTakes.assign(key, take))
        return;
    // Takes of loops that are gone may still hold the room.
    recordTakes.eraseIf([this](std::uint64_t other, const RecordTake&)
                        { return !loopDirectory->isListed(voiceHandleOfKey(other)); });
    // If there is still no room, recording goes on without a take, and the stop leaves the window
    // uncut.
    recordTakes.assign(key, take);
}

bool KovoProcessor::isRecordThresholdEnabled() const noexcept
{
    return isRecordThresholdOn(getRecordThresholdDb());
}

double KovoProcessor::getThresholdGain() const noexcept
{
    return recordThresholdGain(getRecordThresholdDb());
}

// Answers the frame of the block at which armed loops should start, or -1 for none. With a gain of
// 0.5 and peaks of 0.1, 0.2 and 0.6 the answer is 2. With the threshold switched off, waiting arms
// start at frame 0. Both input arrays must hold at least the given number of frames.
int KovoProcessor::findRecordThresholdSplit(std::size_t frames) const noexcept
{
    if (recordArms.empty())
        return -1;
    // One read of the threshold serves the whole block.
    const double thresholdDb = getRecordThresholdDb();
    if (!isRecordThresholdOn(thresholdDb))
        return 0;
    const double gain = recordThresholdGain(thresholdDb);
    for (std::size_t i = 0; i < frames; ++i)
        if (std::max(std::abs(inputRight[i]), std::abs(inputLeft[i])) >= gain)
            return static_cast<int>(i);
    return -1;
}

void KovoProcessor::startThresholdArmedRecording()
{
    // The arms are copied to a fixed array and the table is emptied before any start, so each arm
    // fires once and a failed start does not leave its loop armed.
    std::array<RecordArm, kMaxRecordLoops> due{};
    std::size_t count = 0;
    recordArms.forEach([&](std::uint64_t, const RecordArm& arm) { due[count++] = arm; });
    recordArms.clear();

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& arm = due[i];
        loopDirectory->setRecordArmed(arm.loop, false);
        // The loop may have gone since it was armed; then it is not started.
        const bool listed = loopDirectory->isListed(arm.loop);
        if (arm.kind == RecordArmKind::Single)
        {
            if (!listed || !startRecording(arm.loop))
                forgetRecordTake(arm.loop);
        }
        else if (listed && startRecording(arm.loop))
        {
            recordChain.active = true;
            recordChain.currentLoop = arm.loop;
        }
        else
        {
            recordChain.reset();
        }
    }
}

// Drains the engine's events and, when the chain's current loop has wrapped, switches its
// recording off and starts the next loop in list order. The chain ends when there is no next loop
// or a step fails.
void KovoProcessor::advanceRecordChain()
{
    if (!isEngineReady())
        return;

    // Every pending event is consumed in every block, whether a chain runs or not.
    auto& events = polledEvents;
    bool currentLoopWrapped = false;
    for (;;)
    {
        const auto polled = engine.pollEvents(events.data(), kEventPollBatch);
        if (!isOk(polled.status))
        {
            cancelRecordChain();
            return;
        }
        if (recordChain.active && recordChain.currentLoop)
        {
            const auto slot = recordChain.currentLoop->slotIndex();
            // The flag is kept across batches, so a wrap in an early batch is not lost. Several
            // wraps in one call still move the chain by one loop.
            for (std::uint64_t i = 0; i < polled.count; ++i)
                currentLoopWrapped = currentLoopWrapped || (events[i].kind == kovo::EngineEventKind::LoopWrapped &&
                                                            events[i].voiceIndex == slot);
        }
        // A full batch may have left events waiting; a shorter one means the queue was emptied.
        if (polled.count < kEventPollBatch)
            break;
    }
    if (!currentLoopWrapped || !recordChain.active || !recordChain.currentLoop)
        return;

    const auto current = *recordChain.currentLoop;
    if (!isOk(engine.transport(current, kovo::TransportCommand::RecordOff)))
    {
        cancelRecordChain();
        return;
    }
    forgetRecordTake(current);
    const auto next = loopDirectory->isListed(current) ? loopDirectory->nextInListOrder(current) : std::nullopt;
    // Recording on the current loop is already off here, so a failed start ends the chain with
    // neither loop recording.
    if (!next || !startRecording(*next))
    {
        cancelRecordChain();
        return;
    }
    recordChain.currentLoop = *next;
}

// True for the thread that holds the live state, and for any thread while processing is suspended.
// The operations above run in place then and hand over otherwise.
bool KovoProcessor::mayTouchRecordState() const noexcept
{
    return holdsLiveState() || isSuspended();
}

bool KovoProcessor::handOverRecordRequest(RecordRequestKind kind, kovo::VoiceHandle loop) noexcept
{
    RecordRequest request;
    request.kind = kind;
    request.loop = loop;
    return handOverRecordRequest(request);
}

// Blocks until the request has an outcome, so the caller gets the operation's own result. When the
// queue is full, it returns false and the request is not run.
bool KovoProcessor::handOverRecordRequest(const RecordRequest& request) noexcept
{
    // Without running audio no block would come to drain the queue.
    if (!audioRunning.load(std::memory_order_acquire))
        return runRecordRequestWithAudioHeld(request);
    const auto ticket = recordHandOver.post(request);
    if (!ticket)
        return false;

    using Clock = std::chrono::steady_clock;
    // With blocks of 0.01 s the limit stays at 0.1 s; with blocks of 0.05 s it is 0.2 s.
    const std::chrono::duration<double> stallLimit(
        std::max(kMinimumStallSeconds, kStallBlocks * audioBlockSeconds.load(std::memory_order_relaxed)));
    auto blocksSeen = audioBlocksStarted.load(std::memory_order_acquire);
    auto lastProgress = Clock::now();
    for (;;)
    {
        switch (recordHandOver.outcome(*ticket))
        {
        case RecordHandOver::Outcome::Succeeded:
            return true;
        case RecordHandOver::Outcome::Failed:
        case RecordHandOver::Outcome::Withdrawn:
        // The slot was reused, so false here does not prove that the operation failed.
        case RecordHandOver::Outcome::Lost:
            return false;
        case RecordHandOver::Outcome::Pending:
        case RecordHandOver::Outcome::Running:
            break;
        }
        const auto blocks = audioBlocksStarted.load(std::memory_order_acquire);
        const auto now = Clock::now();
        // Any new block counts as progress and restarts the wait. After a stall the request must
        // be withdrawn before it is run here, or it could run twice; if withdrawing fails, the
        // consumer has already claimed it and the loop waits for its outcome.
        if (blocks != blocksSeen)
        {
            blocksSeen = blocks;
            lastProgress = now;
        }
        else if (now - lastProgress > stallLimit && recordHandOver.withdraw(*ticket))
        {
            // No block came to run it: audio has stopped, so holding it out costs nothing.
            return runRecordRequestWithAudioHeld(request);
        }
        std::this_thread::sleep_for(kHandOverPollInterval);
    }
}

bool KovoProcessor::runRecordRequestWithAudioHeld(const RecordRequest& request) noexcept
{
    // Marks this thread as holder of the live state, so the operations called below run in place
    // instead of handing over again.
    ProcessingSuspension suspension(*this);
    // Requests queued before this one keep their turn.
    runHandedOverRecordRequests();
    return runRecordRequest(request);
}

// Returns only after the task has run or can no longer run, so the context may live on the
// caller's stack.
bool KovoProcessor::runOnAudioThread(AudioThreadTask task, void* context) noexcept
{
    if (task == nullptr)
        return false;
    if (mayTouchRecordState())
        return task(context);
    RecordRequest request;
    request.kind = RecordRequestKind::Task;
    request.task = task;
    request.context = context;
    return handOverRecordRequest(request);
}

// The caller must be allowed to touch the record state; otherwise each operation would hand its
// request over again.
void KovoProcessor::runHandedOverRecordRequests() noexcept
{
    if (!recordHandOver.empty())
        recordHandOver.drain([this](const RecordRequest& request) { return runRecordRequest(request); });
}

// Calls the same operations that posted the requests. Its callers are noexcept, so an exception
// that got out would end the program.
bool KovoProcessor::runRecordRequest(const RecordRequest& request)
{
    try
    {
        switch (request.kind)
        {
        case RecordRequestKind::Toggle:
            return toggleRecord(request.loop);
        case RecordRequestKind::Start:
            return startRecording(request.loop);
        case RecordRequestKind::Stop:
            return stopRecording(request.loop);
        case RecordRequestKind::Abort:
            return abortRecording(request.loop);
        case RecordRequestKind::CancelChain:
            cancelRecordChain();
            return true;
        case RecordRequestKind::PruneStaleArms:
            pruneStaleRecordArms();
            return true;
        case RecordRequestKind::ClearArmFlags:
            clearRecordArmFlags();
            return true;
        case RecordRequestKind::ChainSwitchedOff:
            // The chain goes first, because pruneStaleRecordArms returns early when it finds a
            // chain whose loop is gone and would then leave stale single arms in place.
            cancelRecordChain();
            pruneStaleRecordArms();
            return true;
        case RecordRequestKind::Task:
            return request.task != nullptr && request.task(request.context);
        }
    }
    catch (...)
    {
        // Storing a cut window may need memory; the request fails rather than the callback.
    }
    return false;
}
