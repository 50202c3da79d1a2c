/*
 * Runs the looper's audio blocks and the control calls around them. process takes a block through
 * queued commands, input gain, routing, tapes, output chains, reverb and the final dry and wet
 * mix, or skips all that while the engine can rest on silence. Control calls reach the sound
 * either through commandQueue or by setting ramps, reverb and router values directly. One slot
 * index ties together a loop's voice, work rows, region, readouts, router gains and reverb send,
 * and activeVoices holds one bit per slot in use. prepare must succeed first, since it creates the
 * storage that the rest indexes.
 */
#include "LooperEngine.h"

#include "Decibels.h"
#include "SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kovo
{
namespace
{
constexpr double kMaxMasterDb = 24.0;
constexpr std::uint32_t kBitsPerWord = 64;

// The count is undefined for 0, so callers ask only while bits is nonzero. They then clear that
// bit with bits &= bits - 1, which visits the set bits in rising order: 0b1010 gives 1, then 3.
std::uint32_t lowestSetBit(std::uint64_t bits) noexcept
{
    return static_cast<std::uint32_t>(__builtin_ctzll(bits));
}

// Both signs of zero count as silence: either one scales and mixes into +0 here.
bool isSilent(const double* samples, std::uint32_t n) noexcept
{
    std::uint64_t magnitudes = 0;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        std::uint64_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        // The shift drops the sign bit, so -0.0 adds nothing, while any other value, NaN and
        // denormals included, leaves a bit set. The whole block is read without an early exit.
        magnitudes |= bits << 1;
    }
    return magnitudes == 0;
}
} // namespace

LooperEngine::LooperEngine() : dryDb(-std::numeric_limits<double>::infinity()) {}

// Rebuilds the engine from nothing: loops, handles, routing and queued commands of an earlier
// prepare are dropped, and the work arrays get their full size here so that process need not grow
// them. Bad arguments are refused before anything changes.
Status LooperEngine::prepare(const EngineConfig& config)
{
    if (!(config.sampleRate > 0.0) || config.maxVoices == 0 || config.blockSize == 0)
        return Status::invalid_argument;

    sampleRate = config.sampleRate;
    maxVoices = config.maxVoices;
    blockSize = config.blockSize;
    sampleClock.store(0);
    // The loops and the reverb a rest owed counts to are gone.
    rest.lastBlockRested = false;
    rest.framesOwed = 0;
    rest.blocksOwed = 0;

    slotTable = std::make_unique<VoiceSlotTable>(maxVoices);
    router = std::make_unique<InputRouter>(maxVoices);
    regionStore = std::make_unique<LoopRegionStore>(maxVoices, &commandQueue);
    // Every loop is gone, so commands queued for the old loops have nobody to reach.
    commandQueue.discardCommands();

    voices.clear();
    voices.resize(maxVoices);
    readouts = std::make_unique<realtime::SequenceLock<VoiceReadout>[]>(maxVoices);
    noteHeadReadouts = std::make_unique<NoteHeadReadout[]>(maxVoices);
    readoutOwed.assign(maxVoices, 0);
    settingsBatch = false;
    // Rounded up to whole words: 64 voices need one word, 65 need (65 + 63) / 64 = 2.
    activeVoices.assign((maxVoices + kBitsPerWord - 1) / kBitsPerWord, 0);

    const auto rowsSize = static_cast<std::size_t>(maxVoices) * blockSize;
    for (auto* rows : {&voiceOutLeft, &voiceOutRight, &voiceInLeft, &voiceInRight})
        rows->assign(rowsSize, 0.0);
    for (auto* pointers : {&voiceOutLeftRows, &voiceOutRightRows, &voiceInLeftRows, &voiceInRightRows})
        pointers->assign(maxVoices, nullptr);
    // Row v of each work array; the arrays keep their storage until the next prepare.
    for (std::uint32_t v = 0; v < maxVoices; ++v)
    {
        const auto offset = static_cast<std::size_t>(v) * blockSize;
        voiceOutLeftRows[v] = voiceOutLeft.data() + offset;
        voiceOutRightRows[v] = voiceOutRight.data() + offset;
        voiceInLeftRows[v] = voiceInLeft.data() + offset;
        voiceInRightRows[v] = voiceInRight.data() + offset;
    }
    activeIndices.clear();
    activeIndices.reserve(maxVoices);
    chainIndices.clear();
    chainIndices.reserve(maxVoices);
    owingWriters.assign(maxVoices, nullptr);
    // The rows were just filled with zeros, so the whole of each one counts as cleared.
    zeroedOutputFrames.assign(maxVoices, blockSize);
    chainLanes.assign(blockSize, PairLanesSlot{});
    chainQuads.assign(blockSize, QuadLanesSlot{});

    scaledInputLeft.assign(blockSize, 0.0);
    scaledInputRight.assign(blockSize, 0.0);
    dryGains.assign(blockSize, 0.0);
    wetGains.assign(blockSize, 1.0);

    inputDb = 0.0;
    dryDb = -std::numeric_limits<double>::infinity();
    wetDb = 0.0;
    // reset puts the ramps straight on their gains, so the first block does not fade in: input and
    // wet begin at 0 dB and dry at minus infinity, which keeps the direct input out of the mix.
    for (auto [ramp, db] : {std::pair{&inputRamp, inputDb}, std::pair{&dryRamp, dryDb}, std::pair{&wetRamp, wetDb}})
    {
        ramp->length = 1;
        ramp->reset(dbToGain(db));
    }

    reverbBus.prepare(sampleRate, blockSize, maxVoices);
    reverbBus.reset();

    prepared = true;
    return Status::ok;
}

