/*
 * Turns key events from a grid device into loop actions and keeps the per-tile state behind them.
 * queueInput stamps a key with its tile and time, dispatchEvents drains the queue, and
 * dispatchEvent offers each key to the assignment hold, the assignment surface, the menu column
 * and last the handler of the tile's mode. Tile states, assignments, patterns and the hold are
 * guarded by stateLock, taken in short scopes and released before any engine call. syncConnection
 * drops held notes and tile states when the device comes, goes or changes size. A timer carries
 * the queued loop creations and deletions to the message thread.
 */
#include "GridController.h"

#include "GridLayout.h"
#include "GridPatternLog.h"
#include "KovoProcessor.h"

#include <algorithm>

namespace
{
using kovo::realtime::SpinLockGuard;

constexpr int kLoopRequestIntervalMs = 10;
// Without a connected device or grid work no key can ask for a loop; the timer then only looks in now and then.
constexpr int kIdleLoopRequestIntervalMs = 250;

juce::String boolText(bool value)
{
    return value ? "1" : "0";
}

bool isTrackedTile(int tile) noexcept
{
    return tile >= 0 && tile < kMaxGridTiles;
}

} // namespace

// JUCE calls timers on the message thread, which is where runLoopRequests has to create and delete
// loops. Polling the queue lets the thread that handles keys push a request and move on without
// waiting for the loop.
class GridController::LoopRequestTimer : private juce::Timer
{
public:
    explicit LoopRequestTimer(GridController& owner) : controller(owner)
    {
        // Without a message loop (a test) nothing would call the timer; the test runs the requests itself.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            startTimer(kLoopRequestIntervalMs);
    }
    // The callback uses the controller, so the timer must be stopped before this object goes away.
    ~LoopRequestTimer() override { stopTimer(); }

private:
    void timerCallback() override
    {
        controller.runLoopRequests();
        // The rate changes only here, so a request pushed just after idle time may wait up to
        // about 250 ms; from then on the queue is polled every 10 ms while there is work.
        const int interval = controller.hasWork() ? kLoopRequestIntervalMs : kIdleLoopRequestIntervalMs;
        // startTimer restarts the countdown, so it is called only when the interval really
        // differs.
        if (getTimerInterval() != interval)
            startTimer(interval);
    }

    GridController& controller;
};

// A connected 16 by 8 device with neither type nor serial gives "monome 16x8"; each of the two is
// appended only when it is not empty. Without a connection the text tells a missing device from
// one held by another instance.
juce::String describeMonomeStatus(const kovo::MonomeRuntimeSnapshot& snapshot)
{
    if (!snapshot.connected)
        return snapshot.ownsRuntime ? "monome: disconnected" : "monome: owned by another instance";
    juce::String text = "monome " + juce::String(snapshot.cols) + "x" + juce::String(snapshot.rows);
    if (!snapshot.type.empty())
        text << " | " << juce::String(snapshot.type);
    if (!snapshot.serial.empty())
        text << " | serial=" << juce::String(snapshot.serial);
    return text;
}

GridController::GridController(KovoProcessor& owner) : processor(owner)
{
    dispatching.reserve(kGridInputCapacity);
    // Created last, because its callback works on this controller.
    loopRequestTimer = std::make_unique<LoopRequestTimer>(*this);
}

// Defined here rather than in the class, because destroying the timer needs the complete
// LoopRequestTimer type.
GridController::~GridController() = default;

// A device state set for testing counts as a runtime, so the connection logic runs the same way
// without hardware.
bool GridController::hasRuntime() const noexcept
{
    return deviceOverridden.load(std::memory_order_acquire) || processor.getMonomeRuntime() != nullptr;
}

kovo::MonomeRuntimeState GridController::deviceState() const noexcept
{
    if (deviceOverridden.load(std::memory_order_acquire))
        return kovo::unpackMonomeRuntimeState(deviceOverride.load(std::memory_order_acquire));
    const auto* runtime = processor.getMonomeRuntime();
    return runtime != nullptr ? runtime->loadState() : kovo::MonomeRuntimeState{};
}

