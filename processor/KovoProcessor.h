#pragma once

#include "ControlState.h"
#include "FooterWaveform.h"
#include "GlobalSettings.h"
#include "GridController.h"
#include "GridRangeCommand.h"
#include "HostParameterEcho.h"
#include "HostParameters.h"
#include "LoopAudioRecord.h"
#include "LoopDirectory.h"
#include "LoopFrames.h"
#include "LoopHelpers.h"
#include "LoopList.h"
#include "LoopListDirectory.h"
#include "LoopSettings.h"
#include "PluginMessageThreadRest.h"
#include "PresetReplacement.h"
#include "RecordHandOver.h"
#include "RecordTransport.h"
#include "RetiredLoopEntries.h"
#include "StartupPolicy.h"
#include "StateChunk.h"

#include "LooperEngine.h"
#include "MonomeGridRuntime.h"
#include "realtime/AtomicSnapshot.h"
#include "realtime/SnapshotPool.h"
#include "realtime/SpinLock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// The instrument's audio processor. One per plug-in instance (one per process in the standalone application).
// It owns the engine, declares one stereo input and one stereo output bus and the 47 host parameters that act
// on the active loop, and takes the start-up decisions that depend on the wrapper and the environment.
//
// Threads: construction, destruction, the editor, the policies, the gestures and the settings setters run on the
// message thread; prepareToPlay and releaseResources on the thread that starts and stops audio; processBlock on
// the audio thread. Cross-thread fields are atomics or live behind the realtime hand-over primitives.
//
// The processor's thread rule, which every operation here follows:
// - Structural changes made off the audio thread (creating, deleting, duplicating and importing loops, preset
//   replacement, state load, engine preparation) run inside a ProcessingSuspension: audio processing is suspended,
//   the framework takes its callback lock to do so, and processBlock never overlaps them.
// - The live tables (the loop list, the loop settings, the live control state) are touched only by processBlock
//   and by such structural changes. Everything another thread reads of them goes through an immutable snapshot
//   behind an atomic shared pointer (published loop list, loop handles, loop settings and control state) or a
//   sequence lock (the engine's play positions). The lookups below answer from the live tables on the thread that
//   holds them and from the snapshots everywhere else, so they are safe on any thread.
// - Control changes from other threads are queued under the spin lock controlLock (ControlState) and applied only
//   by processBlock.
class ZuliRuntimeHost;

class alignas(64) KovoProcessor final : public juce::AudioProcessor
{
public:
    using LoopHandles = std::vector<kovo::VoiceHandle>;
    using PublishedControlState = ::PublishedControlState;
    using MonomeStatus = ::MonomeStatus;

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
    // The instrument's own window once the editor library has registered its factory (the plug-in formats do
    // so before any processor exists), else the framework's generic editor.
    juce::AudioProcessorEditor* createEditor() override;
    using EditorFactory = juce::AudioProcessorEditor* (*)(KovoProcessor&);
    static void setEditorFactory(EditorFactory factory) noexcept;
    // What the plug-in formats do with the host's display: `instanceCreated` runs at the end of every
    // constructor, `editorOpening` before each editor is made (on the message thread). The standalone and the
    // tests register none.
    struct DisplayHooks
    {
        void (*instanceCreated)() = nullptr;
        void (*editorOpening)() = nullptr;
    };
    static void setDisplayHooks(DisplayHooks hooks) noexcept;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts list the one program by name (an LV2 preset without a label is invalid).
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // Mono or stereo, with the input set equal to the output set; missing main buses are refused.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Engine preparation. Only the first successful call prepares (the constructor's, at 48000 Hz and 1024
    // frames): it resets the per-loop tables, creates the first loop (80 s, window 10..70 s), loads the embedded
    // flute sample into it on the first run of the standalone application, and sets the master section. Later
    // calls answer true and change nothing. Message thread, audio stopped.
    bool prepareEngine(double sampleRate, int blockSize);
    // Prepares the engine again at another sample rate, carrying every loop over (audio resampled, window,
    // recorded range, settings, control state and play state), so loops keep their pitch and their times in
    // seconds. False, with nothing changed, when a loop cannot be carried. Message thread, audio stopped.
    bool moveEngineToSampleRate(double sampleRate);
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

    // Sets the host parameters to the active loop's values, notifying the host, so that a host reads what a restored
    // state holds rather than what it stored itself (LV2 hosts learn parameter values only from the plug-in). The
    // next block takes them as its baseline. Message thread, inside a ProcessingSuspension.
    void showActiveLoopInHostParameters();
    // Message thread (a timer calls it in the plug-in formats): tells the host the values the loop keeps for the
    // host values it kept differently since the last call.
    void echoHostParameterValues();
    // How often that timer looks now, in milliseconds: quickly while values wait, now and then while none does; 0
    // where no timer runs. Message thread.
    int getHostEchoIntervalMs() const;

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
    // Replaces the grid runtime by a started one that looks for grids where the settings say; tests point it at
    // peers of their own. Message thread.
    void restartMonomeRuntimeForTesting(const kovo::GridBackendSettings& settings);

