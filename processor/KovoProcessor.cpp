/*
 * Builds and tears down the processor and carries calls from the editor and the host to its parts.
 * Construction registers the parameters, prepares the engine, starts the grid runtime and then
 * publishes the first control snapshot. Editor edits travel as host parameter changes: each raises
 * hostParametersMoved, which the audio callback's parameter step picks up later, so no edit here
 * touches the loop directly. The script runtime starts on demand, when an editor opens or its
 * address is asked for, if the wrapper and environment allow it. Destruction raises the shutdown
 * flag first, which turns those start requests away.
 */
#include "KovoProcessor.h"
#include "JackProbeMessages.h"
#include "ProcessingSuspension.h"
#include "ZuliRuntimeHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

// Shared by the two log lines that report a start refused by policy.
const char* const kEnableInPluginHint = "Set KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

// A NaN has no place in a clamped range: the field is dropped and the stored value stays as it was.
void clampPresentField(std::optional<double>& field, double (*clamp)(double) noexcept)
{
    if (!field.has_value())
        return;
    if (std::isnan(*field))
        field.reset();
    else
        field = clamp(*field);
}

// A host parameter that raises a flag each time it takes a value, wherever that is set from.
class FlaggedParameterFloat final : public juce::AudioParameterFloat
{
public:
    // The skew of 1.0 without symmetry keeps the range linear, so the halfway position is the
    // midpoint of minimum and maximum.
    FlaggedParameterFloat(const HostParameterSpec& spec, std::atomic<bool>& movedFlag)
        : juce::AudioParameterFloat(juce::ParameterID{spec.identifier, 1}, spec.name,
                                    juce::NormalisableRange<float>(spec.minimum, spec.maximum, spec.step, 1.0f, false),
                                    spec.defaultValue),
          moved(movedFlag)
    {
    }

private:
    // The framework calls this from setValue, so host automation and editor edits both pass here.
    // The release order lets a thread that takes the flag with acquire order see the value behind
    // it.
    void valueChanged(float) override { moved.store(true, std::memory_order_release); }

    std::atomic<bool>& moved;
};
} // namespace

KovoProcessor::KovoProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    for (auto* buffer : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        buffer->reserve(static_cast<std::size_t>(kConstructionBlockSize));
    gridRangeCommands.reserve(kGridRangeCommandCapacity);

    const auto& specs = hostParameterSpecs();
    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        // The raw pointer is kept before release hands ownership to the framework's parameter
        // list. The same index i serves the table row, the parameters array, the host's list and
        // the echo, so these must stay in step.
        auto parameter = std::make_unique<FlaggedParameterFloat>(specs[i], hostParametersMoved);
        parameters[i] = parameter.get();
        addParameter(parameter.release());
        hostParameterEcho.watch(*parameters[i], i);
    }

    // The standalone shell builds its device list after this constructor.
    if (resolvedWrapperType() == wrapperType_Standalone)
        filterJackServerProbeMessages();
    if (resolvedWrapperType() == wrapperType_LV2)
        messageThreadRest = std::make_unique<PluginMessageThreadRest>();

    {
        // No audio runs yet; the scope lets the constructor work on the live tables like any structural change.
        ProcessingSuspension suspension(*this);
        prepareEngine(kConstructionSampleRate, kConstructionBlockSize);
        // Changes queued during preparation enter the live state now instead of waiting for a
        // first audio block, and the dirty mark makes them part of the snapshot published below.
        if (drainPendingControlChanges())
            markControlStateDirty();
        ensureMonomeRuntime();
        readControlProfileFromEnvironment(*this);
        // Without a published snapshot writeStateJson answers empty and a save fails, so one
        // exists before a host can ask.
        publishControlStateSnapshot();
    }
    // The state announced for this processor comes after its editor opens: no start-up preset goes over it.
    if (takeAnnouncedStateRestore())
        startupPresetPending.store(false);
    startHostEcho();
    runInstanceCreatedHook();
    log("[lifecycle] processor ctor complete");
}

KovoProcessor::~KovoProcessor()
{
    log("[lifecycle] processor dtor begin");
    // Raised before the runtime host is stopped, so that maybeStartZuliRuntime cannot start it
    // again meanwhile. The host holds a reference to this processor and has to be gone before the
    // members are destroyed.
    shuttingDown.store(true, std::memory_order_release);
    stopZuliRuntimeHost();
    log("[lifecycle] processor dtor complete");
}

juce::AudioProcessorEditor* KovoProcessor::createEditor()
{
    log("[lifecycle] createEditor wrapper=" + wrapperName() + " shuttingDown=" + (isShuttingDown() ? "1" : "0"));
    requestMicrophonePermission();
    maybeStartZuliRuntime();
    ensureMonomeRuntime();
    return makeEditorWindow();
}

bool KovoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    // Mono in with stereo out fails the equality. Two disabled buses are equal to each other, so
    // it is the second test that refuses them.
    return input == output && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

