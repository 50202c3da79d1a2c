/*
 * Drives the grid on a worker thread, for one runtime in the process at a time. start claims that
 * ownership and launches run, which connects a backend, polls it for keys until a frame is due and
 * then renders LED levels out through sendLevelMap. Poll failures that outlast a grace window end
 * the connection and put run back to watching for a device. The state is published twice, as a
 * snapshot under snapshotMutex and as one packed word. stop joins the worker before it clears the
 * shared fields, and gives up ownership last.
 */
#include "MonomeGridRuntime.h"

#include "GridFrameClock.h"
#include "GridLog.h"
#include "GridSize.h"

#include <algorithm>
#include <chrono>

namespace kovo
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kIdleSleep{100};
// Keeps the worker from spinning when polls fail at once.
constexpr std::chrono::milliseconds kFailedPollSleep{2};

// The one runtime in the process that drives the grid, and the lock around it.
std::mutex& ownerMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Read and written with ownerMutex held.
MonomeGridRuntime* currentOwner = nullptr;

// Puts x in the upper and y in the lower 32 bits, so that distinct cells give distinct keys: cell
// (3, 5) becomes 0x300000005. releaseHeldKeys splits them again.
std::uint64_t heldKeyOf(std::uint32_t x, std::uint32_t y) noexcept
{
    return (static_cast<std::uint64_t>(x) << 32) | y;
}

// Keeps a value inside its bit field; a negative or too large number would otherwise spill into
// the neighbouring fields.
std::uint64_t clampedField(std::int64_t value, std::int64_t max) noexcept
{
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, max));
}
} // namespace

// Bit 0 holds ownership, bit 1 the connection, bits 2 and 3 the backend, bits 16 to 31 the columns
// and bits 32 to 47 the rows. An owned, connected 16 x 8 grid with backend value 1 packs to
// 0x800100007. unpackMonomeRuntimeState relies on the same layout, so the two must change
// together.
std::uint64_t packMonomeRuntimeState(bool ownsRuntime, bool connected, GridBackendKind backend, std::int32_t cols,
                                     std::int32_t rows) noexcept
{
    return (ownsRuntime ? 1u : 0u) | (connected ? 2u : 0u) |
           (clampedField(static_cast<std::int32_t>(backend), 3) << 2) | (clampedField(cols, 65535) << 16) |
           (clampedField(rows, 65535) << 32);
}

MonomeRuntimeState unpackMonomeRuntimeState(std::uint64_t word) noexcept
{
    MonomeRuntimeState state;
    state.ownsRuntime = (word & 1u) != 0;
    state.connected = (word & 2u) != 0;
    const auto backend = static_cast<std::int32_t>((word >> 2) & 3u);
    // Two bits can also hold 3, which reads as 0.
    state.backend = backend == 1 || backend == 2 ? backend : 0;
    state.cols = static_cast<std::int32_t>((word >> 16) & 0xFFFFu);
    state.rows = static_cast<std::int32_t>((word >> 32) & 0xFFFFu);
    return state;
}

MonomeGridRuntime::MonomeGridRuntime(GridKeyCallback keys, GridLedFrameCallback frames, GridBackendSettings settings)
    : serialDevice(std::move(settings.serialPorts)), serialOsc(settings.serialOscServicePort),
      keyCallback(std::move(keys)), ledFrameCallback(std::move(frames)),
      levelMapSender([this](std::int32_t x, std::int32_t y, const GridQuadrantLevels& levels)
                     { return sendLevelMap(x, y, levels); })
{
}

MonomeGridRuntime::~MonomeGridRuntime()
{
    stop();
}