    // Grid runtime callbacks, on its worker thread: a key is stamped with its tile and time and queued for the next
    // audio block; a frame is filled with one level 0..1 per key. Both delegate to the grid controller.
    void queueGridInput(std::int32_t column, std::int32_t row, bool pressed);
    void renderGridLeds(std::int32_t columns, std::int32_t rows, std::vector<float>& levels);
    // Null until the constructor has made it.
    const kovo::MonomeGridRuntime* getMonomeRuntime() const noexcept { return monomeRuntime.get(); }
    // The grid status the editor's timer shows. Message thread.
    MonomeStatus getMonomeStatus() const { return gridController.getStatus(); }
    // The grid controller (tiles, modes, patterns, assignments). Its own header says which thread may call what.
    GridController& getGridController() noexcept { return gridController; }
    const GridController& getGridController() const noexcept { return gridController; }

    // The grid controller's hooks of the loop list (audio thread, or with audio processing suspended): note-offs
    // for the grid notes held on a loop, the flags the audio callback tests, and the envelope bindings of a loop
    // (given by its voiceHandleKey) or of all loops.
    void releaseGridNotesForHandle(kovo::VoiceHandle loop) { gridController.releaseNotesForLoop(loop); }
    void updateGridPatternsPlayingFlag() { gridController.updatePatternsPlayingFlag(); }
    void clearMonomeEnvelopeBindings() noexcept { gridController.clearEnvelopeBindings(); }
    void removeMonomeEnvelopeBindingsForHandle(std::uint64_t loopKey) noexcept
    {
        gridController.removeEnvelopeBindingsForLoopKey(loopKey);
    }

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
    // Switching the chain off also drops a running chain and its pending arms (see the record transport below).
    void setRecordChainEnabled(bool enabled) noexcept;
    void setAutoTruncationEnabled(bool enabled) noexcept;
    void setRecordThresholdDb(double db) noexcept;

    // Accessors for the other subsystems. Any thread.
    kovo::LooperEngine& getEngine() noexcept { return engine; }
    double getCpuLoadPercent() const { return loadMeasurer.getLoadAsPercentage(); }
    std::shared_ptr<const LoopHandles> loadLoopHandleSnapshot() const noexcept { return loopHandleSnapshot.load(); }
    LoopHandles getLoopHandles() const;
    std::shared_ptr<const PublishedLoopList> loadPublishedLoopList() const noexcept { return publishedLoopList.load(); }

    // Audio-file import into an existing loop. Message thread. The file's samples, at the file's own rate, fill the
    // loop between 10 s of silence on each side; a loop of another size is rebuilt under its number with a new
    // handle (written to result). A failure answers its message in error and leaves the target loop as it was.
    bool importAudioFile(const juce::File& file, kovo::VoiceHandle target, kovo::VoiceHandle* result = nullptr,
                         const LoopControlState* controls = nullptr, juce::String* error = nullptr);
    bool importAudioFromReader(juce::AudioFormatReader& reader, kovo::VoiceHandle target,
                               kovo::VoiceHandle* result = nullptr, const LoopControlState* controls = nullptr,
                               juce::String* error = nullptr);

    // One loop as the state chunk carries it, and back. Audio thread, or inside a ProcessingSuspension. A record
    // made at another engine rate is resampled to the engine's, so its times and pitch stay; a record the engine
    // refuses leaves no loop behind.
    bool encodeLoopAudioRecord(const LoopEntry& entry, LoopAudioRecord& record) const;
    bool applyDecodedLoops(const LoopAudioRecord& record, kovo::VoiceHandle* handle);