void GridController::useDeviceStateForTesting(const kovo::MonomeRuntimeState& state) noexcept
{
    // The packed state is stored before the flag: a reader that sees the flag with acquire order
    // is then sure to see this state and not an earlier one.
    deviceOverride.store(kovo::packMonomeRuntimeState(state.ownsRuntime, state.connected,
                                                      static_cast<kovo::GridBackendKind>(state.backend), state.cols,
                                                      state.rows),
                         std::memory_order_release);
    deviceOverridden.store(true, std::memory_order_release);
    noteWorkChange();
}

void GridController::queueInput(int x, int y, bool pressed)
{
    // The runtime reports keys inside the device only; anything else has no tile.
    if (x < 0 || y < 0)
        return;
    const double t = processor.controlNowSeconds();
    // The tile depends on the device's width, so it is fixed now, with the width at the time of
    // the key. A resize before dispatch does not move the event to another tile.
    const int tile = gridTileOfKey(deviceState().cols, x, y);
    if (isGridPatternLogOn())
        logMonomePattern("queue_input pressed=" + boolText(pressed) + " x=" + juce::String(x) +
                         " y=" + juce::String(y) + " tile=" + juce::String(tile) + " t=" + gridLogNumber(t));
    // The leading 0 is the event kind, the only one dispatchEvents acts on.
    inputQueue.push({0, x, y, pressed, tile, t});
    noteWorkChange();
}

// Wider than hasWork: a runtime without a connected device counts too, as does a connection seen
// earlier, so that syncConnection still runs to notice a device arriving or to clean up after one
// that left.
bool GridController::needsConnectionSync() const noexcept
{
    return hasRuntime() || lastConnected || !inputQueue.empty() || needsPatternAdvance() ||
           heldNotesActive.load(std::memory_order_acquire);
}

bool GridController::hasWork() const noexcept
{
    return (hasRuntime() && deviceState().connected) || !inputQueue.empty() || needsPatternAdvance() ||
           heldNotesActive.load(std::memory_order_acquire);
}

// lastConnected stays true until syncConnection has handled a disconnection, and queued range
// commands still have to be taken, so neither state is idle even when hasWork answers false.
bool GridController::isIdle() const noexcept
{
    return !lastConnected && rangeCommands.empty() && !hasWork();
}

void GridController::dispatchEvents()
{
    dispatching.clear();
    // The copy's capacity is the queue's, so taking the whole queue never allocates.
    inputQueue.takeAll([this](const GridInputEvent& event) { dispatching.push_back(event); });
    if (dispatching.empty())
        return;
    if (isGridPatternLogOn())
        logMonomePattern("dispatch_events count=" + juce::String(static_cast<int>(dispatching.size())));
    // Read once, so every event of the batch is judged against the same device size.
    const auto device = deviceState();
    for (const auto& event : dispatching)
        if (event.kind == 0)
            dispatchEvent(event, device);
    dispatching.clear();
}

void GridController::dispatchEvent(const GridInputEvent& event, const kovo::MonomeRuntimeState& device)
{
    // Must come first: a hold older than 0.32 s has to become assignment mode before this key is
    // interpreted, even if no tick came in between.
    updateAssignHold(event.timeSeconds);
    // The mask gives the key's place inside its tile and needs a tile size that is a power of two.
    // With a size of 8, x = 11 gives 11 & 7 = 3.
    const int lx = event.x & (kGridTileSize - 1);
    const int ly = event.y & (kGridTileSize - 1);
    if (trackAssignHold(event, lx, ly))
        return;

    bool assignmentMode = false;
    {
        SpinLockGuard guard(stateLock);
        assignmentMode = assignHold.isAssignmentMode();
    }
    if (assignmentMode)
    {
        // Loop-number keys need their releases as well, since letting go early disarms a pending
        // deletion; picks from the map act on presses only. Either way the key ends here and never
        // reaches a tile's normal handlers.
        if (!handleAssignLoopKey(event, device.rows) && event.pressed)
            handleAssignPickKey(event, device);
        return;
    }
    if (!isTrackedTile(event.tile))
        return;

    // The left column is the menu. Its top key was already consumed by trackAssignHold, so ly is
    // at least 1 here.
    if (lx == 0)
    {
        // Menu releases do nothing.
        if (event.pressed)
            handleMenuKey(event, ly);
        return;
    }
    const auto loop = resolveTileLoop(event.tile);
    if (!loop)
        return;
    // A tile that has not been touched has no stored mode and plays as iso. The mode is copied so
    // that the handlers run without stateLock.
    GridTileMode mode = GridTileMode::iso;
    {
        SpinLockGuard guard(stateLock);
        const auto& state = tileStates[static_cast<std::size_t>(event.tile)];
        if (state.present)
            mode = state.mode;
    }
    switch (mode)
    {
    case GridTileMode::slice:
        handleSliceKey(event, lx, ly, *loop);
        return;
    case GridTileMode::pan_volume:
        handlePanVolumeKey(event, lx, ly, *loop);
        return;
    case GridTileMode::rate:
        handleRateKey(event, lx, ly, *loop);
        return;
    case GridTileMode::iso:
        break;
    }
    handleIsoKey(event, lx, ly, *loop);
}

