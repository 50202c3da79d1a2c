#pragma once

#include "EngineCommand.h"
#include "HeadPair.h"
#include "LinearRamp.h"
#include "NoteEnvelope.h"
#include "NoteHeads.h"
#include "PostFilter.h"
#include "RecordGate.h"
#include "RecordTail.h"
#include "Status.h"
#include "TapeSpeedRamp.h"
#include "TapeStage.h"
#include "TapeWriter.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kovo
{
class CommandQueue;

struct VoiceConfig
{
    double sampleRate = 48000.0;
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    double fadeTimeSeconds = 0.0;
    std::uint32_t voiceIndex = 0;
};

// What TapeVoice::render is given. A null routed-input side records the live input instead.
struct VoiceRenderJob
{
    const double* liveLeft = nullptr;
    const double* liveRight = nullptr;
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t frameCount = 0;
    // renderTape may leave the writer's anti-alias filter steps owed (TapeVoice::writerOwingFilterSteps): the caller
    // then settles them while the input is still there, before the voice renders again.
    bool leaveWriterFilterOwed = false;
};

// How the tape speed moves when playback starts and stops.
enum class TapeStopMode : std::uint8_t
{
    None = 0,
    Start = 1,
    Stop = 2,
    StartStop = 3,
};

// "None", "Start", "Stop", "Start+Stop"; any other value gives "None".
const char* tapeStopModeName(TapeStopMode mode) noexcept;

// The equal-power pan law's gains for the pan position they were worked out at (none yet).
struct PanLaw
{
    double position = std::numeric_limits<double>::quiet_NaN();
    double left = 0.0;
    double right = 0.0;

    // The gains only need working out again while the pan moves.
    void moveTo(double pan) noexcept
    {
        constexpr double kQuarterPi = 0.7853981633974483;
        if (pan == position)
            return;
        const double angle = (pan + 1.0) * kQuarterPi;
        left = std::cos(angle);
        right = std::sin(angle);
        position = pan;
    }
};

// The wrap counter is read by other threads; copying a voice copies its current count.
struct WrapCounter
{
    std::atomic<std::uint64_t> value{0};

    WrapCounter() = default;
    WrapCounter(const WrapCounter& other) noexcept : value(other.value.load(std::memory_order_relaxed)) {}
    WrapCounter& operator=(const WrapCounter& other) noexcept
    {
        value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
};

// One loop's voice: a stereo tape of doubles that the voice does not own, a loop window inside it, two
// crossfading play heads, recording, note heads and the output chain.
//
// Threads: render runs on the audio thread. The setters, transport switches, seeks and note operations
// run on the audio thread or the message thread without a lock; each writes plain fields that render
// reads per sample, so a change lands between two samples. prepare, clear and loadAudio change the tape
// and must not overlap render. The getters are plain reads; getWrapCount is safe from any thread.
//
// Setters refuse a value that is not a finite number with invalid_argument and change nothing, except
// where the setting gives NaN a meaning of its own (the rate ratio, the keep filter cutoff).
class TapeVoice
{
public:
    static constexpr std::uint32_t kNoVoice = 0xFFFFFFFFu;
    static constexpr double kMaxRate = 4.0;
    static constexpr double kMaxVolumeGain = 3.9810717055349722; // +12 dB
    static constexpr double kMaxFadeSeconds = 10.0;

    TapeVoice() noexcept;

    Status prepare(const VoiceConfig& config) noexcept;
    Status clear() noexcept;
    Status loadAudio(const double* left, const double* right, std::uint32_t frames) noexcept;
    // After a load: the frames [start, end) are the recorded material and the range normalised positions refer
    // to, as they were when the loop was saved.
    Status restoreRecordedRange(std::uint32_t start, std::uint32_t end) noexcept;

    void setEventSink(CommandQueue* queue) noexcept { eventSink = queue; }
    void setClock(std::uint64_t sampleTime) noexcept { sampleClock = sampleTime; }

    Status setRate(double rate) noexcept;
    Status setRateRatio(double ratio) noexcept;
    Status setBufferKeepGain(double gain) noexcept;
    Status setBufferKeepSlew(double seconds) noexcept;
    Status setInputWriteGain(double gain) noexcept;
    Status setInputWriteSlew(double seconds) noexcept;
    Status setBufferKeepFilterCutoffHz(double hz) noexcept;
    Status setFadeTimeSeconds(double seconds) noexcept;
    Status setPostRollSeconds(double seconds) noexcept;
    void setRecordMode(int mode) noexcept;
    Status setRecordLengthFrames(std::uint64_t frames) noexcept;
    Status setVolumeGain(double gain) noexcept;
    Status setVolumeSlewSeconds(double seconds) noexcept;
    Status setPan(double pan) noexcept;
    Status setPanSlewSeconds(double seconds) noexcept;
    Status setPostHighpassHz(double hz) noexcept;
    Status setPostHighpassQ(double q) noexcept;
    Status setPostLowpassHz(double hz) noexcept;
    Status setPostLowpassQ(double q) noexcept;
    void setTapeStopMode(TapeStopMode mode) noexcept;
    Status setNoteEnvelope(const NoteEnvelope& envelope) noexcept;
    TapeStage& tapeStage() noexcept { return stage; }

    void setPlaybackEnabled(bool on) noexcept;
    void setRecordEnabled(bool on) noexcept;

    // Note heads: a note of 128 or above is refused with invalid_argument. Velocity plays no part.
    Status noteOn(std::uint8_t note) noexcept;
    Status noteOff(std::uint8_t note) noexcept;

    // Cuts and windows: every jump of the play position is crossfaded.
    Status seekNormalised(double fraction) noexcept;
    Status seekToSeconds(double seconds, double rate) noexcept;
    Status cutToFrame(double targetFrame, double rate) noexcept;
    Status setLoopBounds(std::uint64_t startFrame, std::uint64_t endFrame) noexcept;
    // Message thread (drawing): allocates the list.
    std::vector<PlayHeadSnapshot> getPlayHeads() const;
    // Any thread that keeps render out, and the audio thread itself: the two play heads without allocating.
    void describePlayHeads(PlayHeadSnapshot& active, PlayHeadSnapshot& inactive) const noexcept;
    // The same for the sounding note heads, up to capacity of them; answers how many were written.
    std::uint32_t describeNoteHeads(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept;
    std::uint32_t getSoundingNoteCount() const noexcept { return notes.soundingCount(); }
    double phaseOf(double position) const noexcept;
    double wrapIntoWindow(double position) const noexcept;

    Status render(const VoiceRenderJob& job) noexcept;
    // render in two steps: everything up to the output chain (the heads, the writer and the note heads), then the
    // chain (the tape stage, the post filters, volume and pan) on what it left in the outputs. Two voices' chains
    // may run at once, each with exactly its own results, in the lanes of one register; scratch holds frames lanes.
    Status renderTape(const VoiceRenderJob& job) noexcept;
    // The writer, when the last renderTape left filter steps owed; none otherwise.
    TapeWriter* writerOwingFilterSteps() noexcept { return writer.owesFilterSteps() ? &writer : nullptr; }
    // True when the block renderTape just wrote is silence (no head sounds, no note) and the output chain has died
    // away (below kSilenceFloor) with settled volume and pan: the chain is then left out and restOutputChain does
    // what it would have done to the state. The block stays zeros where the chain would have left values below the
    // floor, lost in the rounding of whatever sounds later.
    bool outputChainRests() const noexcept;
    void restOutputChain(std::uint32_t frames) noexcept;
    // True when a whole block would leave the voice as it is but for its clocks: stopped and silent, the output chain
    // at rest, nothing recording, fading, ramping or sounding a note, and the last block's output silence. rest then
    // stands for the block: it moves on what render would (the clock, the gate's count, the stage's follower) without
    // writing the zeros render would write.
    bool restsThroughBlock() const noexcept;
    void rest(std::uint32_t frames) noexcept;
    // Further blocks of a rest that nothing touched the voice in since the last: only the counts and the stage's
    // follower move (the rest left everything else where a block would).
    void restOn(std::uint64_t frames, std::uint32_t blocks) noexcept;
    // Whether restOn moves counts only: the stage's follower has fallen to zero.
    bool restOnMovesOnlyCounts() const noexcept { return stage.isFollowerAtZero(); }
    void applyOutputChain(double* left, double* right, std::uint32_t frames) noexcept;
    static void applyOutputChainPair(TapeVoice& first, double* firstLeft, double* firstRight, TapeVoice& second,
                                     double* secondLeft, double* secondRight, PairLanes* scratch,
                                     std::uint32_t frames) noexcept;
    // Four voices' chains at once, in the AVX-512 and AVX2 builds (simdLevel() not Baseline); voices may be null where
    // fewer are left, and their rows are then not touched.
    static void applyOutputChainQuad(TapeVoice* const* voices, double* const* left, double* const* right,
                                     QuadLanesSlot* scratch, std::uint32_t frames) noexcept;
    // Tests only: off renders every block sample by sample, the reference the block runs must match exactly.
    void setBlockRunsForTesting(bool on) noexcept { blockRunsAllowed = on; }
    // Tests only: how many blocks were rendered whole.
    std::uint64_t getBlockRunCountForTesting() const noexcept { return blockRunCount; }
    std::uint64_t getChainRestCountForTesting() const noexcept { return chainRestCount; }

    bool isPrepared() const noexcept { return prepared; }
    std::uint32_t getVoiceIndex() const noexcept { return voiceIndex; }
    std::uint32_t getCapacityFrames() const noexcept { return capacityFrames; }
    std::uint32_t getWindowStartFrame() const noexcept { return windowStartFrame; }
    std::uint32_t getWindowEndFrame() const noexcept { return windowEndFrame; }
    std::uint32_t getRecordedStartFrame() const noexcept { return recorded.startFrame; }
    std::uint32_t getRecordedEndFrame() const noexcept { return recorded.endFrame; }
    bool hasRecordedWindow() const noexcept { return recordedWindowValid; }
    std::uint32_t getRecordedWindowStartFrame() const noexcept { return recordedWindowStartFrame; }
    std::uint32_t getRecordedWindowEndFrame() const noexcept { return recordedWindowEndFrame; }
    bool isPlaybackEnabled() const noexcept { return playbackEnabled; }
    bool isRecordEnabled() const noexcept { return recordEnabled; }
    double getRate() const noexcept { return playbackRate; }
    double getRateRatio() const noexcept { return rateRatio; }
    double getActiveRate() const noexcept { return heads.active().rate; }
    double getActivePositionSeconds() const noexcept;
    double getPublishedPositionSeconds() const noexcept;
    double getCurrentVolumeGain() const noexcept { return volumeRamp.current; }
    double getVolumeGain() const noexcept { return volumeGain; }
    double getCurrentPan() const noexcept { return panRamp.current; }
    double getPan() const noexcept { return pan; }
    double getFadeTimeSeconds() const noexcept { return fadeTimeSeconds; }
    double getBufferKeepFilterCutoffHz() const noexcept { return bufferKeepFilterCutoffHz; }
    TapeStopMode getTapeStopMode() const noexcept { return tapeStopMode; }
    double getTapeSpeed() const noexcept { return tapeSpeed.tapeSpeed; }
    const NoteEnvelope& getNoteEnvelope() const noexcept { return noteEnvelope; }
    std::uint32_t getRandomState() const noexcept { return rng; }
    std::uint64_t getWrapCount() const noexcept { return wrapCount.value.load(std::memory_order_relaxed); }
    const HeadPair& getHeadPair() const noexcept { return heads; }
    RecordGateState getRecordGateState() const noexcept { return gate.state(); }
    double getPostHighpassHz() const noexcept { return filters.getHighpassHz(); }
    double getPostHighpassQ() const noexcept { return filters.getHighpassQ(); }
    double getPostLowpassHz() const noexcept { return filters.getLowpassHz(); }
    double getPostLowpassQ() const noexcept { return filters.getLowpassQ(); }
    bool isHighpassBypassed() const noexcept { return filters.isHighpassBypassed(); }
    bool isLowpassBypassed() const noexcept { return filters.isLowpassBypassed(); }
    const TapeStage& getTapeStage() const noexcept { return stage; }
    const RecordTail& getRecordTail() const noexcept { return tail; }
    const NoteHeads& getNoteHeads() const noexcept { return notes; }

private:
    void setWindows(std::uint32_t start, std::uint32_t end) noexcept;
    void initHeadsAndWriter(double fadeSeconds) noexcept;
    void updateRateTarget() noexcept;
    void setWriteRate(double rate) noexcept;
    void startTapeRamp(double from, double to) noexcept;
    void setTapeSpeedNow(double speed) noexcept;
    void scheduleNextReset() noexcept;
    std::uint64_t resetPeriodFrames() const noexcept;
    void tickResetEvery(double rate) noexcept;
    void updateWriterActive() noexcept;
    void resetTakeState() noexcept;
    void forgetTapeContent() noexcept;
    TapeView tapeView() const noexcept;
    std::uint32_t mirrorLengthFrames() const noexcept;
    void startTail(double headPosition, bool reverse) noexcept;
    void releaseAllNotes() noexcept;
    // A block in which nothing changes state (no ramp, fade, cut, wrap, take start or stop), rendered stage by
    // stage over the whole block with exactly the sample-by-sample results; answers false, having changed nothing
    // that the samples would not change alike, when the block is not such a block.
    bool renderSteadyBlock(const VoiceRenderJob& job) noexcept;
    bool tapeBlockSilent = false;
    void renderSample(const VoiceRenderJob& job, std::uint32_t index) noexcept;
    StereoPair renderHeadsAndWrite(StereoPair input, const RecordGateTick& gateTick) noexcept;
    NoteRenderContext noteContext(double rate) const noexcept;
    void renderNoteHeads(double rate, StereoPair& sum) noexcept;
    // The output chain runs each stage over the whole block in turn, which lets consecutive samples overlap in the
    // processor; the chain feeds nothing back, so the result is the same as sample by sample.
    void applyVolumeAndPan(double* left, double* right, std::uint32_t frames) noexcept;
    void prefetchTapeAhead(std::uint32_t frames) const noexcept;
    PlayHeadSnapshot describeHead(const PlayHead& head, std::uint8_t kind) const noexcept;
    void pushEvent(EngineEventKind kind, std::uint32_t sampleOffset) noexcept;
    double clockSeconds() const noexcept;
    void printPeriodicState(std::uint32_t frameCount) noexcept;

    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    RecordedRange recorded;
    bool recordedWindowValid = false;
    std::uint32_t recordedWindowStartFrame = 0;
    std::uint32_t recordedWindowEndFrame = 0;

    std::uint32_t voiceIndex = kNoVoice;
    CommandQueue* eventSink = nullptr;
    std::uint64_t sampleClock = 0;
    bool prepared = false;
    bool blockRunsAllowed = true;
    std::uint64_t blockRunCount = 0;
    std::uint64_t chainRestCount = 0;
    bool playbackEnabled = false;
    bool recordEnabled = false;
    bool transportChanged = false;
    WrapCounter wrapCount;
    std::uint64_t nextDebugSample = 0;
    std::uint32_t rng = 1;

    double sampleRate = 48000.0;
    double playbackRate = 1.0;
    double rateRatio = 1.0;
    double bufferKeepFilterCutoffHz = 0.0;
    double fadeTimeSeconds = 0.01;
    TapeStopMode tapeStopMode = TapeStopMode::None;
    double volumeGain = 1.0;
    double pan = 0.0;
    NoteEnvelope noteEnvelope;

    LinearRamp rateRamp;
    LinearRamp keepRamp;
    LinearRamp writeRamp;
    LinearRamp volumeRamp;
    LinearRamp panRamp;

    HeadPair heads;
    TapeSpeedRamp tapeSpeed;
    std::uint64_t resetCounter = 0;
    std::uint64_t nextResetSample = 0;

    // The pan law's gains for the pan position they were computed at (none yet).
    PanLaw panLaw;

    TapeStage stage;
    PostFilters filters;
    RecordGate gate;
    TapeWriter writer;
    RecordTail tail;
    NoteHeads notes;
};
} // namespace kovo