    // Host state, state JSON and presets (HostState.cpp, PresetReplacement.cpp). getStateInformation,
    // setStateInformation, applyDecodedState and replaceLoopsFromPreset run on the message thread (the framework's
    // thread for state calls, and the presets code's) and hold audio processing suspended while they change or read
    // the loops.
    // The state JSON of the published control state over the loop list, with every global setting (the live value
    // for one the control state never set); empty when nothing is published. Any thread.
    juce::String writeStateJson() const;
    // Queues the control state a state JSON describes as one replacement of the live state, which the next drain
    // applies; text that cannot be read changes nothing and answers false. Any thread.
    bool readStateJson(const juce::String& text);
    // The chunk of the instrument as it is: the state JSON, the grid's texts and one record per loop in list order.
    // Audio thread, or inside a ProcessingSuspension.
    bool encodeStateChunk(StateChunk& chunk) const;
    // Replaces every loop by the chunk's records, then restores the control state and the grid's texts; restored
    // loops play again where they played and never record. A record the engine refuses is skipped.
    bool applyDecodedState(StateChunk chunk);
    // Whether the last setStateInformation took in everything its block held: it decoded, every record became a
    // loop, and every text was readable. False before any restore. When it is false, the next save no longer
    // holds what the block held, so a shell that keeps the block can keep a copy of it. Any thread.
    bool lastStateRestoreWasComplete() const noexcept { return stateRestoreComplete.load(); }
    // Whether the input reaches the processor as silence: the standalone application's feedback guard mutes it
    // before processBlock, and keeps this in step with its switch. Process-wide, since the application holds one
    // processor and makes a new one on a reset. Any thread.
    static void setInputMuted(bool muted) noexcept;
    static bool isInputMuted() noexcept;
    // Counts recordings started or armed while the input is muted, from any surface, so the window can tell the
    // musician that the take is silent. Any thread.
    std::uint32_t getMutedRecordStartCount() const noexcept
    {
        return mutedRecordStarts.load(std::memory_order_relaxed);
    }
    // What the musician is told when a recording starts on a muted input, and how to unmute it.
    static const char* inputMutedRecordText() noexcept;
    // A saved state that the standalone application restores once its window shows: announced before the next
    // processor is made (which then applies no start-up preset over it). Process-wide; message thread.
    static void announceStateRestore() noexcept;
    // How far a restore through setStateInformation has come, 0..1, or -1 while none runs; beginStateRestore marks
    // one as started before its data is even decoded. Any thread.
    float getStateRestoreProgress() const noexcept { return stateRestoreProgress.load(std::memory_order_relaxed); }
    void beginStateRestore() noexcept { stateRestoreProgress.store(0.0f, std::memory_order_relaxed); }
    // Replaces every loop by one new, empty loop per entry, numbered in preset order; report receives one line per
    // entry that failed, or "ok". True when none failed.
    bool replaceLoopsFromPreset(const std::vector<PresetLoopSettings>& presetLoops, juce::String* report = nullptr);
    // The grid's key patterns ("gridPatternsByTile") and tile loop assignments ("monomeLoopAssignmentsByTile") as
    // JSON values, for the state chunk's second and third texts and the session archive, and back; a value that is
    // not an object clears them. Message thread, or inside a ProcessingSuspension.
    juce::var gridPatternsToVar() const { return gridController.patternsToVar(); }
    void restoreGridPatterns(const juce::var& value) { gridController.restorePatterns(value); }
    juce::var monomeLoopAssignmentsToVar() const { return gridController.assignmentsToVar(); }
    void restoreMonomeLoopAssignments(const juce::var& value) { gridController.restoreAssignments(value); }

    // The loop list, sorted by loop number. Lookups: any thread (see the thread rule above).
    std::optional<int> getLoopNumber(kovo::VoiceHandle handle) const;
    bool isLoopNumberInUse(unsigned number) const;
    std::optional<kovo::VoiceHandle> findLoopByNumber(unsigned number) const;
    bool hasLoops() const;
    // The loop that input slot 0..14 of the target refers to: the slot-th other loop in list order.
    std::optional<int> getInputSourceLoopNumber(kovo::VoiceHandle target, unsigned slot) const;
    // The live entries. Audio thread, or inside a ProcessingSuspension.
    LoopEntry* findLoopEntry(kovo::VoiceHandle handle) noexcept { return loopEntries.find(handle); }
    const LoopEntry* findLoopEntry(kovo::VoiceHandle handle) const noexcept { return loopEntries.find(handle); }
    const LoopList& getLoopEntries() const noexcept { return loopEntries; }
    void sortLoopEntries() { loopEntries.sort(); }
    // Drops what the processor keeps per loop beside its entry, its voice and its control state.
    void removeLoopEntry(kovo::VoiceHandle handle);
    // Removes every loop and resets the per-loop tables.
    void resyncLoopTables();
    // Silences every input of every loop, then routes each from its control state (or its settings).
    void reapplyLoopInputRouting();
    // Republishes the loop handles and the loop list in list order; called after every change of the list.
    void publishLoopHandles();

    // Loop creation and removal. createLoop is the one primitive that makes a loop; it answers empty and writes a
    // result text ("engine-not-ready", "required-frames-zero", "invalid-loop-number", "loop-number-in-use",
    // "no-free-loop-number", "buffer-allocation-...", "engine.createLoop status=...") when it fails, leaving
    // nothing behind. A length, start or number left out takes 60 s, 0 s and the smallest free number. Audio
    // thread or message thread; off the audio thread it runs in a ProcessingSuspension of its own when the caller
    // has none.
    std::optional<kovo::VoiceHandle> createLoop(std::uint32_t requiredFrames, juce::String* errorText = nullptr,
                                                std::optional<double> lengthSeconds = std::nullopt,
                                                std::optional<double> startSeconds = std::nullopt,
                                                std::optional<std::uint32_t> loopNumber = std::nullopt);
    // createLoop over buffers the caller allocated (and may have filled) beforehand, so that nothing large is
    // allocated while audio is held; the loop is as long as the buffers. Same threads and results as createLoop.
    std::optional<kovo::VoiceHandle> createLoopOver(LoopBuffers buffers, std::optional<std::uint32_t> loopNumber,
                                                    juce::String* errorText = nullptr);
    // The user's new loop: an 80 s buffer with its window from 10 to 70 s. Message thread.
    std::optional<kovo::VoiceHandle> addLoop();
    // Message thread. False when the engine is not ready, the loop is not listed or the engine refuses.
    bool deleteLoop(kovo::VoiceHandle handle);
    // A new loop with the source's audio, window, recorded range, rates, settings, position and transport; the
    // oscillators start at their defaults. A failure leaves the loop list as it was. Message thread.
    std::optional<kovo::VoiceHandle> duplicateLoop(kovo::VoiceHandle source);
    // A new loop's control state: straight into the live table during the audio callback's control steps,
    // otherwise queued.
    void seedLoopControlState(kovo::VoiceHandle handle, const LoopControlValues& values);