void MonomeGridRuntime::start()
{
    if (started)
        return;
    {
        // The claim is checked and made under one lock, so two instances starting together cannot
        // both win.
        std::lock_guard<std::mutex> owner(ownerMutex());
        if (currentOwner == nullptr)
        {
            currentOwner = this;
            writeGridLog("[monome] runtime owner claimed by processor instance");
        }
        else if (currentOwner != this)
        {
            {
                std::lock_guard<std::mutex> guard(snapshotMutex);
                snapshot = MonomeRuntimeSnapshot{};
            }
            stateWord.store(0, std::memory_order_relaxed);
            writeGridLog("[monome] runtime already owned by another processor instance; skipping start");
            // started stays false here, so a later start can try again once the owner has stopped.
            return;
        }
    }

    // An earlier stop leaves these requests raised. They are cleared before the launch, or the new
    // worker would leave its loop at once.
    stopRequested.clear();
    serialOsc.allowConnect();
    serialDevice.allowConnect();
    started = true;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex);
        snapshot.ownsRuntime = true;
    }
    // 1 is the packed form of owned with nothing connected.
    stateWord.store(1, std::memory_order_relaxed);
    worker = std::thread([this] { run(); });
}

void MonomeGridRuntime::stop()
{
    bool owner = false;
    {
        // The lock is let go again before the join, so that other instances are not blocked while
        // the worker winds down.
        std::lock_guard<std::mutex> guard(ownerMutex());
        owner = currentOwner == this;
    }
    if (!owner)
    {
        started = false;
        stateWord.store(0, std::memory_order_relaxed);
        return;
    }

    // Wake the worker wherever it waits, discovery and serial opens included, so the host is never held up.
    stopRequested.request();
    serialOsc.cancelConnect();
    serialDevice.cancelConnect();
    if (worker.joinable())
        worker.join();

    serialOsc.clearLeds();
    serialOsc.disconnect();
    serialDevice.clearLeds();
    serialDevice.close();
    heldKeys.clear();
    cols = 0;
    rows = 0;
    ledOutput.resetFrameBuffers();
    {
        std::lock_guard<std::mutex> guard(snapshotMutex);
        snapshot = MonomeRuntimeSnapshot{};
        snapshot.ownsRuntime = true;
        backend = GridBackendKind::none;
    }
    stateWord.store(1, std::memory_order_relaxed);
    started = false;

    // Ownership goes last: an instance that claimed it earlier could try to open the grid while it
    // is still being closed here.
    std::lock_guard<std::mutex> guard(ownerMutex());
    if (currentOwner == this)
    {
        currentOwner = nullptr;
        writeGridLog("[monome] runtime owner released");
    }
}

MonomeRuntimeSnapshot MonomeGridRuntime::getSnapshot() const
{
    std::lock_guard<std::mutex> guard(snapshotMutex);
    return snapshot;
}

void MonomeGridRuntime::run()
{
    GridFrameClock frameClock;
    frameClock.restart(Clock::now());
    failureGrace.reset();
    auto lastFrameTime = Clock::now();
    if (connectBackend())
    {
        // Connecting can take much longer than a frame, so both times restart after it; otherwise
        // that wait would count towards the first interval.
        lastFrameTime = Clock::now();
        frameClock.restart(lastFrameTime);
    }

    while (!stopRequested.isRequested())
    {
        // Without a grid, serialosc is watched: a grid plugged in again, or for the first time, is connected with
        // the same handshake as at the start.
        if (backend == GridBackendKind::none)
        {
            // The stop is checked again after the watch, so that one requested during the wait
            // starts no new handshake.
            if (serialOsc.watchForDevice(static_cast<int>(kIdleSleep.count())) && !stopRequested.isRequested() &&
                connectBackend())
            {
                lastFrameTime = Clock::now();
                frameClock.restart(lastFrameTime);
            }
            continue;
        }
        if (!backendIsConnected())
        {
            stopRequested.sleepFor(kIdleSleep);
            continue;
        }

        // The wait is bounded by the frame clock, and input can end it sooner; the isDue check
        // below then sends the loop round again until the frame is due.
        if (!pollBackend(frameClock.pollTimeoutMs(Clock::now())))
        {
            // Within the grace window a failed poll is retried after a short pause. Past it the
            // grid is let go and backend becomes none, which takes the loop to the watch above.
            if (pollFailureGraceExceeded("wait"))
                disconnectAfterFailures();
            else
                stopRequested.sleepFor(kFailedPollSleep);
            continue;
        }
        failureGrace.reset();

        const auto frameTime = Clock::now();
        if (!frameClock.isDue(frameTime))
            continue;

        // Keys that came in while the frame clock ran out go to the processor before the frame is built.
        if (!pollBackend(0))
        {
            // A new run of failures starts here; a single failure cannot exceed the grace window.
            pollFailureGraceExceeded("wait");
            stopRequested.sleepFor(kFailedPollSleep);
            continue;
        }
        failureGrace.reset();

        // The interval is measured in seconds: frames 20 ms apart give 0.02, and a frame put off
        // by a failed poll lengthens the next one.
        const float interval = std::chrono::duration<float>(frameTime - lastFrameTime).count();
        lastFrameTime = frameTime;
        ledOutput.renderFrame(interval, ledFrameCallback, levelMapSender);
        frameClock.advance(frameTime);
    }

    // Keys are let go on the way out too, so that the receiver of the key callbacks is not left
    // with a press that has no release.
    releaseHeldKeys();
    closeBackend();
}

