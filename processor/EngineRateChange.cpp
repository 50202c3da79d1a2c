#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>

namespace
{
// What a loop takes with it when the engine is prepared again.
struct CarriedLoop
{
    LoopAudioRecord record;
    std::optional<LoopSettings> settings;
    std::optional<LoopControlState> control;
    bool active = false;
};
} // namespace

bool KovoProcessor::moveEngineToSampleRate(double sampleRate)
{
    if (!engine.isPrepared() || !(sampleRate > 0.0))
        return false;
    if (sampleRate == engine.getSampleRate())
        return true;

    // Declared before the suspension: the old loops' memory is freed once audio runs again, on the message thread.
    RetiredLoopEntries::RetireOnExit oldEntries{retiredLoopEntries, {}};
    std::vector<CarriedLoop> carried;
    ProcessingSuspension suspension(*this);
    if (drainPendingControlChanges())
        markControlStateDirty();

    auto& live = controlState.live();
    for (const auto& entry : loopEntries)
    {
        CarriedLoop loop;
        if (!encodeLoopAudioRecord(entry, loop.record))
        {
            juce::Logger::writeToLog(
                "[lifecycle] engine kept at sampleRate=" + juce::String(engine.getSampleRate(), 3) + ": loop " +
                juce::String(entry.loopNumber) + " could not be carried over");
            return false;
        }
        const auto key = voiceHandleKey(entry.handle);
        if (const auto settings = loopSettings.find(key); settings != loopSettings.end())
            loop.settings = settings->second;
        if (const auto control = live.state.loops.find(key); control != live.state.loops.end())
            loop.control = control->second;
        loop.active = live.state.activeLoop && sameVoiceHandle(*live.state.activeLoop, entry.handle);
        carried.push_back(std::move(loop));
    }

    kovo::EngineConfig config;
    config.sampleRate = sampleRate;
    config.maxVoices = kEngineVoices;
    config.blockSize = engine.getBlockSize();
    // Handles of the new engine can repeat the old ones' values, so no push may be taken for done.
    forgetEnginePushes();
    if (engine.prepare(config) != kovo::Status::ok)
        return false;
    engineSampleRate.store(sampleRate, std::memory_order_relaxed);

    // The preparation took the old voices; their entries and tables follow.
    for (const auto& entry : loopEntries)
    {
        removeLoopEntry(entry.handle);
        live.eraseLoop(voiceHandleKey(entry.handle));
    }
    oldEntries.entries = loopEntries.takeAll();
    // Arms, takes and the chain name the old voices; the carried loops come back neither armed nor recording.
    clearRecordTables();
    live.state.activeLoop.reset();
    live.parameterBaselineCaptured = false;
    applyMasterSectionToEngine();

    std::vector<std::pair<kovo::VoiceHandle, CarriedLoop*>> restored;
    for (auto& loop : carried)
    {
        kovo::VoiceHandle handle;
        if (!applyDecodedLoops(loop.record, &handle))
            continue;
        loop.record.samples = {};
        if (loop.settings)
        {
            applyLoopControlState(handle, *loop.settings, WindowUpdate::None, true);
            auto& stored = loopSettings[voiceHandleKey(handle)];
            stored.panSlewSeconds = loop.settings->panSlewSeconds;
            stored.volumeSlewSeconds = loop.settings->volumeSlewSeconds;
            stored.loopStartSeconds = loop.settings->loopStartSeconds;
            stored.loopLengthSeconds = loop.settings->loopLengthSeconds;
            noteLoopSettingsWritten(voiceHandleKey(handle));
        }
        if (loop.record.isPlaying)
            engine.transport(handle, kovo::TransportCommand::Play);
        restored.emplace_back(handle, &loop);
    }

    // The new loops' first control states are queued; the carried ones replace them.
    drainPendingControlChanges();
    for (const auto& [handle, loop] : restored)
    {
        if (loop->control)
            live.storeLoop(voiceHandleKey(handle), *loop->control, loopEntries);
        if (loop->active)
        {
            live.state.activeLoop = handle;
            live.state.activeLoopAdopted = false;
        }
    }
    for (auto it = live.state.loops.begin(); it != live.state.loops.end();)
    {
        const bool listed =
            std::any_of(loopEntries.begin(), loopEntries.end(),
                        [&it](const LoopEntry& entry) { return voiceHandleKey(entry.handle) == it->first; });
        it = listed ? std::next(it) : live.state.loops.erase(it);
    }
    reapplyLoopInputRouting();
    markControlStateDirty();
    publishControlState();
    juce::Logger::writeToLog("[lifecycle] engine moved to sampleRate=" + juce::String(sampleRate, 3) +
                             " loops=" + juce::String(static_cast<int>(restored.size())));
    return true;
}