    // Queued control changes. Any thread; they reach the live state at the next drain. Each answers its ticket:
    // the published control state's appliedChange reaches it once the change has arrived.
    std::uint64_t setActiveLoop(std::optional<kovo::VoiceHandle> loop) { return controlState.setActiveLoop(loop); }
    std::uint64_t setGlobalControlState(const GlobalControlState& global)
    {
        return controlState.setGlobalControlState(global);
    }
    std::uint64_t queueLoopControlUpdate(kovo::VoiceHandle loop, const LoopControlState& state)
    {
        return controlState.queueLoopControlUpdate(loop, state);
    }
    std::uint64_t setLoopControlState(kovo::VoiceHandle loop, const LoopControlState& state)
    {
        return queueLoopControlUpdate(loop, state);
    }
    void forgetLoopControlState(kovo::VoiceHandle loop) { controlState.forgetLoopControlState(loop); }
    // The state JSON reader's whole-state replacement; discards every change queued before it.
    void applyGlobalSectionFromJson(std::optional<kovo::VoiceHandle> activeLoop, const GlobalControlState& global,
                                    const LoopControlTable& loops)
    {
        controlState.replaceAll(activeLoop, global, loops);
    }

    // The audio side of the control state. Audio thread, or inside a ProcessingSuspension. The drain also gives a
    // list of loops without an active loop its first loop as the active one.
    bool drainPendingControlChanges(LockWait wait = LockWait::wait);
    void markControlStateDirty() noexcept { controlState.markDirty(); }
    // Publishes the control state and the loop settings.
    void publishControlStateSnapshot() noexcept;
    // Drains and publishes at once; off the audio thread it suspends processing when the caller has not.
    void publishControlState();

    // Readers of the published control state. Any thread.
    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const noexcept
    {
        return controlState.loadPublished();
    }
    std::optional<kovo::VoiceHandle> getPublishedActiveLoop() const { return controlState.getPublishedActiveLoop(); }
    GlobalControlState getPublishedGlobalControlState() const { return controlState.getPublishedGlobalControlState(); }
    std::optional<LoopControlState> getPublishedLoopControlState(kovo::VoiceHandle loop) const
    {
        return controlState.getPublishedLoopControlState(loop);
    }
    // Queued, else published, else live; never waits. Any thread.
    bool isAutoTruncationEnabled() const noexcept;
    bool isRecordChainEnabled() const noexcept;
    double getRecordThresholdDb() const noexcept;

    // The per-block control steps of the audio callback, each answering whether it changed something. Audio thread
    // (or inside a ProcessingSuspension): host-parameter movements into the active loop, the grid's range
    // commands, and the live control state with its oscillators into the engine, loop by loop (window pushes
    // paced by the control profile) and then the global block.
    bool applyPendingLoopControls();
    bool applyGridRangeCommands(double now);
    bool applyControlStateToEngine(double sampleRate);
    // The outputs of a loop's running oscillators in one block (bit n of running: kind n).
    struct LoopOscillatorOutputs
    {
        LoopControlState* state = nullptr;
        std::uint64_t running = 0;
        std::array<double, kLoopLfoCount> outputs;
    };
    void evaluateLoopOscillators(LoopControlState& state, double now, LoopOscillatorOutputs& into) const noexcept;
    // listIndex: the loop's place in the list, where its records in the other loop tables most likely are too.
    bool applyLoopControlsToEngine(kovo::VoiceHandle loop, std::size_t listIndex, LoopControlState& state,
                                   const LoopOscillatorOutputs& oscillators, double now, double minWindowChangeSeconds,
                                   double minWindowIntervalSeconds);
    bool applyGlobalControlsToEngine(double now);
    // Moves every queued grid range command into commands, in arrival order. Audio thread.
    void takeGridRangeCommands(std::vector<GridRangeCommand>& commands);
    // Follows the host's play and stop for loops with DAW sync on. Audio thread.
    void followHostTransport();
    // The host's play state in this block, nothing without a position.
    std::optional<bool> readHostPlaying() const;
    // Whether that reading leaves the transport step nothing to do; a block without a position forgets the state.
    bool hostTransportIsStill(std::optional<bool> playing) noexcept;
    // The clock of the control steps and of the grid (the millisecond counter in seconds); a test may fix it.
    // Any thread; set only while no block runs.
    double controlNowSeconds() const noexcept;
    void setControlClockForTesting(double (*clock)()) noexcept { controlClock.store(clock); }
    // The next count loop voices are refused as if the engine had no room: the paths that must undo a change.
    void refuseLoopVoicesForTesting(int count) noexcept { refusedLoopVoicesForTesting.store(count); }
    // Tests only: off runs the whole callback in every block (a block with nothing to do rests by default), and how
    // many blocks rested.
    void setBlockRestAllowedForTesting(bool allowed) noexcept { blockRest.allowed = allowed; }
    std::uint64_t getRestedBlockCountForTesting() const noexcept { return blockRest.restedBlocks; }
    // Whether loops replaced off the message thread still wait there to be freed.
    bool retiredLoopsWaitForTesting() const noexcept { return retiredLoopEntries.hasWaiting(); }