// Renders one block on the audio thread. The stages depend on each other's rows, so their order
// matters: routing reads the output rows before the tapes overwrite them, and storeOutputs runs
// once the output chains have finished with them. The caller's input is last read when it is
// scaled, before the outputs are cleared, so a host may pass the same buffers for both.
Status LooperEngine::process(const ProcessBlock& block) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    const auto n = block.numSamples;
    // An empty block succeeds before the pointers are looked at, so they may be null then.
    if (n == 0)
        return Status::ok;
    if (block.inputLeft == nullptr || block.inputRight == nullptr || block.outputLeft == nullptr ||
        block.outputRight == nullptr)
        return Status::null_pointer;
    if (n > blockSize)
        return Status::invalid_argument;

    // The voices and the reverb must catch up on counts held back by a rest before anything below
    // reads or moves them.
    settleRest();
    // The rest comes last in the condition because it has effects: when it succeeds, the clock and
    // the loops have already moved by n, and only the outputs are left to clear.
    if (isSilent(block.inputLeft, n) && isSilent(block.inputRight, n) && restThroughSilentBlock(n))
    {
        std::fill(block.outputLeft, block.outputLeft + n, 0.0);
        std::fill(block.outputRight, block.outputRight + n, 0.0);
        return Status::ok;
    }

    rest.lastBlockRested = false;
    const auto clock = sampleClock.load(std::memory_order_relaxed);
    // Reset for each rendered block, then filled by applyCommand with the first failure, which is
    // what lastBlockCommandStatus shows afterwards. A failed command does not stop the block.
    blockError = Status::ok;
    // Commands run before the active list, the routing and the tapes, so their changes hold for
    // the whole block.
    commandQueue.drainDue(clock, n, &LooperEngine::applyQueuedCommand, this);
    lastBlockCommandStatus.store(static_cast<std::uint8_t>(blockError));

    if (inputRamp.isSettled() && dryRamp.isSettled() && wetRamp.isSettled())
    {
        // Settled ramps hand out their targets for the whole block.
        const auto g = inputRamp.next();
        for (std::uint32_t i = 0; i < n; ++i)
        {
            scaledInputLeft[i] = g * block.inputLeft[i];
            scaledInputRight[i] = g * block.inputRight[i];
        }
        std::fill(dryGains.begin(), dryGains.begin() + n, dryRamp.next());
        std::fill(wetGains.begin(), wetGains.begin() + n, wetRamp.next());
    }
    else
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const auto g = inputRamp.next();
            scaledInputLeft[i] = g * block.inputLeft[i];
            scaledInputRight[i] = g * block.inputRight[i];
            dryGains[i] = dryRamp.next();
            wetGains[i] = wetRamp.next();
        }

    // Rebuilt each block in rising slot order. The capacity reserved in prepare covers all slots,
    // so push_back does not allocate here.
    activeIndices.clear();
    for (std::uint32_t v = 0; v < maxVoices; ++v)
        if (isActiveSlot(v))
            activeIndices.push_back(v);
    const auto activeCount = static_cast<std::uint32_t>(activeIndices.size());

    auto status = router->route(clock, n, scaledInputLeft.data(), scaledInputRight.data(), voiceOutLeftRows.data(),
                                voiceOutRightRows.data(), voiceInLeftRows.data(), voiceInRightRows.data(),
                                activeIndices.data(), activeCount);
    if (status != Status::ok)
        return status;

    std::fill(block.outputLeft, block.outputLeft + n, 0.0);
    std::fill(block.outputRight, block.outputRight + n, 0.0);
    reverbBus.beginBlock(n);

    // Every loop's tape first, then the output chains, two loops at a time, then each loop's share of the mix.
    std::size_t owing = 0;
    for (std::uint32_t v = 0; v < maxVoices; ++v)
    {
        double* outLeft = voiceOutLeftRows[v];
        double* outRight = voiceOutRightRows[v];
        if (!isActiveSlot(v))
        {
            // An empty slot's rows stay zero once cleared.
            if (zeroedOutputFrames[v] < n)
            {
                std::fill(outLeft, outLeft + n, 0.0);
                std::fill(outRight, outRight + n, 0.0);
                zeroedOutputFrames[v] = n;
            }
            continue;
        }
        // Known zeros again once the block's chain rests on silence (below).
        zeroedOutputFrames[v] = 0;
        auto& voice = voices[v];
        voice.setClock(clock);
        VoiceRenderJob job;
        job.liveLeft = scaledInputLeft.data();
        job.liveRight = scaledInputRight.data();
        job.inputLeft = voiceInLeftRows[v];
        job.inputRight = voiceInRightRows[v];
        job.outputLeft = outLeft;
        job.outputRight = outRight;
        job.frameCount = n;
        // Asks the tape to leave its writer's filter steps undone, so that the writers of all
        // loops can be settled together after this loop.
        job.leaveWriterFilterOwed = true;
        status = voice.renderTape(job);
        if (auto* writer = voice.writerOwingFilterSteps())
            owingWriters[owing++] = writer;
        if (status != Status::ok)
        {
            // Steps already owed by this loop and the ones before it are settled even on failure,
            // so none are carried past the block whose input rows they need.
            TapeWriter::settleAntiAlias(owingWriters.data(), owing);
            return status;
        }
    }
    // The filter steps the tapes left owed, while the block's input rows still hold what they read.
    TapeWriter::settleAntiAlias(owingWriters.data(), owing);
    chainIndices.clear();
    for (const auto v : activeIndices)
    {
        // A resting chain is not run at all; its row counts as zeros for n frames, which is what
        // mayRestFor later looks for. The others are gathered without gaps so that
        // applyOutputChains can group them.
        if (voices[v].outputChainRests())
        {
            voices[v].restOutputChain(n);
            zeroedOutputFrames[v] = n;
        }
        else
            chainIndices.push_back(v);
    }
    applyOutputChains(n);
    for (const auto v : activeIndices)
    {
        const double* outLeft = voiceOutLeftRows[v];
        const double* outRight = voiceOutRightRows[v];
        const auto& voice = voices[v];
        // Copied after the tapes have run, because recording in this block may have moved the
        // range that other threads read from the store.
        if ((status = regionStore->setRecordedRange(v, voice.getRecordedStartFrame(), voice.getRecordedEndFrame())) !=
            Status::ok)
            return status;
        // A stopped loop's send is mixed in but does not keep the reverb awake.
        if ((status = reverbBus.addVoiceSend(
                 v, outLeft, outRight, n, voice.isPlaybackEnabled() || voice.getSoundingNoteCount() > 0)) != Status::ok)
            return status;
        for (std::uint32_t j = 0; j < n; ++j)
        {
            block.outputLeft[j] += outLeft[j];
            block.outputRight[j] += outRight[j];
        }
        const auto handle = slotTable->handleForIndex(v);
        // The position belongs to the end of the block, hence the stamp clock + n.
        slotTable->publishPosition(handle.handle, voice.getPublishedPositionSeconds(), clock + n);
        // Publishing here settles any readout still owed for this slot, and the cleared flag lets
        // mayRestFor accept the loop again.
        publishReadout(v);
        readoutOwed[v] = 0;
    }

    // Empty slots' rows hold zeros (cleared above).
    router->storeOutputs(voiceOutLeftRows.data(), voiceOutRightRows.data(), n, activeIndices.data(), activeCount);

    // The outputs hold the plain sum of the loops at this point and the bus works on them in
    // place, so the wet gain below scales loops and reverb together.
    if ((status = reverbBus.process(block.outputLeft, block.outputRight, n)) != Status::ok)
        return status;

    for (std::uint32_t j = 0; j < n; ++j)
    {
        // The dry part starts from the input after the input gain: a sample of 0.8 with input gain
        // 0.5 and dry gain 0.25 adds 0.1.
        block.outputLeft[j] = dryGains[j] * scaledInputLeft[j] + wetGains[j] * block.outputLeft[j];
        block.outputRight[j] = dryGains[j] * scaledInputRight[j] + wetGains[j] * block.outputRight[j];
    }

    // Stored last, so a block that returned an error above leaves the clock where it was.
    sampleClock.store(clock + n, std::memory_order_relaxed);
    return Status::ok;
}

