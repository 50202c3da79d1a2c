#pragma once

#include "GridDeviceInfo.h"
#include "GridLedOutput.h"
#include "Monome.h"
#include "StopSignal.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kovo
{
// The grid backend for a grid attached straight to a serial port. It tries the machine's USB serial ports
// in order, keeps the first on which a grid answers, and turns the grid's key events into key callbacks.
//
// Threads: everything runs on the grid worker, except clearLeds and close from the thread that stopped the
// worker (after joining it) and cancelConnect and allowConnect from the thread that starts and stops it.
// Key callbacks run inside poll, so always on the worker.
class LibmonomeGridDevice
{
public:
    using PortLister = std::function<std::vector<std::string>()>;

    static constexpr int kOpenAttempts = 6;
    static constexpr std::chrono::milliseconds kOpenRetryDelay{100};

    // An empty lister stands for the machine's USB serial ports.
    explicit LibmonomeGridDevice(PortLister portLister = {});
    ~LibmonomeGridDevice();
    LibmonomeGridDevice(const LibmonomeGridDevice&) = delete;
    LibmonomeGridDevice& operator=(const LibmonomeGridDevice&) = delete;

    std::vector<std::string> listSerialPorts() const;

    bool connect();
    bool openPort(const std::string& port);
    void close();
    bool isConnected() const noexcept { return device != nullptr; }
    std::optional<GridDeviceInfo> getDeviceInfo() const { return deviceInfo; }
    void setKeyCallback(GridKeyCallback callback) { keyCallback = std::move(callback); }

    // Handles the grid's pending events, waiting up to timeoutMs (0: not at all, negative: without limit)
    // for the first; false on a read error.
    bool poll(int timeoutMs);

    bool clearLeds();
    bool sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels);

    // Makes an open under way, and every later one, give up at once; allowConnect lifts that.
    void cancelConnect() { connectCancel.request(); }
    void allowConnect() { connectCancel.clear(); }

private:
    static void handleKeyDown(const monome::MonomeEvent& event, void* self);
    static void handleKeyUp(const monome::MonomeEvent& event, void* self);

    monome::MonomeDevice* device = nullptr;
    std::optional<GridDeviceInfo> deviceInfo;
    GridKeyCallback keyCallback;
    PortLister portLister;
    StopSignal connectCancel;
};
} // namespace kovo