    // Loop settings, the processor's account of what it pushed to the engine. Readers: any thread; with a prepared
    // engine the window comes from the engine.
    std::optional<LoopSettings> getLoopSettings(kovo::VoiceHandle handle) const;
    std::optional<LoopControlValues> buildLoopControlState(kovo::VoiceHandle handle) const;
    // Writers and pushes: audio thread, or inside a ProcessingSuspension.
    void updateLoopSettings(kovo::VoiceHandle handle, const LoopSettingsUpdate& update);
    // Pushes a loop's values to the engine; true when every engine call answered ok, and only then are the
    // settings stored. The text receives the fifteen statuses (or "engine-not-ready").
    bool applyLoopSettingsToEngine(kovo::VoiceHandle handle, const LoopApplyRequest& request,
                                   juce::String* text = nullptr);
    bool applyLoopControlState(kovo::VoiceHandle handle, const LoopControlValues& values, WindowUpdate windowUpdate,
                               bool applySettings, juce::String* text = nullptr);
    // The live input and the feeds from the other loops into this one, from the percentages of the values.
    void applyLoopInputRouting(kovo::VoiceHandle handle, const LoopControlValues& values);
    // Makes the next push of every loop call every engine setter again (after the processor changed the engines'
    // loop state by another road, such as rebuilding the input routing).
    void forgetEnginePushes() noexcept;

    // Record transport (RecordTransport.cpp) and the footer waveform (FooterWaveform.cpp).
    // Record state (arms, takes, the chain and the loops' arm flags) is touched by one thread at a time: the audio
    // thread inside processBlock, or a thread that keeps the callback out (suspendProcessing). The public record
    // operations may be called from any thread: called inside the callback (the grid's keys) or with audio
    // suspended (loop list operations) they run at once; from elsewhere (editor, script host) they are handed to
    // the audio thread, run at the start of the next block, and the caller waits for the answer. When no block
    // comes (audio stopped), the caller takes its request back and runs it with audio suspended.

    // The user's record toggle: records at once, arms the loop for the threshold, or stops; a second toggle of an
    // armed loop disarms it. With the record chain on, the chain starts here or ends when its current loop is hit.
    bool toggleRecord(kovo::VoiceHandle loop);
    // Play and record now, without threshold arming.
    bool startRecording(kovo::VoiceHandle loop);
    // Record off, cutting the window to the take when auto truncation applies.
    bool stopRecording(kovo::VoiceHandle loop);
    // Record off without truncation.
    bool abortRecording(kovo::VoiceHandle loop);
    void cancelRecordChain();
    // Drops arms and chain state of loops that are no longer listed; the loop list calls it after every change.
    void pruneStaleRecordArms();
    void clearRecordArmFlags();

    // Any thread. The threshold and the switches are read with the control state's query rule.
    bool isRecordThresholdEnabled() const noexcept;
    double getThresholdGain() const noexcept;
    // Audio thread or audio held out: the loop's record mode (0 free, 1 fixed length) and its fixed length.
    int getLoopRecordMode(kovo::VoiceHandle loop) const noexcept;
    std::uint64_t computeFixedRecordLengthFrames(kovo::VoiceHandle loop) const noexcept;

    // For the loop list, on the audio thread or with audio held out: forget one loop's record state (its take, its
    // arm, and the chain when the loop is part of it), or all of it.
    void forgetLoopRecordState(kovo::VoiceHandle loop);
    void clearRecordTables();
    // A copy of the chain; audio thread or audio held out.
    RecordChainState getRecordChainState() const noexcept { return recordChain; }
    // Whether the loop waits for the record threshold; false for a loop that is not listed. Any thread.
    bool getLoopArmState(kovo::VoiceHandle loop) const noexcept { return loopDirectory->isRecordArmed(loop); }

    // Runs short work on a loop's voice or the live tables the way record requests run: at once inside the audio
    // callback or with audio held out, else at the start of the next block while the caller waits (with audio
    // held out when no block comes). Answers the task's answer; false when it could not be handed over. Any
    // thread but the audio thread; the task must not allocate, lock or wait.
    bool runOnAudioThread(AudioThreadTask task, void* context) noexcept;

    // The loop list the record transport and the footer consult: the processor's own, or a stand-in a test puts in
    // its place (null puts the processor's own back). Message thread, audio held out; the directory must outlive
    // its use.
    void useLoopDirectory(LoopDirectory* directory) noexcept
    {
        loopDirectory = directory != nullptr ? directory : &liveLoops;
    }

    // The selected loop of the footer curve, or none. Message thread or audio thread.
    void setFooterWaveformLoop(std::optional<kovo::VoiceHandle> loop) noexcept;
    // Rebuilds the footer curve when the selection changed, or at most every 0.05 s while blocks run. Message
    // thread; the second form takes the clock in seconds.
    void refreshFooterWaveformSnapshot();
    void refreshFooterWaveformSnapshotAt(double nowSeconds);
    // A copy of the latest curve, valid when it was built for this loop. Message thread.
    FooterWaveformRead getFooterWaveformSnapshot(kovo::VoiceHandle loop) const noexcept;

private:
    static constexpr double kConstructionSampleRate = 48000.0;
    static constexpr int kConstructionBlockSize = 1024;
    static constexpr std::uint32_t kEngineVoices = 16;
    static constexpr std::uint32_t kMinimumEngineBlock = 32;

