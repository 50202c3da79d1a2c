/*
 * Brings the engine from unprepared to playable: it configures the engine, clears the state kept
 * around it, creates the first loop and sets the starting levels. In the standalone program the
 * first loop is also filled once with an embedded recording, guarded by a marker. A separate
 * method sends the stored master settings to an engine.
 */
#include "EmbeddedResources.h"
#include "FirstRunMarker.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFirstLoopSeconds = 60.0;
constexpr double kFirstLoopStartSeconds = 10.0;
constexpr double kFirstRunWindowStartSeconds = 15.0;
constexpr double kFirstRunWindowSeconds = 10.0;
constexpr double kMasterLevelDefaultDb = -6.0;

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}
} // namespace

bool KovoProcessor::prepareEngine(double sampleRate, int blockSize)
{
    // Later calls change nothing, even with another sample rate or block size.
    if (engine.isPrepared())
        return true;
    // The negated comparison also turns away a NaN sample rate.
    if (!(sampleRate > 0.0) || blockSize <= 0)
        return false;

    ProcessingSuspension suspension(*this);
    loadMeasurer.reset(sampleRate, blockSize);
    kovo::EngineConfig config;
    config.sampleRate = sampleRate;
    config.maxVoices = kEngineVoices;
    config.blockSize = std::max(static_cast<std::uint32_t>(blockSize), kMinimumEngineBlock);
    if (engine.prepare(config) != kovo::Status::ok)
        return false;
    engineSampleRate.store(sampleRate, std::memory_order_relaxed);
    // Stored with release order after the sample rate, so a thread that reads true with acquire
    // order also sees that rate.
    engineReady.store(true, std::memory_order_release);

    // Everything remembered about loops and earlier pushes is emptied before the first loop is
    // created, so nothing old is taken for its state.
    clearRecordArmFlags();
    loopSettings.clear();
    forgetEnginePushes();
    clearRecordTables();
    globalSettings.store(GlobalSettings{});
    gridController.resetForNewEngine();
    publishLoopHandles();
    updateGridPatternsPlayingFlag();

    // At least one frame, and below at most the largest 32-bit count, as a larger value could not
    // be converted to the frame type.
    const double frames = std::trunc(std::max(sampleRate * addAllocationHeadroomSeconds(kFirstLoopSeconds), 1.0));
    const auto firstLoop = createLoop(static_cast<std::uint32_t>(std::min(frames, 4294967295.0)), nullptr,
                                      kFirstLoopSeconds, kFirstLoopStartSeconds);
    if (!firstLoop)
        return false;
    loadFirstRunSample(*firstLoop);

    globalSettings.store(GlobalSettings{});
    setRecordChainEnabled(false);
    setAutoTruncationEnabled(false);
    setRecordThresholdDb(kRecordThresholdOffDb);
    engine.setInputDb(kMasterLevelDefaultDb);
    engine.setDryDb(kMasterLevelDefaultDb);
    engine.setWetDb(kMasterLevelDefaultDb);
    engine.setReverbShimmerPercent(0.0);
    engine.setGlobalFlag(0);
    return true;
}

// A failure is only logged: the caller goes on with the first loop either way.
void KovoProcessor::loadFirstRunSample(kovo::VoiceHandle firstLoop)
{
    const auto resolved = resolvedWrapperType();
    if (resolved != wrapperType_Standalone)
    {
        log("[KOVO] First-run embedded flute import skipped by startup policy. wrapper=" + wrapperName() +
            " resolved_wrapper=" + wrapperTypeName(static_cast<int>(resolved)));
        return;
    }
    if (readFirstRunMarker())
    {
        log("[KOVO] First-run embedded flute import skipped (already completed).");
        return;
    }
    int size = 0;
    const char* data = findEmbeddedResource("flute.wav", size);
    if (data == nullptr || size <= 0)
    {
        log("[KOVO] First-run embedded flute import missing binary resource: flute.wav");
        return;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The stream reads the embedded bytes in place without a copy, which works because they last
    // as long as the program.
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(data, static_cast<size_t>(size), false)));
    if (reader == nullptr)
    {
        log("[KOVO] First-run embedded flute import failed: unreadable embedded audio.");
        return;
    }
    kovo::VoiceHandle loaded;
    juce::String error;
    if (!importAudioFromReader(*reader, firstLoop, &loaded, nullptr, &error))
    {
        log("[KOVO] First-run embedded flute import failed: " + error);
        return;
    }
    juce::String pushed;
    // Uses the handle the import gave back. The window runs from 15 to 25 s of the recording.
    if (!pushLoopWindow(loaded, kFirstRunWindowStartSeconds, kFirstRunWindowSeconds, &pushed))
    {
        log("[KOVO] First-run embedded flute import loaded, but loop window set failed: " + pushed);
        return;
    }
    log("[KOVO] First-run embedded flute import loaded.");
    // Written last, so an import or window that failed leaves no marker and is tried again at the
    // next launch.
    if (!writeFirstRunMarker())
        log("[KOVO] First-run embedded flute import loaded but marker write failed; will retry next launch.");
}

void KovoProcessor::applyMasterSectionToEngine()
{
    // One copy is loaded for all setters, so a change made meanwhile cannot mix two sets of
    // values.
    const auto settings = globalSettings.load();
    engine.setInputDb(settings.inputDb);
    engine.setDryDb(settings.dryDb);
    engine.setWetDb(settings.wetDb);
    engine.setReverbPredelayMs(settings.reverbPredelayMs);
    engine.setReverbInputAmountPercent(settings.reverbInputAmountPercent);
    engine.setReverbInputLowpassHz(settings.reverbInputLowpassHz);
    engine.setReverbInputHighpassHz(settings.reverbInputHighpassHz);
    engine.setReverbDampingHz(settings.reverbDampingHz);
    engine.setReverbModFrequencyHz(settings.reverbModFrequencyHz);
    engine.setReverbModDepthMs(settings.reverbModDepthMs);
    engine.setReverbShimmerPercent(settings.reverbShimmerPercent);
    engine.setGlobalFlag(settings.recordChainEnabled ? 1 : 0);
}