// Tries to pass a block without rendering. The caller must already know that the input is silent,
// since that is not checked here. On true the clock has moved by n and the caller still has to
// clear its outputs; on false the block has to be rendered by process.
bool LooperEngine::restThroughSilentBlock(std::uint32_t n) noexcept
{
    settleRest();
    // Counted before the look, so a change made during it shows in the next block.
    const auto changes = rest.anyThreadChanges.load(std::memory_order_acquire);
    if (!mayRestFor(n))
        return false;
    restFor(n);
    rest.anyThreadChangesSeen = changes;
    rest.lastBlockRested = true;
    // The full look does not tell whether the loops still have more than counts to move, so the
    // next block of the rest visits them once to find out.
    rest.loopsMove = true;
    return true;
}

// The cheap way on through a rest, for input the caller knows to be silent. If the last block was
// rendered or another change was counted since, it falls back to the full look. Otherwise it
// visits the loops while any of them still moves more than counts, and after that just adds up
// what they are owed.
bool LooperEngine::continueRestThroughSilentBlock(std::uint32_t n) noexcept
{
    if (!rest.lastBlockRested || n == 0 || n > blockSize ||
        rest.anyThreadChanges.load(std::memory_order_acquire) != rest.anyThreadChangesSeen)
        return restThroughSilentBlock(n);
    if (rest.loopsMove)
    {
        bool falling = false;
        for (std::size_t word = 0; word < activeVoices.size(); ++word)
            for (auto bits = activeVoices[word]; bits != 0; bits &= bits - 1)
            {
                auto& voice = voices[word * kBitsPerWord + lowestSetBit(bits)];
                // A statement of its own, because the || below stops asking once falling is true
                // and a later loop would otherwise miss its step.
                voice.restOn(n, 1);
                falling = falling || !voice.restOnMovesOnlyCounts();
            }
        reverbBus.rest(n);
        rest.loopsMove = falling;
    }
    else
    {
        // Nothing but counts moves now: they wait for the end of the rest, and the loops are not read at all.
        rest.framesOwed += n;
        ++rest.blocksOwed;
    }
    ++rest.restedBlocks;
    // The clock is not held back with the other counts, because control calls stamp new commands
    // with it.
    sampleClock.store(sampleClock.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    return true;
}

// Hands the held back frames and blocks to the loops whose bits are set now, then to the reverb.
// It has to run before a new loop's bit is set, or that loop would be charged for time before it
// existed. With nothing owed it returns at once.
void LooperEngine::settleRest() noexcept
{
    if (rest.blocksOwed == 0)
        return;
    for (std::size_t word = 0; word < activeVoices.size(); ++word)
        for (auto bits = activeVoices[word]; bits != 0; bits &= bits - 1)
            voices[word * kBitsPerWord + lowestSetBit(bits)].restOn(rest.framesOwed, rest.blocksOwed);
    reverbBus.rest(rest.framesOwed);
    rest.framesOwed = 0;
    rest.blocksOwed = 0;
}

// Changes nothing; it answers whether a silent block may be skipped. The engine-wide conditions
// come first, so the loops are visited only when those hold: no open settings batch, no waiting
// commands, master ramps at rest and a reverb that rests without a send. One loop that cannot rest
// refuses the whole block.
bool LooperEngine::mayRestFor(std::uint32_t n) const noexcept
{
    if (!prepared || !restingAllowed || n == 0 || n > blockSize || settingsBatch || !commandQueue.isIdle() ||
        !inputRamp.isAtRest() || !dryRamp.isAtRest() || !wetRamp.isAtRest() || !reverbBus.restsWithoutSend())
        return false;
    // A loop's rows must hold the zeros its last block left: the next block's routing reads them.
    const auto resting = [this](std::uint32_t v)
    { return readoutOwed[v] == 0 && zeroedOutputFrames[v] != 0 && voices[v].restsThroughBlock(); };
    for (std::size_t word = 0; word < activeVoices.size(); ++word)
        for (auto bits = activeVoices[word]; bits != 0; bits &= bits - 1)
            if (!resting(static_cast<std::uint32_t>(word * kBitsPerWord + lowestSetBit(bits))))
                return false;
    return true;
}

// Does the bookkeeping of a rendered block without its audio: loops and reverb advance by n,
// positions are published for the block's end and the clock moves. It checks nothing itself, so
// mayRestFor(n) must have returned true just before. Readouts are not published here, which is why
// an owed one forbids the rest.
void LooperEngine::restFor(std::uint32_t n) noexcept
{
    const auto clock = sampleClock.load(std::memory_order_relaxed);
    for (std::size_t word = 0; word < activeVoices.size(); ++word)
        for (auto bits = activeVoices[word]; bits != 0; bits &= bits - 1)
        {
            const auto v = static_cast<std::uint32_t>(word * kBitsPerWord + lowestSetBit(bits));
            auto& voice = voices[v];
            voice.rest(n);
            slotTable->publishPosition(slotTable->handleForIndex(v).handle, voice.getPublishedPositionSeconds(),
                                       clock + n);
        }
    reverbBus.rest(n);
    // A rested block applies no commands, so an error kept from an earlier block must not remain
    // as if it were this one's.
    if (lastBlockCommandStatus.load(std::memory_order_relaxed) != 0)
        lastBlockCommandStatus.store(0);
    ++rest.restedBlocks;
    sampleClock.store(clock + n, std::memory_order_relaxed);
}

// Runs the chains of the slots in chainIndices in place on their output rows, in groups of four,
// then two, then one. With AVX2, seven loops make a full group and a group of three; six make one
// group and a pair; five make one group and a single. With AVX-512 the groups take them all, and
// the baseline build goes straight to the last loop.
void LooperEngine::applyOutputChains(std::uint32_t frames) noexcept
{
    // Four voices at a time: with AVX-512 in one 512-bit register, with AVX2 in two 256-bit ones whose chains run
    // beside each other (a chain's step from one sample to the next is what holds each voice up), there only while
    // at least three are left.
    const auto level = simdLevel();
    const std::size_t count = chainIndices.size();
    std::size_t i = 0;
    const std::size_t fewestInQuad = level == SimdLevel::Avx512 ? 1 : 3;
    // i < count is tested first because the subtraction is unsigned: with three loops, i is 4
    // after the first group and 3 - 4 would wrap to a huge number.
    for (; level != SimdLevel::Baseline && i < count && count - i >= fewestInQuad; i += 4)
    {
        // Places without a loop stay null in all three arrays, which is how a group of fewer than
        // four is passed on.
        TapeVoice* group[4] = {};
        double* left[4] = {};
        double* right[4] = {};
        for (std::size_t v = 0; v < 4 && i + v < count; ++v)
        {
            const auto slot = chainIndices[i + v];
            group[v] = &voices[slot];
            left[v] = voiceOutLeftRows[slot];
            right[v] = voiceOutRightRows[slot];
        }
        TapeVoice::applyOutputChainQuad(group, left, right, chainQuads.data(), frames);
    }
    // A partly filled last group leaves i past the end, so it is brought back to count for the
    // loops below.
    i = std::min(i, count);
    // The baseline build is quicker one voice at a time: it splits the lanes of a pair over two registers.
    for (; level != SimdLevel::Baseline && i + 1 < count; i += 2)
    {
        const auto a = chainIndices[i];
        const auto b = chainIndices[i + 1];
        TapeVoice::applyOutputChainPair(voices[a], voiceOutLeftRows[a], voiceOutRightRows[a], voices[b],
                                        voiceOutLeftRows[b], voiceOutRightRows[b], &chainLanes.data()->lanes, frames);
    }
    for (; i < count; ++i)
    {
        const auto v = chainIndices[i];
        voices[v].applyOutputChain(voiceOutLeftRows[v], voiceOutRightRows[v], frames);
    }
}

// The queue calls back through a plain function and a void pointer; process passes itself as that
// pointer, and the cast leads back to the member.
void LooperEngine::applyQueuedCommand(void* engine, const EngineCommand& command, std::uint32_t sampleOffset) noexcept
{
    static_cast<LooperEngine*>(engine)->applyCommand(command, sampleOffset);
}

// Only the first failure of a block is kept, so later ones do not hide it.
void LooperEngine::keepBlockError(Status status) noexcept
{
    if (blockError == Status::ok)
        blockError = status;
}

// Carries out one command on the audio thread before the block's audio is rendered. sampleOffset
// does not delay the change; it only dates the event sent for new loop bounds.
void LooperEngine::applyCommand(const EngineCommand& command, std::uint32_t sampleOffset) noexcept
{
    const auto index = command.voiceIndex;
    // The generation check keeps a command queued for a deleted loop away from the loop that took its slot.
    if (index == VoiceHandle::kNoSlot || index >= maxVoices || !isActiveSlot(index) ||
        !slotTable->isValid(VoiceHandle::make(index, command.generation)))
    {
        keepBlockError(Status::invalid_voice_id);
        return;
    }
    auto& voice = voices[index];
    switch (command.kind)
    {
    case EngineCommandKind::SetRecordEnabled:
        // The switch travels as a number: 0.5 and above means on, anything lower off.
        voice.setRecordEnabled(command.value >= 0.5);
        break;
    case EngineCommandKind::SetPlaybackEnabled:
        voice.setPlaybackEnabled(command.value >= 0.5);
        break;
    case EngineCommandKind::Seek:
    {
        const auto status = voice.seekToSeconds(command.seekSeconds, command.seekRate);
        if (status != Status::ok)
            keepBlockError(status);
        break;
    }
    case EngineCommandKind::SetLoopBounds:
    {
        // Seconds become frames at the engine's rate, to the nearest frame: 0.5 s at 48000 Hz is
        // frame 24000.
        const auto startFrame = static_cast<std::int64_t>(std::llround(command.startSeconds * sampleRate));
        const auto endFrame = static_cast<std::int64_t>(std::llround(command.endSeconds * sampleRate));
        // Checked as signed 64-bit numbers, before the casts below could turn a bad value into a
        // plausible one. Bounds that differ in seconds can still meet here: 0 to 0.00001 s at
        // 48000 Hz rounds to 0 and 0 and is refused as empty.
        if (startFrame < 0 || endFrame <= startFrame || endFrame > static_cast<std::int64_t>(voice.getCapacityFrames()))
        {
            keepBlockError(Status::invalid_argument);
            return;
        }
        auto status = voice.setLoopBounds(static_cast<std::uint64_t>(startFrame), static_cast<std::uint64_t>(endFrame));
        // The store follows only when the voice has accepted the window, and it zeroes newly
        // uncovered stale frames before the tapes read them in this block.
        if (status == Status::ok)
            status = regionStore->applyLoopWindow(index, static_cast<std::uint32_t>(startFrame),
                                                  static_cast<std::uint32_t>(endFrame));
        if (status != Status::ok)
        {
            keepBlockError(status);
            return;
        }
        const auto clock = sampleClock.load(std::memory_order_relaxed);
        // Sent only after both changes succeeded. If the event queue is full the error is kept,
        // but the new window stays in force.
        if (!commandQueue.pushEvent(EngineEventKind::LoopBoundsApplied, index, sampleOffset, clock + sampleOffset))
            keepBlockError(Status::queue_overflow);
        break;
    }
    // Other kinds pass without an error.
    default:
        break;
    }
}

// Shared by the input, dry and wet levels. Minus infinity is allowed and means silence; anything
// above 24 dB, plus infinity included, is stored as 24, so the getter returns the capped level
// rather than the one asked for.
Status LooperEngine::setMasterLevelDb(double db, double& levelField, LinearRamp& ramp) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    noteAnyThreadChange();
    // NaN needs its own test: it compares false with everything, so it would slip past the cap and
    // into the ramp.
    if (std::isnan(db))
        return Status::invalid_argument;
    const bool silent = std::isinf(db) && db < 0.0;
    if (!silent && db > kMaxMasterDb)
        db = kMaxMasterDb;
    levelField = db;
    ramp.setTarget(dbToGain(db));
    return Status::ok;
}

