#pragma once

#include "DropOldestQueue.h"
#include "GridAssignHold.h"
#include "GridEnvelopeBindings.h"
#include "GridHeldNotes.h"
#include "GridPattern.h"
#include "GridPatternActionQueue.h"
#include "GridPatternNotes.h"
#include "GridRangeCommand.h"
#include "GridTileState.h"
#include "GridTypes.h"

#include "MonomeGridRuntime.h"
#include "realtime/SpinLock.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class KovoProcessor;
class PublishedLoopList;

// The grid status the editor shows: connected, the device size and its text.
struct MonomeStatus
{
    bool connected = false;
    int cols = 0;
    int rows = 0;
    juce::String text;
};

// The status text: "monome <cols>x<rows>" with " | <type>" and " | serial=<serial>" when known; when not
// connected "monome: disconnected", or "monome: owned by another instance" when another processor owns the grid.
juce::String describeMonomeStatus(const kovo::MonomeRuntimeSnapshot& snapshot);

// A loop made or removed from the grid: the audio thread decides, the message thread does it.
struct GridLoopRequest
{
    enum class Kind : std::uint8_t
    {
        create,
        remove,
    };
    Kind kind = Kind::create;
    int loopNumber = 0;
    int tile = 0;
    std::uint64_t holdSerial = 0;
    double eventSeconds = 0.0;
    kovo::VoiceHandle loop = kovo::VoiceHandle::none();
};
constexpr std::size_t kGridLoopRequestCapacity = 16;

// The grid controller: turns the keys of a monome grid into loop actions on the audio thread and answers the grid
// runtime's requests for LED frames. It is a part of the processor that owns it and reaches the engine and the loop
// list through it.
//
// Threads, and what each one touches:
// - grid worker: queueInput (the key queue) and renderLeds (the envelope bindings, the loop list the processor
//   publishes, and copies of the tile state);
// - audio thread: the steps of the audio callback (syncConnection, tickAssignHold, dispatchEvents,
//   advancePatterns, takeRangeCommands) and every key handler; the held notes, the notes and waiting actions of
//   pattern playback, the envelope bindings and the connection it saw are its own;
// - message thread: the JSON readers and writers, the status, and the loop requests.
// The tile state (modes, held keys, patterns, assignments, the hold) is guarded by stateLock, held only for short
// copies and never across an engine or processor call; keys and range commands travel through bounded queues of
// their own. The processor's loop-list operations call the hooks below either on the audio thread or with audio
// processing suspended. Nothing on the audio thread allocates: every table is sized when the controller is made.
class GridController
{
public:
    explicit GridController(KovoProcessor& owner);
    ~GridController();
    GridController(const GridController&) = delete;
    GridController& operator=(const GridController&) = delete;

    // Grid worker thread.
    void queueInput(int x, int y, bool pressed);
    void renderLeds(int cols, int rows, std::vector<float>& frame);

    // Audio thread, from the audio callback in this order, before the engine renders.
    // Whether the connection must be followed: a runtime exists or keys, patterns or notes are in play.
    bool needsConnectionSync() const noexcept;
    // Whether keys, the hold and patterns need the block: a grid is connected or something is queued, playing or
    // held.
    bool hasWork() const noexcept;
    // Whether the grid steps of a block would do nothing: no grid connected now or at the last look, and nothing
    // queued, playing or held.
    bool isIdle() const noexcept;
    // Rises after every key, range command, pattern or held-note change: taken before an isIdle that held, an
    // unchanged count and stillDisconnected say the steps still have nothing to do, without looking at the queues.
    std::uint64_t workCount() const noexcept { return workChanges.load(std::memory_order_acquire); }
    bool stillDisconnected() const noexcept { return !lastConnected && !(hasRuntime() && deviceState().connected); }
    void syncConnection();
    void tickAssignHold(double nowSeconds);
    void dispatchEvents();
    void advancePatterns(double blockSeconds);
    bool arePatternsPlaying() const noexcept { return patternsPlaying.load(std::memory_order_acquire); }
    // Whether advancePatterns has work: a pattern plays, or stopped ones left notes sounding or actions waiting.
    bool needsPatternAdvance() const noexcept
    {
        return arePatternsPlaying() || patternWorkPending.load(std::memory_order_acquire);
    }
    // Moves every queued range command into commands (emptied first), oldest first.
    void takeRangeCommands(std::vector<GridRangeCommand>& commands);

    // Hooks of the processor's loop list: audio thread, or with audio processing suspended.
    void releaseNotesForLoop(kovo::VoiceHandle loop);
    // A loop leaves the processor: its grid notes are forgotten without note-offs, so a later release never reaches
    // a voice that has taken over the handle.
    void forgetNotesForLoop(kovo::VoiceHandle loop) noexcept;
    // Every loop is gone (a restore, a preset replacement, an archive load): the held notes are forgotten and a hold
    // under way ends, so a deletion it armed never reaches a loop that comes in with the same number.
    void resetForRemovedLoops();
    void updateHeldNotesFlag() noexcept;
    void updatePatternsPlayingFlag();
    void clearEnvelopeBindings() noexcept;
    void removeEnvelopeBindingsForLoopKey(std::uint64_t loopKey) noexcept;
    // Drops the assignments whose loop number is not in existingNumbers (bit n set for loop number n).
    void pruneAssignments(std::uint32_t existingNumbers);
    // The first engine preparation: forgets held notes (without note-offs), assignments, tile states, patterns and
    // the hold.
    void resetForNewEngine();
    // The live bindings, which the LED frame reads. Any thread.
    const GridEnvelopeBindings& getEnvelopeBindings() const noexcept { return envelopeBindings; }