    // The loop an input-slot kind of a loop refers to; nothing for other kinds. Live list.
    std::optional<int> inputSourceForKind(kovo::VoiceHandle loop, int kind) const;
    // Sends one note event to every loop whose channel mode answers its channel.
    void routeMidiEvent(const juce::uint8* data, int size) noexcept;
    void reportOverrun(double startSeconds, int frames, double sampleRate) noexcept;

    // The rest of a block with nothing to do (BlockRest.cpp). Audio thread.
    struct BlockRest
    {
        bool allowed = true;
        // Full blocks in a row in which nothing changed and after which nothing runs by itself.
        std::uint32_t quietBlocks = 0;
        std::uint64_t suspensionChanges = 0;
        std::uint64_t gridWork = 0;
        std::uint64_t restedBlocks = 0;
        // The last block rested, so the engine was left untouched since but by other threads.
        bool lastBlockRested = false;
    };
    // Takes a block that nothing wakes: silence out, the engine's clocks moved on. False, having done nothing, when
    // the block needs the whole callback.
    bool restThroughBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    // After a full block: whether it counts towards a rest (nothing changed, nothing left running), with the count
    // of quiet blocks before it.
    void noteFullBlockForRest(bool quiet, std::uint32_t quietBefore) noexcept;
    // No queued change, oscillator or window push waits in the live control state.
    bool controlsAreQuiet() noexcept;

    // Grid controller steps of the audio callback.
    void syncMonomeConnection();
    void tickGridAssignHold(double now);
    void dispatchGridEvents();
    void advanceGridPatterns(double blockSeconds);

    // The first-run import of the embedded flute sample into the first loop, when the wrapper and the marker
    // file allow it.
    void loadFirstRunSample(kovo::VoiceHandle firstLoop);
    // The engine's master levels, reverb and record-chain flag from the live global settings.
    void applyMasterSectionToEngine();

    std::unique_ptr<kovo::MonomeGridRuntime> makeMonomeRuntime(const kovo::GridBackendSettings& settings);

    // The script runtime host is created, started and stopped only here.
    void startZuliRuntimeHost();
    void stopZuliRuntimeHost();
    bool isZuliRuntimeHostRunning() const;
    juce::String zuliRuntimeHostWebUrl() const;

    juce::String wrapperName() const { return wrapperTypeName(static_cast<int>(wrapperType)); }
    juce::AudioProcessorEditor* makeEditorWindow();
    void runInstanceCreatedHook();

    // What a host parameter should read for a loop's values (normalised), or nothing for a parameter of no kind.
    std::optional<float> shownParameterValue(int index, const LoopControlValues& values, kovo::VoiceHandle loop) const;
    // Audio thread: notes the parameters among movedParameters (one bit each) whose host value the loop keeps
    // differently, for echoHostParameterValues to show the host.
    void noteHostValuesKeptDifferently(std::uint64_t movedParameters, const LoopControlValues& values,
                                       kovo::VoiceHandle loop) noexcept;
    void startHostEcho();
    void announceHostParameterValues();
    class HostEchoTimer;
    juce::AudioParameterFloat* parameterAt(int index) const noexcept;