// Sets how long later level changes take. 0 is allowed; NaN and negative times are refused and
// leave the ramp as it was.
Status LooperEngine::setMasterSlewSeconds(double seconds, LinearRamp& ramp) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    noteAnyThreadChange();
    if (std::isnan(seconds) || seconds < 0.0)
        return Status::invalid_argument;
    ramp.setRampSeconds(seconds, sampleRate);
    return Status::ok;
}

// Gives the level the ramp is heading for, not the gain it has reached on the way.
LevelResult LooperEngine::getMasterLevelDb(const double& levelField) const noexcept
{
    if (!prepared)
        return {Status::invalid_state, 0.0};
    return {Status::ok, levelField};
}

// The public setters and getters below only choose which level field and ramp the shared helpers
// work on, so input, dry and wet follow the same rules.
Status LooperEngine::setInputDb(double db) noexcept
{
    return setMasterLevelDb(db, inputDb, inputRamp);
}
Status LooperEngine::setDryDb(double db) noexcept
{
    return setMasterLevelDb(db, dryDb, dryRamp);
}
Status LooperEngine::setWetDb(double db) noexcept
{
    return setMasterLevelDb(db, wetDb, wetRamp);
}
Status LooperEngine::setInputSlewSeconds(double seconds) noexcept
{
    return setMasterSlewSeconds(seconds, inputRamp);
}
Status LooperEngine::setDrySlewSeconds(double seconds) noexcept
{
    return setMasterSlewSeconds(seconds, dryRamp);
}
Status LooperEngine::setWetSlewSeconds(double seconds) noexcept
{
    return setMasterSlewSeconds(seconds, wetRamp);
}
LevelResult LooperEngine::getInputDb() const noexcept
{
    return getMasterLevelDb(inputDb);
}
LevelResult LooperEngine::getDryDb() const noexcept
{
    return getMasterLevelDb(dryDb);
}
LevelResult LooperEngine::getWetDb() const noexcept
{
    return getMasterLevelDb(wetDb);
}

