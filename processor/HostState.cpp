#include "GridJson.h"
#include "KovoProcessor.h"

#include "ProcessingSuspension.h"
#include "StateJson.h"
#include <algorithm>

#include <utility>

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

void logSave(const juce::String& line)
{
    log("[save] " + line);
}

void logRestoreFailed()
{
    logSave("set_state apply_failed");
    log("[KOVO] V2 state restore failed.");
}
} // namespace

juce::String KovoProcessor::writeStateJson() const
{
    const auto snapshot = loadPublishedControlState();
    if (snapshot == nullptr)
        return {};
    const auto loops = holdsLiveState() ? loopEntries.listings() : loadPublishedLoopList()->listed();
    // Every global setting is written, those the control state never set with their live values, so that a saved
    // document reads back to itself.
    auto complete = *snapshot;
    globalSettings.fillAbsent(complete.global);
    return writeStateJsonText(complete, loops);
}

bool KovoProcessor::readStateJson(const juce::String& text)
{
    StateJsonReadContext context;
    context.loops = holdsLiveState() ? loopEntries.listings() : loadPublishedLoopList()->listed();
    if (const auto snapshot = loadPublishedControlState())
        context.publishedGlobal = snapshot->global;
    context.liveSettings = globalSettings.load();
    context.currentValues = [this](kovo::VoiceHandle loop) { return buildLoopControlState(loop); };
    const auto state = readStateJsonText(text, context);
    if (state)
        applyGlobalSectionFromJson(state->activeLoop, state->global, state->loops);
    return state.has_value();
}

bool KovoProcessor::encodeStateChunk(StateChunk& chunk) const
{
    try
    {
        chunk = StateChunk{};
        chunk.stateJson = writeStateJson();
        if (chunk.stateJson.isEmpty())
            return false;
        chunk.gridPatternsJson = writeGridJsonText(gridPatternsToVar());
        chunk.gridLoopAssignmentsJson = writeGridJsonText(monomeLoopAssignmentsToVar());
        chunk.loops.reserve(loopEntries.size());
        for (const auto& entry : loopEntries)
        {
            chunk.loops.emplace_back();
            if (!encodeLoopAudioRecord(entry, chunk.loops.back()))
                return false;
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void KovoProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    logSave("get_state begin loops=" + juce::String(static_cast<int>(loadPublishedLoopList()->listed().size())));
    StateChunk chunk;
    bool encoded = false;
    {
        ProcessingSuspension suspension(*this);
        // Every queued control change goes into the snapshot the state JSON is built from.
        publishControlState();
        encoded = encodeStateChunk(chunk);
    }
    // The records are copies, so the bytes are written with audio running again.
    if (encoded && writeStateChunk(chunk, destData))
    {
        logSave("get_state ok bytes=" + juce::String(static_cast<juce::int64>(destData.getSize())));
        return;
    }
    destData.reset();
    logSave("get_state failed");
    log("[KOVO] V2 state chunk encode failed.");
}

namespace
{
// The shares of a restore's progress: decoding the block, then the loops one by one.
constexpr float kRestoreDecodeStart = 0.05f;
constexpr float kRestoreLoopsStart = 0.3f;
} // namespace

void KovoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    logSave("set_state begin bytes=" + juce::String(sizeInBytes));
    // A restored instance never applies the startup preset over the state it was given.
    startupPresetPending.store(false);
    logSave("set_state startup_preset_auto_apply=0");
    stateRestoreComplete.store(false);

    // Decoding touches nothing of the instrument, so audio keeps running while a large block is read.
    setStateRestoreProgress(std::max(getStateRestoreProgress(), kRestoreDecodeStart));
    StateChunk chunk;
    const bool decoded = decodeStateChunk(data, sizeInBytes, chunk);
    setStateRestoreProgress(kRestoreLoopsStart);

    ProcessingSuspension suspension(*this);
    if (!decoded)
    {
        logSave("set_state decode_failed");
        logRestoreFailed();
    }
    else
    {
        const auto records = static_cast<int>(chunk.loops.size());
        logSave("set_state decoded loops=" + juce::String(records));
        if (applyDecodedState(std::move(chunk)))
            logSave("set_state apply_ok loops=" + juce::String(records));
        else
            logRestoreFailed();
    }
    publishControlState();
    showActiveLoopInHostParameters();
    announceHostParameterValues();
    setStateRestoreProgress(-1.0f);
}

bool KovoProcessor::applyDecodedState(StateChunk chunk)
{
    try
    {
        ProcessingSuspension suspension(*this);
        resyncLoopTables();
        const auto records = chunk.loops.size();
        bool textsRead = chunk.refusedTexts == 0;

        std::vector<std::pair<kovo::VoiceHandle, bool>> restored;
        std::size_t done = 0;
        for (auto& record : chunk.loops)
        {
            kovo::VoiceHandle handle;
            if (hasDeviceSampleRate(record) && applyDecodedLoops(record, &handle))
                restored.emplace_back(handle, record.isPlaying);
            // The loop holds its own copy now; the decoded one goes at once, which keeps the restore's peak down.
            std::vector<float>().swap(record.samples);
            setStateRestoreProgress(kRestoreLoopsStart + (1.0f - kRestoreLoopsStart) * static_cast<float>(++done) /
                                                             static_cast<float>(std::max<std::size_t>(records, 1)));
        }

        if (chunk.stateJson.isNotEmpty())
            textsRead = readStateJson(chunk.stateJson) && textsRead;
        publishControlState();
        reapplyLoopInputRouting();

        // After the loops, so that assignments to restored loop numbers survive the pruning. A chunk without the
        // third text (version 2 and 3) clears the assignments.
        restoreGridPatterns(parseGridJsonText(chunk.gridPatternsJson));
        restoreMonomeLoopAssignments(parseGridJsonText(chunk.gridLoopAssignmentsJson));

        for (const auto& [handle, playing] : restored)
        {
            abortRecording(handle);
            engine.transport(handle, playing ? kovo::TransportCommand::Play : kovo::TransportCommand::Stop);
        }
        stateRestoreComplete.store(textsRead && restored.size() == records);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