std::optional<kovo::VoiceHandle> GridController::resolveTileLoop(int tile) const
{
    if (!isTrackedTile(tile))
        return std::nullopt;
    int assigned = 0;
    {
        SpinLockGuard guard(stateLock);
        assigned = assignments[static_cast<std::size_t>(tile)];
    }
    return resolveAssignedLoop(assigned, tile);
}

// An assigned number wins while its loop exists; otherwise the tile falls back to its position in
// the list. Tile 2 assigned to 5 plays loop 5, but once loop 5 is gone it plays the third entry,
// or nothing when fewer than three loops exist. Takes no stateLock itself, so resetTileRanges can
// call it with the lock held.
std::optional<kovo::VoiceHandle> GridController::resolveAssignedLoop(int assignedNumber, int tile) const
{
    if (assignedNumber > 0)
        if (const auto loop = processor.findLoopByNumber(static_cast<unsigned>(assignedNumber)))
            return loop;
    // The live list is in loop-list order, the order of the loop-handle snapshot.
    const auto& loops = processor.getLoopEntries();
    if (tile >= 0 && static_cast<std::size_t>(tile) < loops.size())
        return loops[static_cast<std::size_t>(tile)].handle;
    return std::nullopt;
}

// Rows 1 to 3 choose the tile's mode and work even without a loop; rows 4 to 7 act only when the
// tile resolves to one.
void GridController::handleMenuKey(const GridInputEvent& event, int row)
{
    switch (row)
    {
    case 1:
        setTileMode(event.tile, GridTileMode::slice);
        return;
    case 2:
        setTileMode(event.tile, GridTileMode::pan_volume);
        return;
    case 3:
        setTileMode(event.tile, GridTileMode::rate);
        return;
    default:
        break;
    }
    if (row < 4 || row > 7)
        return;
    const auto loop = resolveTileLoop(event.tile);
    if (!loop)
        return;
    switch (row)
    {
    case 4:
        togglePatternRecording(event.tile, event.timeSeconds);
        return;
    case 5:
        togglePatternPlayback(event.tile, event.timeSeconds);
        return;
    case 6:
        if (isGridPatternLogOn())
            logMonomePattern("menu toggle_record tile=" + juce::String(event.tile) +
                             " t=" + gridLogNumber(event.timeSeconds));
        processor.toggleRecord(*loop);
        return;
    // Only row 7 gets here, because of the range check above.
    default:
        if (isGridPatternLogOn())
            logMonomePattern("menu toggle_play tile=" + juce::String(event.tile) +
                             " t=" + gridLogNumber(event.timeSeconds));
        processor.getEngine().transport(*loop, kovo::TransportCommand::TogglePlay);
        return;
    }
}

void GridController::setTileMode(int tile, GridTileMode mode)
{
    bool leavingIso = false;
    {
        SpinLockGuard guard(stateLock);
        auto& state = touchGridTile(tileStates, tile);
        // Choosing the current mode again changes nothing, so its held keys survive.
        if (state.mode == mode)
            return;
        leavingIso = state.mode == GridTileMode::iso && mode != GridTileMode::iso;
        state.mode = mode;
        state.clearHeldKeys();
    }
    // No note of the old iso tile may stay lit.
    if (!leavingIso)
        return;
    // Done after the lock is released, because resolveTileLoop takes stateLock itself.
    releaseNotesForTile(tile);
    if (const auto loop = resolveTileLoop(tile))
        removeEnvelopeBindingsForLoopKey(voiceHandleKey(*loop));
}