Status LooperEngine::setReverbSend(VoiceHandle handle, double send) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    // The handle is checked before its slot index is used, so an outdated one cannot change the
    // send of a loop that has taken over the slot.
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    return reverbBus.setVoiceSend(handle.slotIndex(), send);
}

// Common path of the reverb setters. Apart from the prepared check, the answer is the bus's own,
// and values go to it unconverted in the unit that each setter's name gives.
Status LooperEngine::setReverbValue(ReverbParameter parameter, double value) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    noteAnyThreadChange();
    return reverbBus.setParameter(parameter, value);
}

Status LooperEngine::setReverbSlew(ReverbParameter parameter, double seconds) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    noteAnyThreadChange();
    return reverbBus.setParameterSlewSeconds(parameter, seconds);
}

Status LooperEngine::setReverbPredelayMs(double v) noexcept
{
    return setReverbValue(ReverbParameter::Predelay, v);
}
Status LooperEngine::setReverbInputAmountPercent(double v) noexcept
{
    return setReverbValue(ReverbParameter::InputAmount, v);
}
Status LooperEngine::setReverbInputLowpassHz(double v) noexcept
{
    return setReverbValue(ReverbParameter::InputLowpass, v);
}
Status LooperEngine::setReverbInputHighpassHz(double v) noexcept
{
    return setReverbValue(ReverbParameter::InputHighpass, v);
}
Status LooperEngine::setReverbDampingHz(double v) noexcept
{
    return setReverbValue(ReverbParameter::Damping, v);
}
Status LooperEngine::setReverbModFrequencyHz(double v) noexcept
{
    return setReverbValue(ReverbParameter::ModFrequency, v);
}
Status LooperEngine::setReverbModDepthMs(double v) noexcept
{
    return setReverbValue(ReverbParameter::ModDepth, v);
}
Status LooperEngine::setReverbShimmerPercent(double v) noexcept
{
    return setReverbValue(ReverbParameter::Shimmer, v);
}
// Slew times are in seconds for all parameters, whatever the unit of the value itself.
Status LooperEngine::setReverbPredelaySlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::Predelay, s);
}
Status LooperEngine::setReverbInputAmountSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::InputAmount, s);
}
Status LooperEngine::setReverbInputLowpassSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::InputLowpass, s);
}
Status LooperEngine::setReverbInputHighpassSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::InputHighpass, s);
}
Status LooperEngine::setReverbDampingSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::Damping, s);
}
Status LooperEngine::setReverbModFrequencySlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::ModFrequency, s);
}
Status LooperEngine::setReverbModDepthSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::ModDepth, s);
}
Status LooperEngine::setReverbShimmerSlew(double s) noexcept
{
    return setReverbSlew(ReverbParameter::Shimmer, s);
}