    // Whether the calling thread holds the live tables (inside processBlock or a ProcessingSuspension).
    bool holdsLiveState() const noexcept;
    // Answers a loop-list question from the live list or from the published one, whichever this thread may read.
    template <typename Ask> auto askLoopList(Ask&& ask) const
    {
        if (holdsLiveState())
            return ask(loopEntries);
        return ask(*publishedLoopList.load());
    }
    // The sample rate loop frames are counted at: the engine's, else the processor's, else 48000.
    double loopSampleRate() const noexcept;
    // What a loop is made from. A loop being replaced gives up its number to the new one and does not count as
    // listed for the new loop's values.
    struct LoopRequest
    {
        std::uint32_t requiredFrames = 0;
        std::optional<double> lengthSeconds;
        std::optional<double> startSeconds;
        std::optional<std::uint32_t> loopNumber;
        std::optional<kovo::VoiceHandle> replacing;
    };
    // A voice made but not yet entered in the list.
    struct NewLoop
    {
        kovo::VoiceHandle handle;
        std::uint8_t loopNumber = 0;
        LoopBuffers buffers;
        LoopControlValues values;
    };
    std::optional<kovo::VoiceHandle> createLoopFrom(const LoopRequest& request, std::optional<LoopBuffers> buffers,
                                                    juce::String* errorText);
    // The checks, the buffers and the engine voice of createLoop; nothing is left behind when it fails.
    std::optional<NewLoop> makeLoopVoice(const LoopRequest& request, std::optional<LoopBuffers> buffers,
                                         juce::String* errorText);
    // Gives a made voice its settings, control state and list entry; cannot fail.
    kovo::VoiceHandle enterLoop(NewLoop loop);
    // The values createLoop gives a new loop whose window is the given length.
    LoopControlValues newLoopValues(double lengthSeconds,
                                    std::optional<kovo::VoiceHandle> leaving = std::nullopt) const;
    // Deletes the voice and everything kept for the loop, then republishes the list. Answers the removed entry
    // (whose buffers the caller frees once audio runs again), or nothing when the engine refused.
    std::optional<LoopEntry> eraseLoop(kovo::VoiceHandle handle);
    // Loads imported audio into the target, or into its rebuilt loop; the loop that holds it, or nothing.
    std::optional<kovo::VoiceHandle> placeImportedAudio(kovo::VoiceHandle target, const kovo::LoopAudioBuffer& audio,
                                                        double lengthSeconds, LoopBuffers spare,
                                                        std::optional<LoopEntry>& replaced, juce::String& problem);
    // Pushes only a loop's window and gives the loop a fresh control state holding it.
    bool pushLoopWindow(kovo::VoiceHandle loop, double startSeconds, double lengthSeconds,
                        juce::String* text = nullptr);
    // The steps of a duplication after the copy exists; false when one of them failed.
    bool copyLoopInto(kovo::VoiceHandle source, kovo::VoiceHandle copy, std::uint32_t frames, const double* sourceLeft,
                      const double* sourceRight);
    // engineLengthSeconds: the loop's window length in the engine when the caller has just read it, else NaN.
    // live: given only when values is the loop's live control record, to tell what moved since its last push.
    bool pushLoopValues(kovo::VoiceHandle handle, const LoopControlValues& values, WindowUpdate windowUpdate,
                        bool applySettings, juce::String* text,
                        double engineLengthSeconds = std::numeric_limits<double>::quiet_NaN(),
                        std::optional<LiveRecordPush> live = std::nullopt);
    // A loop's stored settings were written outside a push: its next push stores the values whole again.
    void noteLoopSettingsWritten(std::uint64_t key) noexcept;
    // The loop's push record, made when it has none (spare when the table has no room for it).
    EnginePushRecord& claimEnginePush(std::uint64_t key, EnginePushRecord& spare) noexcept;
    // The routing part of a push: made only when its percentages changed since the known record; routed tells
    // whether the loop is in the list.
    void routeLoopInput(kovo::VoiceHandle handle, const LoopControlValues& values, bool routed, bool known,
                        EnginePushRecord& record);
    // False when the audio thread could not publish now (see ControlState::publishSnapshot).
    bool publishLoopSettings(ControlState::Allocation allocation) noexcept;

    kovo::LooperEngine engine;
    std::atomic<bool> shuttingDown{false};
    bool micPermissionLogged = false;
    std::atomic<bool> engineReady{false};
    std::atomic<int> refusedLoopVoicesForTesting{0};
    LoopList loopEntries;
    RetiredLoopEntries retiredLoopEntries;
    // The callback's work buffers. Their capacity is reserved off the audio thread, so resizing never allocates.
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
    LoopSettingsTable loopSettings;
    // What each loop's last push gave the engine (see EnginePushRecord). Audio thread, or audio held out.
    EnginePushTable enginePushes;
    // Stands in for a loop's record where none is kept (a push without settings, or a full table).
    EnginePushRecord spareEnginePush;
    // The patch each push fills in whole; a fresh one would be cleared on every push.
    kovo::LoopSettingsPatch pushPatch;
    kovo::realtime::AtomicSnapshot<LoopHandles> loopHandleSnapshot;
    kovo::realtime::AtomicSnapshot<PublishedLoopList> publishedLoopList{std::make_shared<const PublishedLoopList>()};
    // Published from storage made here, so the audio thread's publications never allocate (see ControlState).
    kovo::realtime::SnapshotPool<LoopSettingsTable> loopSettingsPool;
    kovo::realtime::AtomicSnapshot<LoopSettingsTable> publishedLoopSettings{
        std::make_shared<const LoopSettingsTable>()};
    LiveGlobalSettings globalSettings;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    std::atomic<double> engineSampleRate{48000.0};
    double nextOverrunReportSeconds = 0.0;
    bool lastHostPlaying = false;
    bool hostPlayStateKnown = false;
    std::array<float, kNumHostParameters> lastParameterValues{};
    HostParameterEcho hostParameterEcho;
    // Plug-in formats only: the standalone has no host that shows parameter values.
    std::unique_ptr<juce::Timer> hostEchoTimer;
    // Raised whenever a host parameter takes a value (on the thread that sets it), taken by the host-parameter step,
    // which reads the 47 values only when one may have moved.
    std::atomic<bool> hostParametersMoved{true};
    // Sized for the grid's whole queue at construction, so the audio thread never grows it.
    std::vector<GridRangeCommand> gridRangeCommands;
    // Every loop's oscillators are evaluated before any loop is pushed, so their sines run side by side. Audio thread.
    std::array<LoopOscillatorOutputs, LoopControlTable::capacity()> blockOscillators;
    // Atomic: the grid worker reads the clock too.
    std::atomic<double (*)()> controlClock{nullptr};
    std::atomic<ControlProfile> controlProfile{ControlProfile::Default};
    ControlState controlState;
    // A host may restore state off the message thread while the editor asks, so the one-shot flag is atomic.
    std::atomic<bool> startupPresetPending{true};
    std::array<juce::AudioParameterFloat*, kNumHostParameters> parameters{};

