#pragma once

#include "GridDeviceInfo.h"
#include "GridLedOutput.h"

#include <juce_osc/juce_osc.h>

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

// One device as serialosc lists it.
struct SerialOscDeviceEntry
{
    std::string id;
    std::string type;
    std::int32_t port = 0;
};

struct GridKeyEvent
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool pressed = false;
};

using SerialOscDeviceMap = std::unordered_map<std::string, SerialOscDeviceEntry>;

// The device to use among those listed: the lowest id (compared byte by byte) among entries with a port
// and a type that is not blank and does not name an arc. None when no entry qualifies.
std::optional<SerialOscDeviceEntry> pickSerialOscDevice(const SerialOscDeviceMap& devices);

// A prefix as a device reports it, made into an OSC address prefix: a leading slash, no trailing
// slashes, "/monome" when empty.
std::string normaliseSerialOscPrefix(const std::string& reported);

// The grid backend that reaches a monome grid through the serialosc service over OSC on loopback:
// discovery, the /sys handshake, key input and LED level messages.
//
// Threads: connect, poll, the LED operations and disconnect run on the grid worker; clearLeds and
// disconnect also on the message thread once the worker has stopped; cancelConnect and allowConnect on the
// thread that starts and stops the worker; oscMessageReceived on the OSC receiver's own thread.
// One mutex guards the state; no message is sent and no key callback runs while it is held.
class SerialOscGridRuntime : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    static constexpr juce::uint32 kDiscoveryTimeoutMs = 2000;
    static constexpr juce::uint32 kHandshakeTimeoutMs = 2000;
    static constexpr int kRetryIntervalMs = 250;
    static constexpr int kBindAttempts = 64;
    static constexpr int kFirstLocalPort = 20000;
    static constexpr int kLocalPortRange = 40000;

    explicit SerialOscGridRuntime(int servicePort = kSerialOscServicePort);
    ~SerialOscGridRuntime() override;
    SerialOscGridRuntime(const SerialOscGridRuntime&) = delete;
    SerialOscGridRuntime& operator=(const SerialOscGridRuntime&) = delete;

    // Finds a grid, hands it our port and learns its id, size and prefix; true with the grid's LEDs cleared.
    bool connect();
    void disconnect();
    bool isConnected() const;
    std::optional<GridDeviceInfo> getDeviceInfo() const;
    void setKeyCallback(GridKeyCallback callback);

    // Waits up to timeoutMs (0: not at all, negative: without limit) for keys or news of the device list,
    // then delivers the queued keys. False once the chosen device was removed, and while not connected.
    bool poll(int timeoutMs);

    bool clearLeds();
    bool sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels);

    bool requestList();
    bool requestNotify();
    bool requestInfo();

    // Makes a connect under way, and every later one, give up at its next wait; allowConnect lifts that.
    void cancelConnect();
    void allowConnect();

    int getLocalPort() const;

private:
    void oscMessageReceived(const juce::OSCMessage& message) override;
    void oscBundleReceived(const juce::OSCBundle&) override {}

    void pickDevice();
    void resetStateLocked();
    void stopReceiving();
    bool bindReceiver();
    bool discoverDevice();
    bool handshake();
    bool sendToService(const juce::String& address);
    bool sendToDevice(const juce::OSCMessage& message);
    std::optional<juce::OSCMessage> makeDeviceMessage(const std::string& suffix) const;

    const int servicePort;

    mutable std::mutex mutex;
    std::condition_variable changed;
    juce::OSCReceiver receiver;
    juce::OSCSender sender;
    std::unique_ptr<juce::DatagramSocket> receiveSocket;
    std::unique_ptr<juce::DatagramSocket> sendSocket;
    bool listenerRegistered = false;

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
};
} // namespace kovo