EventPollResult LooperEngine::pollEvents(EngineEventRecord* out, std::uint64_t capacity) noexcept
{
    if (!prepared)
        return {Status::invalid_state, 0};
    // A null array is accepted together with a capacity of 0, since nothing can be written then.
    if (out == nullptr && capacity > 0)
        return {Status::null_pointer, 0};
    return {Status::ok, commandQueue.popEvents(out, capacity)};
}

// Builds a loop in a free slot over buffers that stay the caller's. It takes the slot first, then
// prepares the voice and the region; a failure on the way releases the slot and resets the voice,
// so no half-made loop remains. It is a structural operation and must not overlap a block.
HandleAndStatus LooperEngine::allocateVoice(double* bufferLeft, double* bufferRight, std::uint32_t capacityFrames,
                                            std::uint32_t windowStartFrame, std::uint32_t windowEndFrame,
                                            double fadeSeconds)
{
    if (!prepared)
        return {Status::invalid_state, VoiceHandle::none()};
    // What a rest owes goes to the loops that rested, not to the new one.
    settleRest();
    const auto allocated = slotTable->allocate();
    if (allocated.status != Status::ok)
        return {allocated.status, VoiceHandle::none()};
    const auto handle = allocated.handle;
    const auto index = handle.slotIndex();

    VoiceConfig config;
    config.sampleRate = sampleRate;
    config.bufferLeft = bufferLeft;
    config.bufferRight = bufferRight;
    config.capacityFrames = capacityFrames;
    config.windowStartFrame = windowStartFrame;
    config.windowEndFrame = windowEndFrame;
    config.fadeTimeSeconds = fadeSeconds;
    config.voiceIndex = index;
    auto& voice = voices[index];
    // Whatever reason the voice gives, the caller sees invalid_argument.
    if (voice.prepare(config) != Status::ok)
    {
        slotTable->release(handle);
        voice = TapeVoice{};
        return {Status::invalid_argument, VoiceHandle::none()};
    }
    voice.setEventSink(&commandQueue);
    voice.setClock(sampleClock.load(std::memory_order_relaxed));

    // The buffer goes first because the store keeps windows and ranges within the capacity set
    // here. The recorded range then starts out equal to the window.
    auto status = regionStore->attachBuffer(index, bufferLeft, bufferRight, capacityFrames);
    if (status == Status::ok)
        status = regionStore->setLoopFrames(index, windowStartFrame, windowEndFrame);
    if (status == Status::ok)
        status = regionStore->setRecordedRange(index, windowStartFrame, windowEndFrame);
    if (status != Status::ok)
    {
        slotTable->release(handle);
        voice = TapeVoice{};
        return {status, VoiceHandle::none()};
    }
    // process finds loops by this bit, so it is set once the voice and the region are complete.
    setActiveSlot(index, true);
    publishReadout(index);
    return {Status::ok, handle};
}