// The one bounds check for parameter indices: the gestures, setParameterFromUi and
// getParameterValue pass their index here unchecked and rely on null for a bad one.
juce::AudioParameterFloat* KovoProcessor::parameterAt(int index) const noexcept
{
    if (index < 0 || index >= kNumHostParameters)
        return nullptr;
    return parameters[static_cast<std::size_t>(index)];
}

// Hosts group the changes between a begin and its end into one edit, so each begin needs a
// matching end on the same index.
void KovoProcessor::beginParameterGesture(int index)
{
    if (auto* parameter = parameterAt(index))
        parameter->beginChangeGesture();
}

void KovoProcessor::endParameterGesture(int index)
{
    if (auto* parameter = parameterAt(index))
        parameter->endChangeGesture();
}

void KovoProcessor::beginPanVolumeGesture()
{
    beginParameterGesture(kPanParameterIndex);
    beginParameterGesture(kVolumeParameterIndex);
}

void KovoProcessor::endPanVolumeGesture()
{
    endParameterGesture(kPanParameterIndex);
    endParameterGesture(kVolumeParameterIndex);
}

void KovoProcessor::setParameterFromUi(int index, float value)
{
    auto* parameter = parameterAt(index);
    // NaN has to be refused before the clamp, which would let it through because its comparisons
    // are false.
    if (parameter == nullptr || !std::isfinite(value))
        return;
    const auto& range = parameter->getNormalisableRange();
    // The host takes positions from 0 to 1, not units. On the volume range of -160 to 12 dB, -74
    // becomes 86 / 172 = 0.5, while 20 is first clamped to 12 and becomes 1.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(std::clamp(value, range.start, range.end)));
}

void KovoProcessor::setPanVolumeFromUi(float pan, float volumeDb)
{
    setParameterFromUi(kPanParameterIndex, pan);
    setParameterFromUi(kVolumeParameterIndex, volumeDb);
}

float KovoProcessor::getParameterValue(int index) const noexcept
{
    const auto* parameter = parameterAt(index);
    return parameter != nullptr ? parameter->get() : 0.0f;
}

void KovoProcessor::requestMicrophonePermission()
{
    // The flag limits the log line to one per processor, however often an editor is opened. It
    // stays clear in plug-in wrappers, which leave here.
    if (micPermissionLogged || isShuttingDown() || wrapperType != wrapperType_Standalone)
        return;
    micPermissionLogged = true;
    log("[lifecycle] mic permission request skipped: unsupported platform");
}

bool KovoProcessor::shouldStartZuliRuntime() const
{
    if (isShuttingDown() || wrapperType == wrapperType_Undefined)
        return false;
    if (wrapperType == wrapperType_Standalone)
        return true;
    // Reached only by plug-in wrappers. The variable is read on each call, and getenv gives null
    // when it is unset, so the check has to accept null.
    return isRuntimeInPluginValueOn(std::getenv("KOVO_ZULI_RUNTIME_IN_PLUGIN"));
}

void KovoProcessor::maybeStartZuliRuntime()
{
    // This test and the next repeat conditions of shouldStartZuliRuntime to log their own reasons.
    // The policy message below is thus left for plug-in wrappers whose environment does not enable
    // the runtime.
    if (isShuttingDown())
    {
        log("[lifecycle] maybeStartZuliRuntime skipped: processor shutting down");
        return;
    }
    if (wrapperType == wrapperType_Undefined)
    {
        log("[lifecycle] maybeStartZuliRuntime skipped: wrapper undefined");
        return;
    }
    if (!shouldStartZuliRuntime())
    {
        log("[zuli] runtime start skipped by policy (wrapper=" + wrapperName() + "). " + kEnableInPluginHint);
        return;
    }
    // The host object is made once and kept, but start is called on every request, so it has to
    // tolerate a host that is already running.
    if (zuliRuntimeHost == nullptr)
        zuliRuntimeHost = std::make_unique<ZuliRuntimeHost>(*this);
    log("[lifecycle] maybeStartZuliRuntime start request wrapper=" + wrapperName());
    startZuliRuntimeHost();
}

juce::String KovoProcessor::getZuliRuntimeWebUrl()
{
    if (!shouldStartZuliRuntime())
    {
        log("[zuli] runtime web UI unavailable: policy disabled for wrapper=" + wrapperName() + ". " +
            kEnableInPluginHint);
        return {};
    }
    // Asking for the address also starts the runtime. The answer is still empty if the host does
    // not report itself running straight afterwards.
    maybeStartZuliRuntime();
    if (isZuliRuntimeHostRunning())
        return zuliRuntimeHostWebUrl();
    log("[zuli] runtime web UI unavailable: runtime host not running");
    return {};
}

void KovoProcessor::startZuliRuntimeHost()
{
    if (zuliRuntimeHost != nullptr)
        zuliRuntimeHost->start();
}

