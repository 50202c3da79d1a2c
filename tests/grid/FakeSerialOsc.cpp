/*
 * Plays the serialosc service and its grids over OSC on the loopback address. A datagram is
 * decoded on an endpoint's receiver thread, recorded, and then passed to the owner's handler,
 * which stores the port the host named or answers the request. The send methods may run on other
 * threads; they read the stored port under a mutex and return false while it is still 0. The host
 * therefore has to speak first before a key, an announcement or raw bytes can reach it.
 */
#include "FakeSerialOsc.h"

#include <algorithm>
#include <chrono>

namespace kovo::testing
{
namespace
{
juce::OSCMessage makeMessage(const std::string& address)
{
    // OSCAddressPattern throws an OSCFormatError for an invalid address, so a grid prefix must
    // begin with a slash.
    return juce::OSCMessage(juce::OSCAddressPattern(juce::String(address)));
}
} // namespace

OscEndpoint::OscEndpoint(Handler handlerToUse, const char* sendFrom) : handler(std::move(handlerToUse))
{
    // Port 0 lets the system choose a free port, so the real number has to be read back after
    // binding.
    receiveSocket.bindToPort(0, "127.0.0.1");
    port = receiveSocket.getBoundPort();
    // By default both directions share receiveSocket, so replies carry the listening port as their
    // source. Another address needs its own bound socket, and its datagrams then come from a
    // different port too.
    if (sendFrom != nullptr && juce::String(sendFrom) != "127.0.0.1")
    {
        sendSocket.bindToPort(0, sendFrom);
        sendingSocket = &sendSocket;
    }
    sender.connectToSocket(*sendingSocket, "127.0.0.1", port);
    // The listener is registered before the receiver connects, so that no early message arrives
    // unheard.
    receiver.addListener(this);
    receiver.connectToSocket(receiveSocket);
}

OscEndpoint::~OscEndpoint()
{
    // Shutting the socket down first ends a receive that is waiting on it, so disconnect can stop
    // the receiver thread. Only then is the listener taken away.
    receiveSocket.shutdown();
    receiver.disconnect();
    receiver.removeListener(this);
}

bool OscEndpoint::send(int targetPort, const juce::OSCMessage& message)
{
    // Handlers send from the receiver thread while tests send from theirs. A lock separate from
    // the one on the records keeps a send from holding up recording.
    std::lock_guard<std::mutex> guard(sendMutex);
    return sender.sendToIPAddress("127.0.0.1", targetPort, message);
}

bool OscEndpoint::sendRaw(int targetPort, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    return sendingSocket->write("127.0.0.1", targetPort, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

void OscEndpoint::oscMessageReceived(const juce::OSCMessage& message)
{
    RecordedMessage record;
    record.address = message.getAddressPattern().toString().toStdString();
    for (const auto& argument : message)
    {
        // Integers and strings go to separate lists and other argument types are dropped, so 7,
        // "a", 9 is kept as ints {7, 9} and strings {"a"}.
        if (argument.isInt32())
            record.ints.push_back(argument.getInt32());
        else if (argument.isString())
            record.strings.push_back(argument.getString().toStdString());
    }
    {
        // The lock ends before the handler runs, so a handler may send or query the records
        // without deadlock. It also means a waiter can see a message before its handler has acted
        // on it.
        std::lock_guard<std::mutex> guard(mutex);
        messages.push_back(record);
    }
    arrived.notify_all();
    if (handler)
        handler(message);
}

std::vector<RecordedMessage> OscEndpoint::received(const std::string& address) const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<RecordedMessage> result;
    for (const auto& m : messages)
        if (m.address == address)
            result.push_back(m);
    return result;
}

// Counts everything received since construction, not just new arrivals, so it returns at once if n
// messages are already there. Gives up with false after 20 seconds.
bool OscEndpoint::waitForCount(const std::string& address, int n) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20),
                            [&]
                            {
                                int found = 0;
                                for (const auto& m : messages)
                                    found += m.address == address;
                                return found >= n;
                            });
}

// The handler uses the other members, so endpoint is declared last: it starts after they exist and
// stops before they are destroyed. answersInfo reads the member spec because the parameter has
// been moved from.
FakeSerialOscGrid::FakeSerialOscGrid(FakeGridSpec specToUse)
    : spec(std::move(specToUse)), answersInfo(spec.answersInfo),
      endpoint([this](const juce::OSCMessage& m) { handle(m); })
{
}