GridTileMode GridController::getTileMode(int tile) const
{
    if (!isTrackedTile(tile))
        return GridTileMode::iso;
    SpinLockGuard guard(stateLock);
    const auto& state = tileStates[static_cast<std::size_t>(tile)];
    return state.present ? state.mode : GridTileMode::iso;
}

int GridController::getAssignedLoopNumber(int tile) const
{
    if (!isTrackedTile(tile))
        return 0;
    SpinLockGuard guard(stateLock);
    return assignments[static_cast<std::size_t>(tile)];
}

void GridController::syncConnection()
{
    if (!hasRuntime())
    {
        if (!heldNotes.empty())
            resetHeldNotesAndRanges();
        {
            SpinLockGuard guard(stateLock);
            assignHold.reset();
        }
        lastConnected = false;
        lastCols = lastRows = 0;
        return;
    }
    const auto device = deviceState();
    if (device.connected)
    {
        // A new width changes which tile a key belongs to, so notes and tile states from the old
        // layout are dropped on a resize just as on a fresh connection.
        if (!lastConnected || device.cols != lastCols || device.rows != lastRows)
            resetHeldNotesAndRanges();
        lastConnected = true;
        lastCols = device.cols;
        lastRows = device.rows;
        return;
    }
    if (lastConnected)
    {
        // Runs once per disconnection, since lastConnected is cleared right after.
        resetHeldNotesAndRanges();
        lastConnected = false;
    }
    lastCols = lastRows = 0;
}

void GridController::resetHeldNotesAndRanges()
{
    auto& engine = processor.getEngine();
    // The low 8 bits of a key are the note number and the bits above them the tile: tile 3 with
    // note 60 is 3 * 256 + 60 = 828, and 828 & 0xFF gives 60 back. Every entry is erased, each
    // with its own note-off.
    heldNotes.eraseIf([](std::uint64_t, kovo::VoiceHandle) { return true; },
                      [&engine](std::uint64_t key, kovo::VoiceHandle loop)
                      { engine.noteOff(loop, static_cast<std::uint8_t>(key & 0xFFu)); });
    updateHeldNotesFlag();
    clearEnvelopeBindings();
    resetTileRanges();
}

// Puts every present tile back to its default state and ends the assignment hold. Assignments are
// kept, and tiles with an active range get a command that sets only those ranges to a default
// GridLfoRange.
void GridController::resetTileRanges()
{
    std::array<GridRangeCommand, kMaxGridTiles> prepared{};
    std::size_t count = 0;
    {
        SpinLockGuard guard(stateLock);
        for (int tile = 0; tile < kMaxGridTiles; ++tile)
        {
            auto& state = tileStates[static_cast<std::size_t>(tile)];
            if (!state.present)
                continue;
            // The command has to be built before the state is overwritten below, which clears the
            // flags that say which ranges were active. At most one command per tile is made, so
            // the array cannot overflow.
            if (state.panRangeActive || state.volumeRangeActive || state.rateRangeActive)
                if (const auto loop = resolveAssignedLoop(assignments[static_cast<std::size_t>(tile)], tile))
                {
                    auto& command = prepared[count++];
                    command = GridRangeCommand{};
                    command.loop = *loop;
                    if (state.panRangeActive)
                        command.panLfo = GridLfoRange{};
                    if (state.volumeRangeActive)
                        command.volumeLfo = GridLfoRange{};
                    if (state.rateRangeActive)
                        command.rateLfo = GridLfoRange{};
                }
            state = GridTileState{};
        }
        assignHold.reset();
    }
    // Pushed only after stateLock is released, so the two locks are not nested here.
    for (std::size_t i = 0; i < count; ++i)
        pushRangeCommand(prepared[i]);
}

void GridController::releaseNotesForLoop(kovo::VoiceHandle loop)
{
    auto& engine = processor.getEngine();
    heldNotes.eraseIf([loop](std::uint64_t, kovo::VoiceHandle held) { return sameVoiceHandle(held, loop); },
                      [&engine](std::uint64_t key, kovo::VoiceHandle held)
                      { engine.noteOff(held, static_cast<std::uint8_t>(key & 0xFFu)); });
    updateHeldNotesFlag();
}

