#pragma once

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovo::testing
{
struct RecordedMessage
{
    std::string address;
    std::vector<std::int32_t> ints;
    std::vector<std::string> strings;
};

// A UDP endpoint on 127.0.0.1 speaking OSC: records every message it receives, hands each to a handler
// on its receiver thread, and sends. Like serialosc and its grids, it sends from the port it listens on;
// given another source address (`sendFrom`), it sends from a socket of its own on that address instead.
class OscEndpoint : private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    using Handler = std::function<void(const juce::OSCMessage&)>;

    explicit OscEndpoint(Handler handler = {}, const char* sendFrom = "127.0.0.1");
    ~OscEndpoint() override;

    int getPort() const noexcept { return port; }
    bool send(int targetPort, const juce::OSCMessage& message);
    // Sends bytes as one datagram, whatever they hold, from the same source as send.
    bool sendRaw(int targetPort, const std::vector<std::uint8_t>& bytes);

    std::vector<RecordedMessage> received(const std::string& address) const;
    int count(const std::string& address) const { return static_cast<int>(received(address).size()); }
    bool waitForCount(const std::string& address, int n) const;

private:
    void oscMessageReceived(const juce::OSCMessage& message) override;

    Handler handler;
    juce::DatagramSocket receiveSocket{false};
    juce::DatagramSocket sendSocket{false};
    juce::DatagramSocket* sendingSocket = &receiveSocket;
    juce::OSCReceiver receiver;
    juce::OSCSender sender;
    std::mutex sendMutex;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RecordedMessage> messages;
    int port = 0;
};

struct FakeGridSpec
{
    std::string id;
    std::string type = "monome 128";
    std::int32_t cols = 16;
    std::int32_t rows = 8;
    std::string prefix = "/monome";
    bool answersInfo = true;
};

// A grid behind the fake service: answers /sys/info with its reports and sends key messages to the
// port it was given.
class FakeSerialOscGrid
{
public:
    explicit FakeSerialOscGrid(FakeGridSpec spec);

    const FakeGridSpec& getSpec() const noexcept { return spec; }
    int getPort() const noexcept { return endpoint.getPort(); }
    OscEndpoint& getEndpoint() noexcept { return endpoint; }

    void setAnswersInfo(bool answers) { answersInfo = answers; }

    // Sends "<prefix>/grid/key" to the host's port; false before the host told its port.
    bool sendKey(std::int32_t x, std::int32_t y, std::int32_t state);
    // Sends any bytes to the host's port from the grid's own port; false before the host told its port.
    bool sendRawToHost(const std::vector<std::uint8_t>& bytes);
    // The port the host gave in its last /sys/port; 0 before.
    int getHostPort() const;

private:
    void handle(const juce::OSCMessage& message);
    void sendReports(int replyPort);

    FakeGridSpec spec;
    std::atomic<bool> answersInfo;
    mutable std::mutex mutex;
    int hostPort = 0;
    OscEndpoint endpoint;
};

// Stands in for the serialosc service: answers /serialosc/list with its entries, remembers where to
// announce changes, and owns the fake grids it lists.
class FakeSerialOsc
{
public:
    FakeSerialOsc();

    int getServicePort() const noexcept { return service.getPort(); }
    OscEndpoint& getService() noexcept { return service; }

    FakeSerialOscGrid& addGrid(FakeGridSpec spec);
    // A listed entry without a grid behind it (an arc, a blank type, a port of 0).
    void addEntry(const std::string& id, const std::string& type, std::int32_t port);

    // The port the host gave in its last /serialosc/list or /serialosc/notify; 0 before.
    int getHostPort() const;

    // As serialosc does when a grid is unplugged: takes its entry off the list and announces the removal.
    bool unplug(const std::string& id);
    // Lists an unplugged grid again and announces it.
    bool plugIn(const std::string& id);

    bool announceDevice(const std::string& id, const std::string& type, std::int32_t port);
    bool sendAdd(const std::string& id);
    bool sendRemove(const std::string& id);
    // Sends any bytes to the host's port from the service's port; false before the host told its port.
    bool sendRawToHost(const std::vector<std::uint8_t>& bytes);

private:
    struct Entry
    {
        std::string id;
        std::string type;
        std::int32_t port;
    };

    void handle(const juce::OSCMessage& message);

    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<FakeSerialOscGrid>> grids;
    int hostPort = 0;
    OscEndpoint service;
};
} // namespace kovo::testing