    // Set by setStateInformation, which some hosts call off the message thread.
    std::atomic<bool> stateRestoreComplete{false};
    std::atomic<std::uint32_t> mutedRecordStarts{0};
    std::atomic<float> stateRestoreProgress{-1.0f};
    static bool takeAnnouncedStateRestore() noexcept;
    void setStateRestoreProgress(float progress) noexcept
    {
        stateRestoreProgress.store(progress, std::memory_order_relaxed);
    }
    // Audio thread or audio held out, like the record state it goes with.
    void noteRecordStartOnMutedInput() noexcept;

    // Record transport and footer waveform state and steps.
    // Pieces of the audio callback, audio thread only. The split is the first frame whose louder channel reaches
    // the threshold while loops are armed (0 when arms wait with the threshold off), or -1.
    int findRecordThresholdSplit(std::size_t frames) const noexcept;
    // Renders from cursor up to end; an armed start due at split (when not -1 and not after end) happens between
    // the two pieces around it and clears split. False when the engine refused a piece.
    bool renderUpTo(std::size_t& cursor, std::size_t end, int& split) noexcept;
    // The engine renders frames [from, to) of the work buffers, in pieces of at most its block size.
    bool renderRange(std::size_t from, std::size_t to) noexcept;
    void startThresholdArmedRecording();
    void advanceRecordChain();
    void runHandedOverRecordRequests() noexcept;

    bool startOrArmRecording(kovo::VoiceHandle loop);
    bool startRecordChain(kovo::VoiceHandle loop);
    bool cancelSingleRecordArm(kovo::VoiceHandle loop);
    bool cancelChainRecordArm(kovo::VoiceHandle loop);
    void cancelRecordArmsOfKind(RecordArmKind kind);
    bool prepareLoopForRecording(kovo::VoiceHandle loop);
    bool applyAutoTruncation(kovo::VoiceHandle loop, const kovo::LoopInfo& info, const kovo::LoopBoundsResult& bounds,
                             std::uint64_t wrapCountNow);
    bool armLoop(kovo::VoiceHandle loop, RecordArmKind kind);
    void removeRecordArm(kovo::VoiceHandle loop);
    void forgetRecordTake(kovo::VoiceHandle loop) noexcept { recordTakes.erase(voiceHandleKey(loop)); }
    void storeRecordTake(kovo::VoiceHandle loop, const RecordTake& take);

    bool mayTouchRecordState() const noexcept;
    bool handOverRecordRequest(RecordRequestKind kind, kovo::VoiceHandle loop) noexcept;
    bool handOverRecordRequest(const RecordRequest& request) noexcept;
    bool runRecordRequestWithAudioHeld(const RecordRequest& request) noexcept;
    bool runRecordRequest(const RecordRequest& request);

    void buildFooterWaveformSnapshot();
    void noteFooterWaveformBlock() noexcept;
    void settleFooterWaveformClear() noexcept;

    // The record transport's view of the loop list and the loop settings.
    LoopListDirectory liveLoops{loopEntries, loopSettings, publishedLoopList};
    LoopDirectory* loopDirectory = &liveLoops;
    RecordArmTable recordArms;
    RecordTakeTable recordTakes;
    RecordChainState recordChain;
    // Where each block's engine events are polled to, a batch at a time: made once, not cleared per block.
    static constexpr std::uint64_t kEventPollBatch = 64;
    std::array<kovo::EngineEventRecord, kEventPollBatch> polledEvents{};
    RecordHandOver recordHandOver;
    // Between prepareToPlay and releaseResources; a handed-over request waits for blocks only then.
    std::atomic<bool> audioRunning{false};
    std::atomic<std::uint64_t> audioBlocksStarted{0};
    BlockRest blockRest;
    std::atomic<double> audioBlockSeconds{0.0};

    mutable kovo::realtime::SpinLock footerWaveformLock;
    std::array<FooterWaveformSnapshot, 2> footerWaveformBuffers{};
    int footerWaveformFront = 0;
    bool footerWaveformValid = false;
    std::uint64_t footerWaveformLoopKey = kNoFooterLoopKey;
    std::atomic<std::uint64_t> footerWaveformSelectedKey{kNoFooterLoopKey};
    std::atomic<int> footerWaveformGeneration{0};
    // Set by a deselection on the audio thread: readers see no curve until the next refresh drops it for good.
    std::atomic<bool> footerWaveformClearPending{false};
    int footerWaveformBuiltGeneration = 0;
    std::uint64_t footerWaveformBuiltKey = kNoFooterLoopKey;
    double footerWaveformNextRebuildSeconds = 0.0;

    // Before the grid runtime, whose worker calls into it.
    GridController gridController{*this};

    // Null until the script runtime is first asked for; stopped and destroyed first thing in the destructor.
    std::unique_ptr<ZuliRuntimeHost> zuliRuntimeHost;

    // Held by LV2 instances, whose wrapper runs a message thread of its own.
    std::unique_ptr<PluginMessageThreadRest> messageThreadRest;

    // Declared last, so it is destroyed first: its worker calls back into this processor until it is joined.
    std::unique_ptr<kovo::MonomeGridRuntime> monomeRuntime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KovoProcessor)
};

// The framework's factory: a new processor in 64-byte aligned storage (freed again if construction throws).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