bool MonomeGridRuntime::connectBackend()
{
    GridBackendKind chosen = GridBackendKind::none;
    if (serialOsc.connect())
        chosen = GridBackendKind::serialosc;
    else if (serialDevice.connect())
        chosen = GridBackendKind::libmonome;
    if (chosen == GridBackendKind::none)
    {
        publishDeviceInfo(std::nullopt, GridBackendKind::none);
        return false;
    }

    // Set before the checks below, because closeBackend picks the device to close from it.
    backend = chosen;
    const auto info = chosen == GridBackendKind::serialosc ? serialOsc.getDeviceInfo() : serialDevice.getDeviceInfo();
    if (!info)
    {
        closeBackend();
        publishDeviceInfo(std::nullopt, GridBackendKind::none);
        return false;
    }
    // Every per-cell buffer is sized from this report: a size no grid has is refused, not trusted.
    if (!isSupportedGridSize(info->cols, info->rows))
    {
        writeGridLog("[monome] grid size " + std::to_string(info->cols) + "x" + std::to_string(info->rows) + " of " +
                     info->name + " refused: grids have 1 to " + std::to_string(kMaxGridCols) + " columns and 1 to " +
                     std::to_string(kMaxGridRows) + " rows");
        closeBackend();
        publishDeviceInfo(std::nullopt, GridBackendKind::none);
        return false;
    }

    // The size is in place before the key callback is installed, since handleKey drops coordinates
    // outside cols and rows.
    cols = info->cols;
    rows = info->rows;
    heldKeys.clear();
    ledOutput.resize(cols, rows);
    auto keys = [this](std::int32_t x, std::int32_t y, bool pressed) { handleKey(x, y, pressed); };
    if (chosen == GridBackendKind::serialosc)
    {
        serialOsc.clearLeds();
        serialOsc.setKeyCallback(keys);
    }
    else
    {
        serialDevice.clearLeds();
        serialDevice.setKeyCallback(keys);
    }
    publishDeviceInfo(info, chosen);
    writeGridLog(std::string("[monome] using ") + gridBackendName(chosen) +
                 (chosen == GridBackendKind::libmonome ? " (serialosc unavailable)" : "") + " " + info->name + " (" +
                 std::to_string(cols) + "x" + std::to_string(rows) + ")");
    failureGrace.reset();
    return true;
}

bool MonomeGridRuntime::backendIsConnected()
{
    switch (backend)
    {
    case GridBackendKind::serialosc:
        return serialOsc.isConnected();
    case GridBackendKind::libmonome:
        return serialDevice.isConnected();
    case GridBackendKind::none:
        break;
    }
    return false;
}

bool MonomeGridRuntime::pollBackend(int timeoutMs)
{
    switch (backend)
    {
    case GridBackendKind::serialosc:
        return serialOsc.poll(timeoutMs);
    case GridBackendKind::libmonome:
        return serialDevice.poll(timeoutMs);
    case GridBackendKind::none:
        break;
    }
    return false;
}

