#pragma once

#include "GlobalSettings.h"
#include "HostParameters.h"
#include "StartupPolicy.h"

#include "LooperEngine.h"
#include "MonomeGridRuntime.h"
#include "realtime/AtomicSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The instrument's audio processor. One per plug-in instance (one per process in the standalone application).
// It owns the engine, declares one stereo input and one stereo output bus and the 47 host parameters that act
// on the active loop, and takes the start-up decisions that depend on the wrapper and the environment.
//
// Threads: construction, destruction, the editor, the policies, the gestures and the settings setters run on the
// message thread; prepareToPlay and releaseResources on the thread that starts and stops audio; processBlock on
// the audio thread. Cross-thread fields are atomics or live behind the realtime hand-over primitives.
class alignas(64) KovoProcessor final : public juce::AudioProcessor
{
public:
    using LoopHandles = std::vector<kovo::VoiceHandle>;

    KovoProcessor();
    ~KovoProcessor() override;

    const juce::String getName() const override { return "Kovo"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // Mono or stereo, with the input set equal to the output set; missing main buses are refused.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Engine preparation. Only the first successful call prepares (at the constructor's 48000 Hz and 1024
    // frames); later calls answer true and change nothing. Message thread, audio stopped.
    bool prepareEngine(double sampleRate, int blockSize);
    bool isEngineReady() const noexcept { return engineReady.load(std::memory_order_acquire); }
    double getEngineSampleRate() const noexcept { return engineSampleRate.load(std::memory_order_relaxed); }

    // Host-parameter gestures around editor drags: indices 0..46; anything else does nothing. Message thread.
    void beginParameterGesture(int index);
    void endParameterGesture(int index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();

    // Sets a host parameter from the editor, clamped to its range, notifying the host. Indices outside 0..46 and
    // non-finite values are ignored. Message thread.
    void setParameterFromUi(int index, float value);
    void setPanVolumeFromUi(float pan, float volumeDb);

    // Current host-parameter values in their own units; 0 for an unknown index. Any thread.
    float getParameterValue(int index) const noexcept;
    float getPanParameterValue() const noexcept { return getParameterValue(kPanParameterIndex); }
    float getVolumeParameterValue() const noexcept { return getParameterValue(kVolumeParameterIndex); }

    // Start-up policies. Message thread.
    void requestMicrophonePermission();
    bool shouldStartZuliRuntime() const;
    void maybeStartZuliRuntime();
    juce::String getZuliRuntimeWebUrl();
    // True once, for a fresh standalone instance; a restored state or a plug-in wrapper answers false.
    bool shouldAutoApplyStartupPreset();
    // The wrapper this instance runs in; during construction the framework's process-wide wrapper type.
    WrapperType resolvedWrapperType() const noexcept;
    bool isShuttingDown() const noexcept { return shuttingDown.load(std::memory_order_acquire); }
    // Creates the grid runtime when there is none and starts it: it claims the process's single grid owner, or
    // stays idle while another instance owns the grid. Message thread.
    void ensureMonomeRuntime();

    // Grid runtime callbacks, on its worker thread. Keys are not routed to tiles yet, so they are dropped and
    // every cell stays dark.
    void queueGridInput(std::int32_t column, std::int32_t row, bool pressed);
    void renderGridLeds(std::int32_t columns, std::int32_t rows, std::vector<float>& levels);
    // Null until the constructor has made it.
    const kovo::MonomeGridRuntime* getMonomeRuntime() const noexcept { return monomeRuntime.get(); }

    // The control profile is written on the message thread and read by the audio thread.
    ControlProfile getControlProfile() const noexcept { return controlProfile.load(std::memory_order_relaxed); }
    void setControlProfile(ControlProfile profile) noexcept
    {
        controlProfile.store(profile, std::memory_order_relaxed);
    }

    // Live global settings. Audio thread and message thread alike; no lock.
    GlobalSettings getGlobalSettings() const noexcept { return globalSettings.load(); }
    // Stores every present field: tempo and threshold clamped (non-finite values ignored), the record chain
    // through setRecordChainEnabled. The engine's levels and reverb are not touched here.
    void applyGlobalSettings(const GlobalSettingsPatch& patch) noexcept;
    void setRecordChainEnabled(bool enabled) noexcept;
    void setAutoTruncationEnabled(bool enabled) noexcept;
    void setRecordThresholdDb(double db) noexcept;

    // Accessors for the other subsystems. Any thread.
    kovo::LooperEngine& getEngine() noexcept { return engine; }
    double getCpuLoadPercent() const { return loadMeasurer.getLoadAsPercentage(); }
    std::shared_ptr<const LoopHandles> loadLoopHandleSnapshot() const noexcept { return loopHandleSnapshot.load(); }
    LoopHandles getLoopHandles() const;

private:
    // The script runtime host is created, started and stopped only here.
    void startZuliRuntimeHost();
    void stopZuliRuntimeHost();
    bool isZuliRuntimeHostRunning() const;
    juce::String zuliRuntimeHostWebUrl() const;

    juce::String wrapperName() const { return wrapperTypeName(static_cast<int>(wrapperType)); }
    juce::AudioParameterFloat* parameterAt(int index) const noexcept;

    kovo::LooperEngine engine;
    std::atomic<bool> shuttingDown{false};
    bool micPermissionLogged = false;
    std::atomic<bool> engineReady{false};
    // The callback's work buffers. Their capacity is reserved off the audio thread, so resizing never allocates.
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
    kovo::realtime::AtomicSnapshot<LoopHandles> loopHandleSnapshot;
    LiveGlobalSettings globalSettings;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    std::atomic<double> engineSampleRate{48000.0};
    std::atomic<ControlProfile> controlProfile{ControlProfile::Default};
    // A host may restore state off the message thread while the editor asks, so the one-shot flag is atomic.
    std::atomic<bool> startupPresetPending{true};
    std::array<juce::AudioParameterFloat*, kNumHostParameters> parameters{};
    // Declared last, so it is destroyed first: its worker calls back into this processor until it is joined.
    std::unique_ptr<kovo::MonomeGridRuntime> monomeRuntime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KovoProcessor)
};

// The framework's factory: a new processor in 64-byte aligned storage (freed again if construction throws).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
