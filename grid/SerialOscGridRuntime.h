#pragma once

#include "GridDeviceInfo.h"
#include "GridLedOutput.h"
#include "LogRateLimiter.h"
#include "LoopbackDatagramReceiver.h"
#include "SerialOscMessages.h"

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kovo
{
// The port on which the serialosc service listens on 127.0.0.1.
constexpr int kSerialOscServicePort = 12002;

// The grid backend that reaches a monome grid through the serialosc service over OSC on loopback:
// discovery, the /sys handshake, key input and LED level messages.
//
// Every datagram that arrives is read by the project's own OSC reader, which refuses anything malformed,
// and is accepted only from the sender its message belongs to: list messages from the service's port,
// reports and keys from the picked grid's port. Refusals are counted and logged at most once a second.
//
// Threads: connect, poll, watchForDevice, the LED operations and disconnect run on the grid worker; clearLeds and
// disconnect also on the message thread once the worker has stopped; cancelConnect and allowConnect on the
// thread that starts and stops the worker; handleDatagram on the receiver's own thread. One mutex guards
// the state; no message is sent and no key callback runs while it is held.
class SerialOscGridRuntime
{
public:
    static constexpr juce::uint32 kDiscoveryTimeoutMs = 2000;
    static constexpr juce::uint32 kHandshakeTimeoutMs = 2000;
    static constexpr int kRetryIntervalMs = 250;
    static constexpr int kBindAttempts = 64;
    static constexpr int kFirstLocalPort = 20000;
    static constexpr int kLocalPortRange = 40000;
    // While connected the service is asked for its list this often; a service silent for kServiceSilenceMs has
    // gone away, and the connection counts as lost.
    static constexpr juce::uint32 kServiceProbeIntervalMs = 1000;
    static constexpr juce::uint32 kServiceSilenceMs = 3500;
    // While watching for a grid, the list is asked for again this often, so a grid of a service that started, or
    // restarted, later is found.
    static constexpr juce::uint32 kWatchRequestIntervalMs = 1000;

    explicit SerialOscGridRuntime(int servicePort = kSerialOscServicePort);
    ~SerialOscGridRuntime();
    SerialOscGridRuntime(const SerialOscGridRuntime&) = delete;
    SerialOscGridRuntime& operator=(const SerialOscGridRuntime&) = delete;

    // Finds a grid, hands it our port and learns its id, size and prefix; true with the grid's LEDs cleared.
    bool connect();
    void disconnect();
    bool isConnected() const;
    std::optional<GridDeviceInfo> getDeviceInfo() const;
    void setKeyCallback(GridKeyCallback callback);

    // Waits up to timeoutMs (0: not at all, negative: without limit) for keys or news of the device list,
    // then delivers the queued keys. False once the chosen device was removed or the service stopped answering,
    // and while not connected.
    bool poll(int timeoutMs);

    // While no grid is connected: keeps the service's change notice registered and its list asked for, and waits
    // up to timeoutMs for a grid to be listed. True when one is: connect() then takes it with the full handshake.
    bool watchForDevice(int timeoutMs);

    bool clearLeds();
    bool sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels);

    bool requestList();
    bool requestNotify();
    bool requestInfo();

    // Makes a connect under way, and every later one, give up at its next wait; allowConnect lifts that.
    void cancelConnect();
    void allowConnect();

    int getLocalPort() const;

    // Datagrams refused since construction: malformed, bundles, from the wrong sender, or with a grid size
    // beyond what grids have. Any thread.
    std::uint64_t getRefusedDatagramCount() const noexcept { return refusedDatagrams.load(std::memory_order_relaxed); }

private:
    void handleDatagram(const std::uint8_t* data, std::size_t size, std::uint16_t sourcePort);
    // Why a message of this kind from this port is refused; null when it is accepted.
    const char* senderRefusalLocked(SerialOscInput::Kind kind, std::uint16_t sourcePort) const;
    // Applies one accepted input; answers whether it changed anything waiters look at.
    bool applyLocked(const SerialOscInput& input);
    void refuseDatagram(std::uint16_t sourcePort, const std::string& reason);

    void pickDevice();
    void resetStateLocked();
    void stopReceiving();
    bool bindReceiver();
    // Binds the receiver and connects the sender; the log line of what failed, or null.
    const char* openSockets();
    bool discoverDevice();
    bool handshake();
    bool sendToService(const juce::String& address);
    bool sendToDevice(const juce::OSCMessage& message);
    std::optional<juce::OSCMessage> makeDeviceMessage(const std::string& suffix) const;

    const int servicePort;

    mutable std::mutex mutex;
    std::condition_variable changed;
    LoopbackDatagramReceiver receiver;
    juce::OSCSender sender;
    std::unique_ptr<juce::DatagramSocket> sendSocket;

    GridKeyCallback keyCallback;
    SerialOscDeviceMap devices;
    std::vector<GridKeyEvent> keyQueue;
    std::vector<GridKeyEvent> deliveredKeys;
    std::string chosenId;
    std::string chosenType;
    std::int32_t chosenPort = 0;
    std::string prefix = "/monome";
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    bool listChanged = false;
    bool chosenRemoved = false;
    bool idConfirmed = false;
    bool sizeKnown = false;
    bool prefixReceived = false;
    bool rotationReceived = false;
    bool connectCancelled = false;
    bool choiceFrozen = false;
    std::optional<GridDeviceInfo> deviceInfo;
    std::string sendPrefix = "/monome";
    std::int32_t localPort = 0;
    juce::uint32 lastServiceMessageMs = 0;

    // Worker only.
    juce::uint32 lastServiceProbeMs = 0;
    juce::uint32 lastWatchRequestMs = 0;
    bool serviceSilenceLogged = false;

    // Receiver thread only (one at a time: a receiver is joined before the next starts).
    LogRateLimiter refusalLog;
    std::atomic<std::uint64_t> refusedDatagrams{0};
};
} // namespace kovo