// Reached through levelMapSender while a frame is rendered, so the map goes to whichever backend
// is in use at that moment.
bool MonomeGridRuntime::sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels)
{
    switch (backend)
    {
    case GridBackendKind::serialosc:
        return serialOsc.sendLevelMap(xOffset, yOffset, levels);
    case GridBackendKind::libmonome:
        return serialDevice.sendLevelMap(xOffset, yOffset, levels);
    case GridBackendKind::none:
        break;
    }
    return false;
}

// The LEDs are cleared while the link is still open. Setting backend to none at the end makes a
// repeated call do nothing.
void MonomeGridRuntime::closeBackend()
{
    if (backend == GridBackendKind::serialosc)
    {
        serialOsc.clearLeds();
        serialOsc.disconnect();
    }
    else if (backend == GridBackendKind::libmonome)
    {
        serialDevice.clearLeds();
        serialDevice.close();
    }
    backend = GridBackendKind::none;
}

void MonomeGridRuntime::disconnectAfterFailures()
{
    // The releases come first, while heldKeys still says which keys are down. With the size back
    // at 0, handleKey then rejects coordinates until the next connect.
    releaseHeldKeys();
    closeBackend();
    heldKeys.clear();
    cols = 0;
    rows = 0;
    ledOutput.resetFrameBuffers();
    publishDeviceInfo(std::nullopt, GridBackendKind::none);
    writeGridLog("[monome] disconnected");
    failureGrace.reset();
}

void MonomeGridRuntime::handleKey(std::int32_t x, std::int32_t y, bool pressed)
{
    // Read as unsigned, a negative coordinate is out of range too.
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    // On a 16 x 8 grid x must be 0 to 15 and y 0 to 7; -1 reads as 4294967295 and is dropped.
    if (ux >= static_cast<std::uint32_t>(std::max(cols, 0)) || uy >= static_cast<std::uint32_t>(std::max(rows, 0)))
        return;
    if (pressed)
    {
        ledOutput.addPressRipple(static_cast<float>(x), static_cast<float>(y));
        heldKeys.insert(heldKeyOf(ux, uy));
    }
    else
        heldKeys.erase(heldKeyOf(ux, uy));
    if (keyCallback)
        keyCallback(x, y, pressed);
}

// Gives presses reported earlier their release when the grid goes away. The set is emptied even
// without a callback, so a second call sends nothing.
void MonomeGridRuntime::releaseHeldKeys()
{
    if (keyCallback)
        for (const auto key : heldKeys)
            keyCallback(static_cast<std::int32_t>(key >> 32), static_cast<std::int32_t>(key & 0xFFFFFFFFu), false);
    heldKeys.clear();
}

void MonomeGridRuntime::publishDeviceInfo(const std::optional<GridDeviceInfo>& info, GridBackendKind kind)
{
    {
        std::lock_guard<std::mutex> guard(snapshotMutex);
        // Starting from a default snapshot keeps the details of an earlier grid from lingering
        // when info is empty.
        snapshot = MonomeRuntimeSnapshot{};
        snapshot.ownsRuntime = true;
        snapshot.backend = static_cast<std::int32_t>(kind);
        if (info)
        {
            snapshot.connected = true;
            snapshot.name = info->name;
            snapshot.serial = info->serial;
            snapshot.type = info->type;
            snapshot.transport = info->transport;
            snapshot.rows = info->rows;
            snapshot.cols = info->cols;
        }
    }
    // Stored after the lock is released, so the word can trail the snapshot for a moment.
    stateWord.store(packMonomeRuntimeState(true, info.has_value(), kind, info ? info->cols : 0, info ? info->rows : 0),
                    std::memory_order_relaxed);
}

bool MonomeGridRuntime::pollFailureGraceExceeded(const char* stage)
{
    // Adds this failure to the current run, which run ends with failureGrace.reset() after a poll
    // that works; stage just labels the log line.
    const auto verdict = failureGrace.recordFailure(Clock::now());
    if (!verdict.exceeded)
        return false;
    writeGridLog(std::string("[monome] poll failures exceeded grace window; disconnecting (stage=") + stage +
                 " count=" + std::to_string(verdict.count) + " elapsed_ms=" + std::to_string(verdict.elapsedMs) + ")");
    return true;
}
} // namespace kovo
