#pragma once

#include "GridDeviceInfo.h"
#include "GridLedOutput.h"
#include "LibmonomeGridDevice.h"
#include "PollFailureGrace.h"
#include "SerialOscGridRuntime.h"
#include "StopSignal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace kovo
{
// The locked view of the grid runtime: ownership, connection and the device's description.
struct MonomeRuntimeSnapshot
{
    bool ownsRuntime = false;
    bool connected = false;
    std::int32_t backend = static_cast<std::int32_t>(GridBackendKind::none);
    std::string name;
    std::string serial;
    std::string type;
    std::string transport;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

// The lock-free view, unpacked from the runtime's 64-bit state word.
struct MonomeRuntimeState
{
    bool ownsRuntime = false;
    bool connected = false;
    std::int32_t backend = 0;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

// The state word: bit 0 owns, bit 1 connected, bits 2-3 backend, bits 16-31 cols, bits 32-47 rows.
std::uint64_t packMonomeRuntimeState(bool ownsRuntime, bool connected, GridBackendKind backend, std::int32_t cols,
                                     std::int32_t rows) noexcept;
MonomeRuntimeState unpackMonomeRuntimeState(std::uint64_t word) noexcept;

// Where the backends look for a grid. Tests point them at peers of their own.
struct GridBackendSettings
{
    int serialOscServicePort = kSerialOscServicePort;
    // Empty: the machine's USB serial ports.
    LibmonomeGridDevice::PortLister serialPorts;
};

// Connects the instrument to one monome grid and services it from a worker thread: the worker chooses a
// backend once per start (serialosc, else a serial grid, else none), hands every key to the key callback,
// and sends an LED frame every 16 ms. Only one runtime in the process drives a grid at a time; the others
// stay idle until a later start finds the grid free. Without a grid (none at the start, or one lost), the
// worker keeps watching serialosc and connects a grid it lists.
//
// Threads: construction, start, stop and destruction on the message thread; getSnapshot from any thread;
// loadState from any thread, the audio thread included (one atomic load). Both callbacks run on the worker
// thread, which holds no runtime lock while they run.
class MonomeGridRuntime
{
public:
    MonomeGridRuntime(GridKeyCallback keyCallback, GridLedFrameCallback ledFrameCallback,
                      GridBackendSettings settings = {});
    ~MonomeGridRuntime();
    MonomeGridRuntime(const MonomeGridRuntime&) = delete;
    MonomeGridRuntime& operator=(const MonomeGridRuntime&) = delete;

    // Claims the grid and starts the worker; does nothing when already started, and records that the grid
    // is owned elsewhere when another runtime holds it.
    void start();
    // Stops and joins the worker (cutting short a connect under way), darkens and closes the grid and
    // releases the claim.
    void stop();

    MonomeRuntimeSnapshot getSnapshot() const;
    // Datagrams the serialosc backend refused (malformed, from the wrong sender, an impossible size). Any thread.
    std::uint64_t getRefusedDatagramCount() const noexcept { return serialOsc.getRefusedDatagramCount(); }
    MonomeRuntimeState loadState() const noexcept
    {
        return unpackMonomeRuntimeState(stateWord.load(std::memory_order_relaxed));
    }

private:
    void run();
    bool connectBackend();
    bool backendIsConnected();
    bool pollBackend(int timeoutMs);
    void closeBackend();
    void disconnectAfterFailures();
    bool sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels);

    // Worker thread.
    void handleKey(std::int32_t x, std::int32_t y, bool pressed);
    void releaseHeldKeys();
    void publishDeviceInfo(const std::optional<GridDeviceInfo>& info, GridBackendKind kind);
    bool pollFailureGraceExceeded(const char* stage);

    LibmonomeGridDevice serialDevice;
    SerialOscGridRuntime serialOsc;
    GridKeyCallback keyCallback;
    GridLedFrameCallback ledFrameCallback;
    GridLevelMapSender levelMapSender;

    bool started = false;
    StopSignal stopRequested;
    std::thread worker;

    mutable std::mutex snapshotMutex;
    MonomeRuntimeSnapshot snapshot;
    std::atomic<std::uint64_t> stateWord{0};

    // Worker only, and stop() once the worker has been joined.
    GridLedOutput ledOutput;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    GridBackendKind backend = GridBackendKind::none;
    std::unordered_set<std::uint64_t> heldKeys;
    PollFailureGrace failureGrace;
};
} // namespace kovo