// Frees the slot first, which makes the handle invalid and so cuts off commands still queued for
// it. The rest returns what is kept per slot to neutral, so that the next loop to get this index
// does not inherit a readout, a send or routing gains.
Status LooperEngine::releaseVoice(VoiceHandle handle)
{
    if (!prepared)
        return Status::invalid_state;
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    const auto status = slotTable->release(handle);
    if (status != Status::ok)
        return status;
    const auto index = handle.slotIndex();
    setActiveSlot(index, false);
    voices[index] = TapeVoice{};
    readouts[index].write(VoiceReadout{});
    noteHeadReadouts[index].write(nullptr, 0);
    reverbBus.setVoiceSend(index, 0.0);
    router->setLiveInputGains(index, 0.0, 0.0);
    for (std::uint32_t other = 0; other < maxVoices; ++other)
    {
        if (other == index)
            continue;
        // Both directions are cleared: with 4 slots, releasing slot 2 makes two calls each for 0,
        // 1 and 3.
        router->setFeedGains(other, index, 0.0, 0.0);
        router->setFeedGains(index, other, 0.0, 0.0);
    }
    return Status::ok;
}

// Only queues the change: ok means the command was accepted, not that the window has moved. The
// capacity is checked when the command is applied, and a failure there shows up in the block's
// command status.
Status LooperEngine::setLoopBoundsSeconds(VoiceHandle handle, double startSeconds, double endSeconds) noexcept
{
    const auto clock = sampleClock.load(std::memory_order_relaxed);
    if (!prepared)
        return Status::invalid_state;
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    // A NaN bound passes here and is refused when the command is applied.
    if (!(sampleRate > 0.0) || startSeconds < 0.0 || startSeconds >= endSeconds)
        return Status::invalid_argument;
    auto command = EngineCommand::forVoice(EngineCommandKind::SetLoopBounds, handle, clock);
    command.startSeconds = startSeconds;
    command.endSeconds = endSeconds;
    noteAnyThreadChange();
    return commandQueue.push(command) ? Status::ok : Status::queue_overflow;
}