void FakeSerialOscGrid::handle(const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString();
    if (address == "/sys/port" && message.size() >= 1 && message[0].isInt32())
    {
        std::lock_guard<std::mutex> guard(mutex);
        hostPort = message[0].getInt32();
    }
    else if (address == "/sys/info" && message.size() >= 1 && message[0].isInt32() && answersInfo)
    {
        // The reply goes to the port in the request; hostPort, where keys are sent, changes only
        // with /sys/port.
        sendReports(message[0].getInt32());
    }
}

void FakeSerialOscGrid::sendReports(int replyPort)
{
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/id"), juce::String(spec.id)));
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/size"), spec.cols, spec.rows));
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/host"), juce::String("127.0.0.1")));
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/port"), replyPort));
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/prefix"), juce::String(spec.prefix)));
    endpoint.send(replyPort, juce::OSCMessage(juce::OSCAddressPattern("/sys/rotation"), 0));
}

bool FakeSerialOscGrid::sendKey(std::int32_t x, std::int32_t y, std::int32_t state)
{
    int target = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        target = hostPort;
    }
    if (target <= 0)
        return false;
    auto message = makeMessage(spec.prefix + "/grid/key");
    message.addInt32(x);
    message.addInt32(y);
    message.addInt32(state);
    return endpoint.send(target, message);
}

bool FakeSerialOscGrid::sendRawToHost(const std::vector<std::uint8_t>& bytes)
{
    const int target = getHostPort();
    return target > 0 && endpoint.sendRaw(target, bytes);
}

int FakeSerialOscGrid::getHostPort() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return hostPort;
}

FakeSerialOsc::FakeSerialOsc() : service([this](const juce::OSCMessage& m) { handle(m); }) {}

// The reference stays valid as more grids are added, because the vector holds pointers. Nothing is
// announced; the host learns of the grid from its next list request.
FakeSerialOscGrid& FakeSerialOsc::addGrid(FakeGridSpec spec)
{
    auto grid = std::make_unique<FakeSerialOscGrid>(std::move(spec));
    auto& ref = *grid;
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back({ref.getSpec().id, ref.getSpec().type, ref.getPort()});
    grids.push_back(std::move(grid));
    return ref;
}

void FakeSerialOsc::addEntry(const std::string& id, const std::string& type, std::int32_t port)
{
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back({id, type, port});
}

// The entry goes before the announcement, so a host that lists again on hearing it no longer finds
// the grid. The grid object keeps its port for a later plugIn. With no host known the entry is
// still removed, though the result is false.
bool FakeSerialOsc::unplug(const std::string& id)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }),
                      entries.end());
    }
    return sendRemove(id);
}

// Only an id given to addGrid gets an entry back; the announcement is sent for any id.
bool FakeSerialOsc::plugIn(const std::string& id)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& grid : grids)
            if (grid->getSpec().id == id)
                entries.push_back({id, grid->getSpec().type, grid->getPort()});
    }
    return sendAdd(id);
}

int FakeSerialOsc::getHostPort() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return hostPort;
}

void FakeSerialOsc::handle(const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString();
    if ((address != "/serialosc/list" && address != "/serialosc/notify") || message.size() < 2 ||
        !message[0].isString() || !message[1].isInt32())
        return;
    // Entries are copied out under the lock because announceDevice takes the same non-recursive
    // mutex through getHostPort. A notify request leaves the copy empty, so it only updates the
    // port.
    std::vector<Entry> listed;
    {
        std::lock_guard<std::mutex> guard(mutex);
        hostPort = message[1].getInt32();
        if (address == "/serialosc/list")
            listed = entries;
    }
    for (const auto& e : listed)
        announceDevice(e.id, e.type, e.port);
}

bool FakeSerialOsc::announceDevice(const std::string& id, const std::string& type, std::int32_t port)
{
    const int target = getHostPort();
    return target > 0 && service.send(target, juce::OSCMessage(juce::OSCAddressPattern("/serialosc/device"),
                                                               juce::String(id), juce::String(type), port));
}

bool FakeSerialOsc::sendAdd(const std::string& id)
{
    const int target = getHostPort();
    return target > 0 &&
           service.send(target, juce::OSCMessage(juce::OSCAddressPattern("/serialosc/add"), juce::String(id)));
}

bool FakeSerialOsc::sendRemove(const std::string& id)
{
    const int target = getHostPort();
    return target > 0 &&
           service.send(target, juce::OSCMessage(juce::OSCAddressPattern("/serialosc/remove"), juce::String(id)));
}

bool FakeSerialOsc::sendRawToHost(const std::vector<std::uint8_t>& bytes)
{
    const int target = getHostPort();
    return target > 0 && service.sendRaw(target, bytes);
}
} // namespace kovo::testing