void KovoProcessor::stopZuliRuntimeHost()
{
    if (zuliRuntimeHost == nullptr)
        return;
    log("[lifecycle] processor dtor stopping zuli runtime host");
    zuliRuntimeHost->stop();
    // Out of the pointer before it goes, so nothing reaches a host being destroyed.
    std::unique_ptr<ZuliRuntimeHost> host = std::move(zuliRuntimeHost);
    host.reset();
}

bool KovoProcessor::isZuliRuntimeHostRunning() const
{
    return zuliRuntimeHost != nullptr && zuliRuntimeHost->isRunning();
}

juce::String KovoProcessor::zuliRuntimeHostWebUrl() const
{
    return zuliRuntimeHost != nullptr ? juce::String(zuliRuntimeHost->getWebUiUrl()) : juce::String();
}

void KovoProcessor::ensureMonomeRuntime()
{
    if (monomeRuntime == nullptr)
        monomeRuntime = makeMonomeRuntime({});
    monomeRuntime->start();
}

void KovoProcessor::restartMonomeRuntimeForTesting(const kovo::GridBackendSettings& settings)
{
    // The old runtime's worker is joined and its claim released before the new one claims the grid.
    monomeRuntime.reset();
    monomeRuntime = makeMonomeRuntime(settings);
    monomeRuntime->start();
}

std::unique_ptr<kovo::MonomeGridRuntime> KovoProcessor::makeMonomeRuntime(const kovo::GridBackendSettings& settings)
{
    return std::make_unique<kovo::MonomeGridRuntime>(
        [this](std::int32_t column, std::int32_t row, bool pressed) { queueGridInput(column, row, pressed); },
        [this](std::int32_t columns, std::int32_t rows, std::vector<float>& levels)
        { renderGridLeds(columns, rows, levels); },
        settings);
}

bool KovoProcessor::shouldAutoApplyStartupPreset()
{
    // The exchange reads and clears the flag in one step, so only one of two callers gets past it.
    // A call from a plug-in wrapper uses the flag up as well, although it answers false.
    if (!startupPresetPending.exchange(false))
        return false;
    const auto resolved = resolvedWrapperType();
    const bool apply = resolved == wrapperType_Standalone;
    log(juce::String("[lifecycle] startup_preset_auto_apply=") + (apply ? "1" : "0") + " wrapper=" + wrapperName() +
        " resolved_wrapper=" + wrapperTypeName(static_cast<int>(resolved)));
    return apply;
}

juce::AudioProcessor::WrapperType KovoProcessor::resolvedWrapperType() const noexcept
{
    return wrapperType != wrapperType_Undefined ? wrapperType
                                                : juce::PluginHostType::jucePlugInClientCurrentWrapperType;
}

void KovoProcessor::applyGlobalSettings(const GlobalSettingsPatch& patch) noexcept
{
    GlobalSettingsPatch stored = patch;
    clampPresentField(stored.lengthQuantizeBpm, clampLengthQuantizeBpm);
    clampPresentField(stored.recordThresholdDb, clampRecordThresholdDb);
    // The record chain has side effects beyond the stored switch.
    stored.recordChainEnabled.reset();
    globalSettings.storePresent(stored);
    // Read from the caller's patch, since the copy's field was cleared above. It runs last, when
    // the other settings are already stored.
    if (patch.recordChainEnabled.has_value())
        setRecordChainEnabled(*patch.recordChainEnabled);
}

void KovoProcessor::setRecordChainEnabled(bool enabled) noexcept
{
    // Stored before any record state is touched, so the new switch holds even while the cleanup
    // waits for the audio thread.
    globalSettings.setRecordChainEnabled(enabled);
    if (isEngineReady())
        engine.setGlobalFlag(enabled ? 1 : 0);
    // Switching the chain off drops it and its pending arms; either way arms of vanished loops go.
    if (!mayTouchRecordState())
    {
        handOverRecordRequest(enabled ? RecordRequestKind::PruneStaleArms : RecordRequestKind::ChainSwitchedOff,
                              kovo::VoiceHandle::none());
        return;
    }
    // Runs directly because this thread may touch the record state; the handed-over request above
    // covers the same two cases.
    if (!enabled)
        cancelRecordChain();
    pruneStaleRecordArms();
}

void KovoProcessor::setAutoTruncationEnabled(bool enabled) noexcept
{
    globalSettings.setAutoTruncationEnabled(enabled);
}

void KovoProcessor::setRecordThresholdDb(double db) noexcept
{
    // A NaN leaves the stored threshold as it was.
    if (!std::isnan(db))
        globalSettings.setRecordThresholdDb(clampRecordThresholdDb(db));
}

KovoProcessor::LoopHandles KovoProcessor::getLoopHandles() const
{
    const auto snapshot = loadLoopHandleSnapshot();
    // Answers a copy the caller owns, which later list changes do not alter; before the first
    // publication it is empty.
    return snapshot != nullptr ? *snapshot : LoopHandles{};
}

// The caller takes ownership of the returned processor and has to delete it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KovoProcessor();
}