Status LooperEngine::queueCommand(VoiceHandle handle, EngineCommand command) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    // The target comes from the checked handle, so whatever the caller left in these two fields is
    // overwritten. The generation lets applyCommand tell this loop from a later one in the same
    // slot.
    command.voiceIndex = handle.slotIndex();
    command.generation = handle.generation();
    noteAnyThreadChange();
    return commandQueue.push(command) ? Status::ok : Status::queue_overflow;
}

bool LooperEngine::isLoopHandleValid(VoiceHandle handle) const noexcept
{
    // prepared is tested first because there is no slot table before the first prepare.
    return prepared && slotTable->isValid(handle);
}

// Reads what the last rendered or rested block published, so it does not touch the voice itself.
PositionResult LooperEngine::readPublishedPosition(VoiceHandle handle) const noexcept
{
    if (!prepared)
        return {Status::invalid_state, 0.0, 0};
    return slotTable->readPosition(handle);
}

// Null for a handle that is not valid. The pointer leads into voices, so it must not be kept
// across another prepare, which destroys those objects.
const TapeVoice* LooperEngine::voiceForTesting(VoiceHandle handle) const noexcept
{
    return isLoopHandleValid(handle) ? &voices[handle.slotIndex()] : nullptr;
}

TapeVoice* LooperEngine::voiceForTesting(VoiceHandle handle) noexcept
{
    return isLoopHandleValid(handle) ? &voices[handle.slotIndex()] : nullptr;
}

// Slot 70 is bit 6 of word 1. The index is not checked here, so it must be below maxVoices;
// applyCommand tests that before it asks.
bool LooperEngine::isActiveSlot(std::uint32_t slotIndex) const noexcept
{
    return (activeVoices[slotIndex / kBitsPerWord] >> (slotIndex % kBitsPerWord)) & 1u;
}

// Changes one bit by read and write without atomics, so it must not run while a block walks the
// same words.
void LooperEngine::setActiveSlot(std::uint32_t slotIndex, bool active) noexcept
{
    const auto bit = std::uint64_t{1} << (slotIndex % kBitsPerWord);
    if (active)
        activeVoices[slotIndex / kBitsPerWord] |= bit;
    else
        activeVoices[slotIndex / kBitsPerWord] &= ~bit;
}
} // namespace kovo
