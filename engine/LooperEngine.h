#pragma once

#include "CommandQueue.h"
#include "EngineCommand.h"
#include "EngineConfig.h"
#include "InputRouter.h"
#include "LinearRamp.h"
#include "LoopRegionStore.h"
#include "ReverbBus.h"
#include "Status.h"
#include "TapeVoice.h"
#include "VoiceHandle.h"
#include "VoiceSlotTable.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
// doubles on the audio thread. The engine holds no lock: setters write single fields the audio thread
// reads, window changes travel through the command queue, and structural loop operations (allocate,
// release, create, delete) must not overlap process().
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
    std::vector<std::uint64_t> activeVoices;
    std::vector<double> voiceOutLeft, voiceOutRight, voiceInLeft, voiceInRight;
    std::vector<double*> voiceOutLeftRows, voiceOutRightRows, voiceInLeftRows, voiceInRightRows;
    std::vector<std::uint32_t> activeIndices;
    std::vector<double> scaledInputLeft, scaledInputRight;
    std::vector<double> dryGains, wetGains;
    double inputDb = 0.0;
    double dryDb;
    double wetDb = 0.0;
    std::uint8_t recordChainFlag = 0;
    LinearRamp inputRamp, dryRamp, wetRamp;
    Status blockError = Status::ok;
    std::atomic<std::uint8_t> lastBlockCommandStatus{0};
};
} // namespace kovo