    // Message thread (the state chunk, the session archive, the editor).
    juce::var patternsToVar() const;
    void restorePatterns(const juce::var& value);
    juce::var assignmentsToVar() const;
    void restoreAssignments(const juce::var& value);
    MonomeStatus getStatus() const;
    // Creates and deletes the loops the grid asked for since the last call; answers how many requests ran. The
    // message thread's timer calls it; so may a test.
    int runLoopRequests();

    // Keys wait for the next audio block. Any thread.
    bool isInputPending() const noexcept { return !inputQueue.empty(); }
    // The assignment of a tile, 0 for none. Any thread.
    int getAssignedLoopNumber(int tile) const;
    GridTileMode getTileMode(int tile) const;

    // Puts a grid of the given state in place of the runtime's, for tests without grid hardware; nothing puts the
    // runtime's back. Between audio blocks.
    void useDeviceStateForTesting(const kovo::MonomeRuntimeState& state) noexcept;

private:
    // The device as the runtime reports it (or as a test put it).
    bool hasRuntime() const noexcept;
    kovo::MonomeRuntimeState deviceState() const noexcept;
    std::optional<kovo::VoiceHandle> resolveTileLoop(int tile) const;
    // The tile's loop for an assignment read under the lock: the assigned loop when it exists, else the tile's
    // position in the loop list.
    std::optional<kovo::VoiceHandle> resolveAssignedLoop(int assignedNumber, int tile) const;

    // Dispatch steps.
    void dispatchEvent(const GridInputEvent& event, const kovo::MonomeRuntimeState& device);
    void handleMenuKey(const GridInputEvent& event, int row);
    void setTileMode(int tile, GridTileMode mode);
    void handleIsoKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop);
    void handleSliceKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop);
    void handlePanVolumeKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop);
    void handleRateKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop);
    void applyPatternEvent(kovo::VoiceHandle loop, const GridPatternEvent& event);
    // Pattern playback: applies one collected action, keeping account of the notes it starts and ends.
    void applyPatternAction(const GridPatternAction& action);
    // Ends the notes and drops the waiting actions of every pattern that is not in playingTiles (bit t for tile t).
    void endStoppedPatterns(std::uint32_t playingTiles);
    void forgetPatternWork() noexcept;
    void updatePatternWorkFlag() noexcept;
    void applyPanVolume(kovo::VoiceHandle loop, std::optional<double> pan, std::optional<double> volumeDb);
    void applyRate(kovo::VoiceHandle loop, double rate);
    void pushRangeCommand(const GridRangeCommand& command) noexcept;
    void releaseNotesForTile(int tile);
    void resetHeldNotesAndRanges();
    void resetTileRanges();

    // Loop assignment mode.
    void updateAssignHold(double nowSeconds);
    bool trackAssignHold(const GridInputEvent& event, int lx, int ly);
    bool handleAssignLoopKey(const GridInputEvent& event, int rows);
    void handleAssignPickKey(const GridInputEvent& event, const kovo::MonomeRuntimeState& device);
    void assignLoopToHeldTile(const GridLoopRequest& request, kovo::VoiceHandle target, bool existed,
                              std::optional<int> currentNumber);
    void runLoopRequest(const GridLoopRequest& request);
    // Message thread: the processor's own deletion, with audio processing suspended.
    bool deleteLoopFromGrid(kovo::VoiceHandle loop);
    void pruneAssignmentsLocked(std::uint32_t existingNumbers) noexcept;
    std::uint32_t existingLoopNumbers() const;

    // Key patterns.
    double patternQuantumSeconds() const noexcept;
    void recordPatternEvent(int tile, const GridPatternEvent& event, double eventSeconds);
    void togglePatternRecording(int tile, double pressSeconds);
    void togglePatternPlayback(int tile, double pressSeconds);
    void updatePatternsPlayingFlagLocked() noexcept;

    // LED frame.
    void renderAssignmentView(int cols, int rows, double nowSeconds, const PublishedLoopList& loops,
                              std::vector<float>& frame);
    void renderNormalView(int cols, int rows, const PublishedLoopList& loops, std::vector<float>& frame);

    KovoProcessor& processor;

    DropOldestQueue<GridInputEvent, kGridInputCapacity> inputQueue;
    // The audio thread's copy of the queue, taken at once.
    std::vector<GridInputEvent> dispatching;

    mutable kovo::realtime::SpinLock stateLock;
    std::array<GridTileState, kMaxGridTiles> tileStates;
    GridPatternTable patterns;
    std::array<int, kMaxGridTiles> assignments{};
    GridAssignHold assignHold;

    DropOldestQueue<GridRangeCommand, kGridRangeCommandCapacity> rangeCommands;
    DropOldestQueue<GridLoopRequest, kGridLoopRequestCapacity> loopRequests;

    // Audio thread, or with audio held out.
    GridHeldNotes heldNotes;
    GridEnvelopeBindings envelopeBindings;
    GridPatternActionQueue patternActions{kGridPatternPendingCapacity};
    GridPatternNotes patternNotes;
    bool lastConnected = false;
    int lastCols = 0;
    int lastRows = 0;
    std::atomic<bool> heldNotesActive{false};
    std::atomic<bool> patternsPlaying{false};
    std::atomic<bool> patternWorkPending{false};
    std::atomic<std::uint64_t> workChanges{0};
    void noteWorkChange() noexcept { workChanges.fetch_add(1, std::memory_order_acq_rel); }

    std::atomic<bool> deviceOverridden{false};
    std::atomic<std::uint64_t> deviceOverride{0};

    // Runs the loop requests on the message thread.
    class LoopRequestTimer;
    std::unique_ptr<LoopRequestTimer> loopRequestTimer;
};
