#pragma once

#include "CommandQueue.h"
#include "EngineCommand.h"
#include "EngineConfig.h"
#include "InputRouter.h"
#include "LinearRamp.h"
#include "LoopRegionStore.h"
#include "LoopTypes.h"
#include "ReverbBus.h"
#include "Status.h"
#include "TapeVoice.h"
#include "TransportCommand.h"
#include "VoiceHandle.h"
#include "VoiceReadout.h"
#include "VoiceSlotTable.h"
#include "realtime/SequenceLock.h"
#include "realtime/SequenceLockedList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovo
{
struct LevelResult
{
    Status status = Status::ok;
    double db = 0.0;
};

struct HandleAndStatus
{
    Status status = Status::ok;
    VoiceHandle handle = VoiceHandle::none();
};

struct EventPollResult
{
    Status status = Status::ok;
    std::uint64_t count = 0;
};

// The realtime looper core. Prepared once with an EngineConfig, then asked to process stereo blocks of
// doubles on the audio thread. The engine takes no lock anywhere.
//
// Threads, stated once for the whole engine:
// - Safe from any thread while process() runs: the queries (getLoopInfo, getPlayHeads, getLoopBoundsSeconds,
//   getLoopBoundsNormalised, getLoopLengthSeconds, getLoopWrapCount, isRecordEnabled, readPublishedPosition,
//   isLoopHandleValid, getSampleClock, the master level getters), which read sequence-locked copies and
//   atomics, and the queued window changes (setLoopBoundsSeconds and the window setters built on it), which
//   travel through the command queue and take effect at the start of the next block.
// - On the audio thread between blocks, or on another thread while the caller keeps process() from running
//   (the processor suspends processing): everything else. That is the structural operations (prepare,
//   createLoop, allocateVoice, releaseVoice, deleteLoop, clearLoop, loadLoopAudio, loadLoopDump,
//   resetLoopWindow), the direct transport, seek and note calls, the setters, which write fields that
//   render reads per sample, and getLoopRangeSeconds, which reads the voice itself.
// - exportLoopSnapshot may run on another thread while process() runs: it copies the loop's buffer sample by
//   sample with the atomic accesses of realtime/SharedSamples.h, which every write of the audio thread into a
//   loop buffer uses too, and takes the window from its sequence lock. A copy of a loop that records can mix two
//   blocks, never half a sample or half a window.
class LooperEngine
{
public:
    LooperEngine();
    LooperEngine(const LooperEngine&) = delete;
    LooperEngine& operator=(const LooperEngine&) = delete;

    // Message thread, with the audio thread kept out.
    Status prepare(const EngineConfig& config);

    // Audio thread.
    Status process(const ProcessBlock& block) noexcept;

    // Audio thread: a block of n frames of silent input in which nothing would change but the clocks (no command
    // due, the master levels and the reverb at rest, every loop resting, see TapeVoice::restsThroughBlock) is taken
    // without rendering it: the clocks and positions move on as process would move them, and the block's output is
    // silence, which the caller writes itself. Answers false, having changed nothing, for any other block. process
    // takes this path by itself whenever its input is silent.
    bool restThroughSilentBlock(std::uint32_t n) noexcept;
    // Whether restThroughSilentBlock would rest through such a block now.
    bool mayRestFor(std::uint32_t n) const noexcept;
    // The same for the next block of a rest, for a caller that has made no call into the engine since the last
    // block except those any thread may make (the master levels, the reverb, queued commands and window changes):
    // only those are looked at again, unless the last block did not rest, and the loops move only their clocks on.
    // The loops' positions, which do not move, keep the sample time the rest began at.
    bool continueRestThroughSilentBlock(std::uint32_t n) noexcept;
    // Whether events wait for pollEvents.
    bool hasEventsToPoll() const noexcept { return commandQueue.hasEvents(); }
    // Tests only: off renders every block in full (resting is allowed by default).
    void setRestingAllowedForTesting(bool allowed) noexcept { restingAllowed = allowed; }
    std::uint64_t getRestedBlockCountForTesting() const noexcept { return rest.restedBlocks; }

    // The first failure of the last block's command drain (0 when every command applied). A failed command
    // is skipped and reported here; the block itself still renders.
    Status getLastBlockCommandStatus() const noexcept { return static_cast<Status>(lastBlockCommandStatus.load()); }

    // Any thread.
    Status setInputDb(double db) noexcept;
    Status setDryDb(double db) noexcept;
    Status setWetDb(double db) noexcept;
    Status setInputSlewSeconds(double seconds) noexcept;
    Status setDrySlewSeconds(double seconds) noexcept;
    Status setWetSlewSeconds(double seconds) noexcept;
    LevelResult getInputDb() const noexcept;
    LevelResult getDryDb() const noexcept;
    LevelResult getWetDb() const noexcept;

    // Any thread: the loop's send into the shared reverb, 0..1 (NaN refused).
    Status setReverbSend(VoiceHandle handle, double send) noexcept;
    // Any thread: the reverb's values glide over their ramps; each slew is its ramp length in seconds.
    Status setReverbPredelayMs(double ms) noexcept;
    Status setReverbInputAmountPercent(double percent) noexcept;
    Status setReverbInputLowpassHz(double hz) noexcept;
    Status setReverbInputHighpassHz(double hz) noexcept;
    Status setReverbDampingHz(double hz) noexcept;
    Status setReverbModFrequencyHz(double hz) noexcept;
    Status setReverbModDepthMs(double ms) noexcept;
    Status setReverbShimmerPercent(double percent) noexcept;
    Status setReverbPredelaySlew(double seconds) noexcept;
    Status setReverbInputAmountSlew(double seconds) noexcept;
    Status setReverbInputLowpassSlew(double seconds) noexcept;
    Status setReverbInputHighpassSlew(double seconds) noexcept;
    Status setReverbDampingSlew(double seconds) noexcept;
    Status setReverbModFrequencySlew(double seconds) noexcept;
    Status setReverbModDepthSlew(double seconds) noexcept;
    Status setReverbShimmerSlew(double seconds) noexcept;

    // The audio callback's thread, after each block.
    EventPollResult pollEvents(EngineEventRecord* out, std::uint64_t capacity) noexcept;

    // Structural: outside process().
    HandleAndStatus allocateVoice(double* bufferLeft, double* bufferRight, std::uint32_t capacityFrames,
                                  std::uint32_t windowStartFrame, std::uint32_t windowEndFrame, double fadeSeconds);
    Status releaseVoice(VoiceHandle handle);

    // Any thread: the window changes at the first sample of the next processed block.
    Status setLoopBoundsSeconds(VoiceHandle handle, double startSeconds, double endSeconds) noexcept;

    // Any thread: queue a command for a loop; the command carries the handle's generation.
    Status queueCommand(VoiceHandle handle, EngineCommand command) noexcept;

    // Loop lifecycle, transport and loads.
    HandleAndStatus createLoop(const LoopCreateSpec& spec);
    Status deleteLoop(VoiceHandle handle);
    Status clearLoop(VoiceHandle handle);
    Status transport(VoiceHandle handle, std::uint8_t command) noexcept;
    Status transport(VoiceHandle handle, TransportCommand command) noexcept;
    Status setPlaybackEnabled(VoiceHandle handle, bool on) noexcept;
    Status seekNormalised(VoiceHandle handle, double fraction) noexcept;
    Status seekToRecordedFraction(VoiceHandle handle, double fraction) noexcept;
    Status seekToSeconds(VoiceHandle handle, double seconds) noexcept;
    Status resetLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept;
    Status loadLoopAudio(VoiceHandle handle, const LoopAudioBuffer& audio);
    Status loadLoopDump(VoiceHandle handle, const LoopDump& dump);
    // MIDI notes at the engine boundary: a note of 128 or more is refused; the velocity is carried, not used.
    Status noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t velocity) noexcept;
    Status noteOff(VoiceHandle handle, std::uint8_t note) noexcept;
    Status exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath);

    // Queries.
    LoopInfo getLoopInfo(VoiceHandle handle) const noexcept;
    PlayHeadsResult getPlayHeads(VoiceHandle handle) const;
    LoopBoundsResult getLoopBoundsSeconds(VoiceHandle handle) const noexcept;
    // The window and the reference range, as getLoopInfo reports them, without the rest of it. Unlike the queries
    // above, it reads the voice itself: on the audio thread between blocks, or with process() kept out.
    LoopRangeResult getLoopRangeSeconds(VoiceHandle handle) const noexcept;
    LoopBoundsResult getLoopBoundsNormalised(VoiceHandle handle) const noexcept;
    SecondsResult getLoopLengthSeconds(VoiceHandle handle) const noexcept;
    CountResult getLoopWrapCount(VoiceHandle handle) const noexcept;
    FlagResult isRecordEnabled(VoiceHandle handle) const noexcept;
    // Whether the loop records or its buffer holds any sound: what replacing the loop would lose.
    FlagResult loopHoldsAudio(VoiceHandle handle) const noexcept;

    // Per-loop settings: each clamps into its range and refuses a value that is not a number.
    Status setBufferKeepFilterCutoffHz(VoiceHandle handle, double hz) noexcept;
    Status setBufferKeepGain(VoiceHandle handle, double gain) noexcept;
    Status setBufferKeepSlew(VoiceHandle handle, double seconds) noexcept;
    Status setInputWriteGain(VoiceHandle handle, double gain) noexcept;
    Status setInputWriteSlew(VoiceHandle handle, double seconds) noexcept;
    Status setFadeTimeSeconds(VoiceHandle handle, double seconds) noexcept;
    Status setRate(VoiceHandle handle, double rate) noexcept;
    Status setPan(VoiceHandle handle, double pan, double slewSeconds) noexcept;
    Status setVolumeGain(VoiceHandle handle, double gain) noexcept;
    Status setVolumeDb(VoiceHandle handle, double db, double slewSeconds) noexcept;
    Status setPostRollSeconds(VoiceHandle handle, double seconds) noexcept;
    Status setRecordMode(VoiceHandle handle, int mode) noexcept;
    Status setRecordLengthFrames(VoiceHandle handle, std::uint64_t frames) noexcept;
    Status setPostHighpassHz(VoiceHandle handle, double hz) noexcept;
    Status setPostHighpassQ(VoiceHandle handle, double q) noexcept;
    Status setPostLowpassHz(VoiceHandle handle, double hz) noexcept;
    Status setPostLowpassQ(VoiceHandle handle, double q) noexcept;
    Status setTapeBassBoostDb(VoiceHandle handle, double db) noexcept;
    Status setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept;
    Status setTapeBassQ(VoiceHandle handle, double q) noexcept;
    Status setTapeBias(VoiceHandle handle, double bias) noexcept;
    Status setTapePregain(VoiceHandle handle, double gain) noexcept;
    Status setLiveInputGain(VoiceHandle handle, double left, double right) noexcept;
    GainPairResult getLiveInputGain(VoiceHandle handle) const noexcept;
    Status setLoopFeedGain(VoiceHandle source, VoiceHandle target, double left, double right) noexcept;
    GainPairResult getLoopFeedGain(VoiceHandle source, VoiceHandle target) const noexcept;
    Status applyLoopSettings(VoiceHandle handle, const LoopSettingsPatch& patch) noexcept;
    Status setGlobalFlag(std::uint8_t flag) noexcept;
    std::uint8_t getGlobalFlag() const noexcept { return recordChainFlag; }

    // A run of per-loop setter calls made by one thread between two blocks (the audio callback's control steps):
    // each setter normally republishes the loop's readout at once; inside a batch the loops it touched are
    // republished once, when the batch ends. Batches do not nest.
    void beginSettingsBatch() noexcept { settingsBatch = true; }
    void endSettingsBatch() noexcept;
    // The same for a caller that processes a block right after (the audio callback): that block's end republishes
    // every loop anyway, so the loops the batch touched are left owed to it instead of being published twice.
    void endSettingsBatchBeforeBlock() noexcept { settingsBatch = false; }

    // Window setters built on setLoopBoundsSeconds: they start from the voice's current window.
    Status setLoopBoundsNormalised(VoiceHandle handle, double startFraction, double endFraction) noexcept;
    Status setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept;
    Status setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isLoopHandleValid(VoiceHandle handle) const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint32_t getMaxVoices() const noexcept { return maxVoices; }
    std::uint32_t getBlockSize() const noexcept { return blockSize; }
    std::uint64_t getSampleClock() const noexcept { return sampleClock.load(std::memory_order_relaxed); }
    PositionResult readPublishedPosition(VoiceHandle handle) const noexcept;

    // For tests and benchmarks: the voice of a live handle, or null.
    const TapeVoice* voiceForTesting(VoiceHandle handle) const noexcept;
    TapeVoice* voiceForTesting(VoiceHandle handle) noexcept;
    const ReverbBus& reverbBusForTesting() const noexcept { return reverbBus; }

