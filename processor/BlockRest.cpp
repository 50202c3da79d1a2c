#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cstring>

// An instance with nothing to do (every loop stopped and silent, no change queued, no oscillator, no grid, silent
// input) still costs a host's audio thread the whole callback in every block, each step reading its own cold data.
// Once two full blocks in a row changed nothing and left nothing running, a block that brings nothing new is taken
// here instead: a handful of flags and the input are read, the engine moves its clocks on and the output is
// silence, exactly what the whole callback would have given. Anything that could change that sends the block down
// the whole callback, which then handles it in that same block.

namespace
{
// The first quiet block may still follow a change the block before made (a take that ended, a window that moved);
// the second one shows the state stays as it is.
constexpr std::uint32_t kQuietBlocksBeforeRest = 2;

// Both signs of zero count as silence: the callback mixes either one into +0.
bool isSilent(const float* samples, int n) noexcept
{
    std::uint32_t magnitudes = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        magnitudes |= bits << 1;
    }
    return magnitudes == 0;
}
} // namespace

bool KovoProcessor::restThroughBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    // Only what other threads, the host and the input can change since the last block is looked at: everything
    // else the audio thread changes itself, in whole blocks, or with the callback held out by a suspension.
    const bool continues = std::exchange(blockRest.lastBlockRested, false);
    const int n = buffer.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), 2);
    if (!blockRest.allowed || blockRest.quietBlocks < kQuietBlocksBeforeRest || n <= 0 || channels == 0 ||
        !midi.isEmpty() || !isEngineReady() || ProcessingSuspension::changeCount() != blockRest.suspensionChanges ||
        !recordHandOver.empty() || controlState.hasQueuedChanges() || controlState.live().controlStateDirty ||
        hostParametersMoved.load(std::memory_order_acquire) || gridController.workCount() != blockRest.gridWork ||
        !gridController.stillDisconnected())
        return false;
    for (int channel = 0; channel < channels; ++channel)
        if (!isSilent(buffer.getReadPointer(channel), n))
            return false;
    if (!hostTransportIsStill(readHostPlaying()))
        return false;
    const auto frames = static_cast<std::uint32_t>(n);
    if (!(continues ? engine.continueRestThroughSilentBlock(frames) : engine.restThroughSilentBlock(frames)))
        return false;

    for (int channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::clear(buffer.getWritePointer(channel), n);
    noteFooterWaveformBlock();
    ++blockRest.restedBlocks;
    blockRest.lastBlockRested = true;
    return true;
}

void KovoProcessor::noteFullBlockForRest(bool quiet, std::uint32_t quietBefore) noexcept
{
    // A suspension since the last block may have changed anything; one inside this block too.
    const auto suspensions = ProcessingSuspension::changeCount();
    // Taken before the look, so grid work that comes during it shows in the next block.
    const auto gridWork = gridController.workCount();
    const bool streak = quietBefore > 0 && suspensions == blockRest.suspensionChanges;
    // What the rest does not look at again must hold here: the live controls, the record transport, the events.
    quiet = quiet && controlsAreQuiet() && recordArms.empty() && !recordChain.active && gridController.isIdle() &&
            !engine.hasEventsToPoll() && engine.mayRestFor(1);
    blockRest.quietBlocks = quiet ? std::min(streak ? quietBefore + 1 : 1, kQuietBlocksBeforeRest) : 0;
    blockRest.suspensionChanges = suspensions;
    blockRest.gridWork = gridWork;
}

bool KovoProcessor::controlsAreQuiet() noexcept
{
    auto& live = controlState.live();
    auto& global = live.state.global;
    if (live.controlStateDirty || global.dirty ||
        std::any_of(global.lfos.begin(), global.lfos.end(), [](const LfoState& lfo) { return lfo.enabled; }))
        return false;
    return std::none_of(live.state.loops.begin(), live.state.loops.end(),
                        [](auto& entry)
                        {
                            auto& record = entry.second;
                            return record.dirty || record.windowStartChanged || record.windowLengthChanged ||
                                   record.lfos.switchedOn() != 0;
                        });
}