// Unlike releaseNotesForLoop, sends no note-off to the engine; it only drops the records. The
// loop's pattern notes and waiting pattern actions go too, so none of them can later act on this
// handle.
void GridController::forgetNotesForLoop(kovo::VoiceHandle loop) noexcept
{
    heldNotes.eraseIf([loop](std::uint64_t, kovo::VoiceHandle held) { return sameVoiceHandle(held, loop); },
                      [](std::uint64_t, kovo::VoiceHandle) {});
    updateHeldNotesFlag();
    patternNotes.forgetLoop(loop);
    patternActions.eraseIf([loop](const GridPatternAction& action) { return sameVoiceHandle(action.loop, loop); });
    updatePatternWorkFlag();
}

// Forgets all held notes and pattern work without calling the engine, and ends the hold so that no
// assignment or armed deletion outlives the change of the list.
void GridController::resetForRemovedLoops()
{
    heldNotes.clear();
    updateHeldNotesFlag();
    forgetPatternWork();
    SpinLockGuard guard(stateLock);
    assignHold.reset();
}

void GridController::releaseNotesForTile(int tile)
{
    auto& engine = processor.getEngine();
    const auto owner = static_cast<std::uint64_t>(static_cast<std::uint32_t>(tile));
    // Shifting out the note's 8 bits leaves the tile, so key 828 belongs to tile 3. Notes are
    // matched by the tile that started them, whichever loop they sound on.
    heldNotes.eraseIf([owner](std::uint64_t key, kovo::VoiceHandle) { return (key >> 8) == owner; },
                      [&engine](std::uint64_t key, kovo::VoiceHandle held)
                      { engine.noteOff(held, static_cast<std::uint8_t>(key & 0xFFu)); });
    updateHeldNotesFlag();
}

// Call this after every change to heldNotes: hasWork and needsConnectionSync read the atomic flag
// instead of the table, and a stale flag would report wrong work.
void GridController::updateHeldNotesFlag() noexcept
{
    heldNotesActive.store(!heldNotes.empty(), std::memory_order_release);
    noteWorkChange();
}

void GridController::clearEnvelopeBindings() noexcept
{
    envelopeBindings.clear();
}

void GridController::removeEnvelopeBindingsForLoopKey(std::uint64_t loopKey) noexcept
{
    envelopeBindings.removeForLoopKey(loopKey);
}

void GridController::pushRangeCommand(const GridRangeCommand& command) noexcept
{
    rangeCommands.push(command);
    noteWorkChange();
}

void GridController::takeRangeCommands(std::vector<GridRangeCommand>& commands)
{
    // Cleared even when nothing is queued, so the caller never runs the previous batch again.
    commands.clear();
    if (rangeCommands.empty())
        return;
    rangeCommands.takeAll([&commands](const GridRangeCommand& command) { commands.push_back(command); });
}

// Held notes are dropped without note-offs, because their handles belong to the engine being
// replaced. Events still queued are discarded as well, so keys pressed before the change do not
// act on the new loops.
void GridController::resetForNewEngine()
{
    heldNotes.clear();
    updateHeldNotesFlag();
    forgetPatternWork();
    {
        SpinLockGuard guard(stateLock);
        // Number 0 means unassigned, so each tile goes back to the loop at its own position in the
        // list.
        assignments.fill(0);
        for (auto& state : tileStates)
            if (state.present)
                state = GridTileState{};
        for (auto& pattern : patterns)
            pattern.clear();
        assignHold.reset();
        // Follows the clearing of the patterns under the same lock, so the flag matches what they
        // now hold.
        updatePatternsPlayingFlagLocked();
    }
    inputQueue.clear();
    clearEnvelopeBindings();
}

MonomeStatus GridController::getStatus() const
{
    kovo::MonomeRuntimeSnapshot snapshot;
    // A test state carries no type or serial, so the status text then shows the size alone. With
    // neither a test state nor a runtime, a default status is returned.
    if (deviceOverridden.load(std::memory_order_acquire))
    {
        const auto state = deviceState();
        snapshot.ownsRuntime = state.ownsRuntime;
        snapshot.connected = state.connected;
        snapshot.cols = state.cols;
        snapshot.rows = state.rows;
    }
    else if (const auto* runtime = processor.getMonomeRuntime())
        snapshot = runtime->getSnapshot();
    else
        return {};
    return {snapshot.connected, snapshot.cols, snapshot.rows, describeMonomeStatus(snapshot)};
}