private:
    struct Range
    {
        double start = 0.0;
        double end = 0.0;
    };

    Status checkLoop(VoiceHandle handle) const noexcept;
    template <typename Apply> Status withVoice(VoiceHandle handle, Apply&& apply) noexcept;
    void publishReadout(std::uint32_t slotIndex) noexcept;
    VoiceReadout readReadout(std::uint32_t slotIndex) const noexcept;
    void publishPositionNow(VoiceHandle handle, double seconds) noexcept;
    Range referenceRangeSeconds(std::uint32_t slotIndex, double windowStart, double windowEnd) const noexcept;
    static NoteEnvelope normalisedNoteEnvelope(NoteEnvelope envelope) noexcept;
    static TapeStopMode normalisedTapeStopMode(int mode) noexcept;
    static void applyQueuedCommand(void* engine, const EngineCommand& command, std::uint32_t sampleOffset) noexcept;
    void applyCommand(const EngineCommand& command, std::uint32_t sampleOffset) noexcept;
    void keepBlockError(Status status) noexcept;
    Status setMasterLevelDb(double db, double& levelField, LinearRamp& ramp) noexcept;
    Status setMasterSlewSeconds(double seconds, LinearRamp& ramp) noexcept;
    Status setReverbValue(ReverbParameter parameter, double value) noexcept;
    Status setReverbSlew(ReverbParameter parameter, double seconds) noexcept;
    LevelResult getMasterLevelDb(const double& levelField) const noexcept;
    bool isActiveSlot(std::uint32_t slotIndex) const noexcept;
    void setActiveSlot(std::uint32_t slotIndex, bool active) noexcept;
    void applyOutputChains(std::uint32_t frames) noexcept;
    void restFor(std::uint32_t n) noexcept;

    bool prepared = false;
    double sampleRate = 48000.0;
    std::uint32_t maxVoices = 0;
    std::uint32_t blockSize = 0;
    std::atomic<std::uint64_t> sampleClock{0};
    CommandQueue commandQueue;
    ReverbBus reverbBus;
    std::unique_ptr<VoiceSlotTable> slotTable;
    std::unique_ptr<InputRouter> router;
    std::unique_ptr<LoopRegionStore> regionStore;
    std::vector<TapeVoice> voices;
    std::unique_ptr<realtime::SequenceLock<VoiceReadout>[]> readouts;
    static constexpr std::size_t kMaxNoteHeads = 128;
    using NoteHeadReadout = realtime::SequenceLockedList<PlayHeadSnapshot, kMaxNoteHeads>;
    std::unique_ptr<NoteHeadReadout[]> noteHeadReadouts;
    std::array<PlayHeadSnapshot, kMaxNoteHeads> noteHeadScratch{};
    // The settings batch, and the loops whose readout it owes (one flag per slot, sized by prepare).
    bool settingsBatch = false;
    std::vector<std::uint8_t> readoutOwed;
    std::vector<std::uint64_t> activeVoices;
    std::vector<double> voiceOutLeft, voiceOutRight, voiceInLeft, voiceInRight;
    std::vector<double*> voiceOutLeftRows, voiceOutRightRows, voiceInLeftRows, voiceInRightRows;
    std::vector<std::uint32_t> activeIndices;
    // The active voices whose output chain runs this block (the others' chains rest on silence).
    std::vector<std::uint32_t> chainIndices;
    // The writers whose tapes left anti-alias filter steps owed in this block.
    std::vector<TapeWriter*> owingWriters;
    // Per slot: how many leading frames of its output rows are known to hold zeros.
    std::vector<std::uint32_t> zeroedOutputFrames;
    // Two (or four) voices' output chains run interleaved in here, a block long.
    std::vector<PairLanesSlot> chainLanes;
    std::vector<QuadLanesSlot> chainQuads;
    std::vector<double> scaledInputLeft, scaledInputRight;
    std::vector<double> dryGains, wetGains;
    double inputDb = 0.0;
    double dryDb;
    double wetDb = 0.0;
    std::uint8_t recordChainFlag = 0;
    LinearRamp inputRamp, dryRamp, wetRamp;
    Status blockError = Status::ok;
    std::atomic<std::uint8_t> lastBlockCommandStatus{0};
    bool restingAllowed = true;
    // What a rest that goes on reads and writes, in one place. The last block rested; what the calls of any thread
    // had counted up to when it was found resting; whether the loops still move (a stage follower still falls);
    // and, once they do not, the frames and blocks they have yet to be moved on by (settleRest).
    struct alignas(64) RestState
    {
        bool lastBlockRested = false;
        bool loopsMove = false;
        std::uint32_t blocksOwed = 0;
        std::uint64_t framesOwed = 0;
        std::uint64_t anyThreadChangesSeen = 0;
        std::uint64_t restedBlocks = 0;
        // Counts the calls of other threads that a resting block must look at: the master levels, the reverb and
        // queued commands.
        std::atomic<std::uint64_t> anyThreadChanges{0};
    };
    RestState rest;
    void noteAnyThreadChange() noexcept { rest.anyThreadChanges.fetch_add(1, std::memory_order_acq_rel); }
    // Hands the loops and the reverb what a rest owes them; nothing when it owes nothing.
    void settleRest() noexcept;
};
} // namespace kovo
