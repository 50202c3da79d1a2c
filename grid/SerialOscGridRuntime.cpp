/*
 * Finds a monome grid through the serialosc service over loopback UDP, then carries its keys in
 * and LED messages out. Datagrams arrive at handleDatagram, which applies them to state guarded by
 * the mutex and wakes the waits in connect and watchForDevice, and in poll. connect runs discovery
 * and handshake, then sets deviceInfo, which poll and the LED methods need. The request and send
 * helpers lock the mutex themselves and must be called without it; pickDevice and the methods
 * ending in Locked need it held.
 */
#include "SerialOscGridRuntime.h"

#include "GridLog.h"
#include "GridSize.h"

#include <algorithm>
#include <chrono>

namespace kovo
{
namespace
{
const char* const kLoopbackHost = "127.0.0.1";
const char* const kDefaultPrefix = "/monome";

// Unsigned subtraction stays right when the 32-bit counter wraps: a start of 4294967290 and a
// counter of 10 give 16 ms.
juce::uint32 millisecondsSince(juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}
} // namespace

SerialOscGridRuntime::SerialOscGridRuntime(int servicePortToUse)
    : servicePort(servicePortToUse),
      receiver([this](const std::uint8_t* data, std::size_t size, std::uint16_t sourcePort)
               { handleDatagram(data, size, sourcePort); })
{
}

// The receiver's callback captures this, so the receiver is stopped while the members
// handleDatagram uses still exist.
SerialOscGridRuntime::~SerialOscGridRuntime()
{
    disconnect();
}

// Leaves connectCancelled alone, so a cancel that arrives during connect survives its resets.
// localPort is left to the code that opens and closes the sockets.
void SerialOscGridRuntime::resetStateLocked()
{
    devices.clear();
    keyQueue.clear();
    deviceInfo.reset();
    chosenId.clear();
    chosenType.clear();
    chosenPort = 0;
    prefix = kDefaultPrefix;
    sendPrefix = kDefaultPrefix;
    rows = 0;
    cols = 0;
    listChanged = false;
    chosenRemoved = false;
    idConfirmed = false;
    sizeKnown = false;
    prefixReceived = false;
    rotationReceived = false;
    choiceFrozen = false;
}

void SerialOscGridRuntime::stopReceiving()
{
    receiver.stop();
}

// Tries random ports until the receiver starts on one, so a port already in use costs one attempt.
// localPort is set only after success, since a positive value tells the other methods that replies
// can be received.
bool SerialOscGridRuntime::bindReceiver()
{
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < kBindAttempts; ++attempt)
    {
        const int port = kFirstLocalPort + random.nextInt(kLocalPortRange);
        if (!receiver.start(port))
            continue;
        std::lock_guard<std::mutex> guard(mutex);
        localPort = port;
        return true;
    }
    return false;
}

// Answers nullptr on success, else the text to log: connect logs it, while watchForDevice, which
// may fail on call after call, does not.
const char* SerialOscGridRuntime::openSockets()
{
    if (!bindReceiver())
    {
        stopReceiving();
        return "[monome] serialosc receiver bind failed";
    }
    sendSocket = std::make_unique<juce::DatagramSocket>(false);
    // Port 0 lets the system choose the sending port. The sender uses this socket without owning
    // it, so the socket must outlive the sender's connection.
    if (!sendSocket->bindToPort(0, kLoopbackHost) || !sender.connectToSocket(*sendSocket, kLoopbackHost, servicePort))
    {
        sendSocket.reset();
        stopReceiving();
        std::lock_guard<std::mutex> guard(mutex);
        localPort = 0;
        return "[monome] serialosc sender connect failed";
    }
    return nullptr;
}

// Blocks through discovery and handshake and answers true only with deviceInfo set. A failure
// after the sockets are open ends in disconnect, so no half-made connection remains.
bool SerialOscGridRuntime::connect()
{
    disconnect();

    if (const auto failure = openSockets())
    {
        writeGridLog(failure);
        writeGridLog("[monome] serialosc setup failed");
        return false;
    }

    {
        // The reset comes before the requests because a reply can arrive as soon as one is sent,
        // and a later reset would erase it.
        std::lock_guard<std::mutex> guard(mutex);
        resetStateLocked();
    }

    if (!requestNotify())
    {
        writeGridLog("[monome] serialosc notify request failed");
        disconnect();
        return false;
    }
    if (!requestList())
    {
        writeGridLog("[monome] serialosc list request failed");
        disconnect();
        return false;
    }

    if (!discoverDevice())
    {
        disconnect();
        return false;
    }

    {
        std::lock_guard<std::mutex> guard(mutex);
        writeGridLog("[monome] serialosc discovered id=" + chosenId + " type=" + chosenType +
                     " port=" + std::to_string(chosenPort));
        // Fixes the choice and forgets earlier reports, so the handshake succeeds only on an id
        // and size received from here on.
        choiceFrozen = true;
        idConfirmed = false;
        sizeKnown = false;
        prefixReceived = false;
        rotationReceived = false;
        rows = 0;
        cols = 0;
        prefix = kDefaultPrefix;
    }

    if (!handshake())
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool cancelled = connectCancelled;
        lock.unlock();
        if (!cancelled)
            writeGridLog("[monome] serialosc info handshake timed out");
        disconnect();
        return false;
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        // The mutex was free after the handshake, so a new size report may have set cols or rows
        // to 0 in the meantime.
        if (cols <= 0 || rows <= 0 || chosenPort <= 0 || chosenId.empty())
        {
            lock.unlock();
            disconnect();
            return false;
        }
        // Setting deviceInfo makes isConnected true and lets makeDeviceMessage build messages, so
        // clearLeds has to come after it.
        deviceInfo = GridDeviceInfo{"serialosc:" + chosenId, chosenId, chosenType, "serialosc", rows, cols};
        sendPrefix = prefix.empty() ? std::string(kDefaultPrefix) : prefix;
        lastServiceMessageMs = juce::Time::getMillisecondCounter();
    }
    lastServiceProbeMs = juce::Time::getMillisecondCounter();
    serviceSilenceLogged = false;
    clearLeds();
    return true;
}

// Works over repeated calls: the first opens the sockets and sends both requests without waiting,
// later ones wait up to timeoutMs for news. True means that a device has been picked, not
// connected; connect still has to run, and opens sockets of its own.
bool SerialOscGridRuntime::watchForDevice(int timeoutMs)
{
    bool notice = false;
    bool list = false;
    if (getLocalPort() <= 0)
    {
        if (openSockets() != nullptr)
        {
            // Tried again after the wait; a stop cuts it short.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return connectCancelled; });
            return false;
        }
        std::lock_guard<std::mutex> guard(mutex);
        resetStateLocked();
        notice = list = true;
    }

    bool listed = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto gridListed = [this]
        {
            pickDevice();
            return chosenPort > 0;
        };
        // Skipped right after opening, because the requests that would bring an answer are sent
        // further down.
        if (!notice)
            changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connectCancelled || listChanged || gridListed(); });
        if (connectCancelled)
            return false;
        listed = gridListed();
        // serialosc announces one change per notice, so each announcement is answered with a new notice; the list
        // tells what changed. The list is also asked for now and then, which finds a grid of a serialosc that
        // started, or restarted, after the notice was sent.
        notice = notice || listChanged;
        list = list || listChanged || millisecondsSince(lastWatchRequestMs) >= kWatchRequestIntervalMs;
        // Cleared under the lock that read it, so a change reported after this is left for the
        // next call.
        listChanged = false;
    }
    if (listed)
        return true;
    if (notice)
        requestNotify();
    if (list)
    {
        requestList();
        lastWatchRequestMs = juce::Time::getMillisecondCounter();
    }
    return false;
}

// Waits in slices of kRetryIntervalMs and repeats both requests after each empty slice. The
// deadline is checked only between slices, so the call can overrun it by about one slice.
bool SerialOscGridRuntime::discoverDevice()
{
    const auto start = juce::Time::getMillisecondCounter();
    const auto deviceChosen = [this]
    {
        pickDevice();
        return chosenPort > 0;
    };
    for (;;)
    {
        if (millisecondsSince(start) >= kDiscoveryTimeoutMs)
        {
            writeGridLog("[monome] serialosc discovery timed out");
            return false;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (connectCancelled)
                return false;
            if (deviceChosen())
                return true;
            const bool woken = changed.wait_for(lock, std::chrono::milliseconds(kRetryIntervalMs),
                                                [&] { return connectCancelled || deviceChosen(); });
            if (connectCancelled)
                return false;
            if (woken)
                return true;
        }
        // serialosc may have started after the first requests, or a datagram may have been lost.
        requestNotify();
        requestList();
    }
}

// Directs the chosen grid's output to this receiver and asks for its details until id and size are
// confirmed. Each round sends all three messages again, since UDP may lose any of them.
bool SerialOscGridRuntime::handshake()
{
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (millisecondsSince(start) >= kHandshakeTimeoutMs)
            return false;

        std::int32_t port = 0;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (connectCancelled)
                return false;
            port = chosenPort;
        }
        if (port <= 0)
            return false;
        juce::OSCMessage host(juce::OSCAddressPattern("/sys/host"), juce::String(kLoopbackHost));
        juce::OSCMessage replyPort(juce::OSCAddressPattern("/sys/port"), static_cast<juce::int32>(getLocalPort()));
        if (!sendToDevice(host) || !sendToDevice(replyPort) || !requestInfo())
            return false;

        std::unique_lock<std::mutex> lock(mutex);
        const auto confirmed = [this] { return connectCancelled || (idConfirmed && sizeKnown); };
        if (!changed.wait_for(lock, std::chrono::milliseconds(kRetryIntervalMs), confirmed))
            continue;
        if (connectCancelled)
            return false;
        // The prefix report follows the size in the same answer. LED messages sent before it would go to the
        // default address, count as sent and never be repeated, so give it a moment to land.
        changed.wait_for(lock, std::chrono::milliseconds(kRetryIntervalMs),
                         [this] { return connectCancelled || prefixReceived; });
        // A missing prefix report does not fail the handshake; the default prefix then stands.
        return !connectCancelled;
    }
}

// Also cleans up after a connect that failed part way. The sender lets go before its socket is
// destroyed, and the receiver is stopped without the mutex, which handleDatagram takes.
void SerialOscGridRuntime::disconnect()
{
    sender.disconnect();
    sendSocket.reset();
    stopReceiving();
    std::lock_guard<std::mutex> guard(mutex);
    resetStateLocked();
    localPort = 0;
}

// Stays true after poll has reported a loss, until disconnect clears deviceInfo.
bool SerialOscGridRuntime::isConnected() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return deviceInfo.has_value();
}

std::optional<GridDeviceInfo> SerialOscGridRuntime::getDeviceInfo() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return deviceInfo;
}

void SerialOscGridRuntime::setKeyCallback(GridKeyCallback callback)
{
    std::lock_guard<std::mutex> guard(mutex);
    keyCallback = std::move(callback);
}

int SerialOscGridRuntime::getLocalPort() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return localPort;
}

// The flag holds until allowConnect, so a connect begun in between fails too. Setting it under the
// mutex keeps a waiter from missing the notification between checking its predicate and going to
// sleep.
void SerialOscGridRuntime::cancelConnect()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        connectCancelled = true;
    }
    changed.notify_all();
}

void SerialOscGridRuntime::allowConnect()
{
    std::lock_guard<std::mutex> guard(mutex);
    connectCancelled = false;
}

// A negative timeoutMs waits without limit, 0 not at all. False means no device, a removed one, or
// a service silent for kServiceSilenceMs. chosenRemoved is not cleared here, so after a removal
// later polls also answer false at once, until the state is reset.
bool SerialOscGridRuntime::poll(int timeoutMs)
{
    bool listWasChanged = false;
    bool removed = false;
    bool silent = false;
    GridKeyCallback callback;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!deviceInfo)
            return false;
        const auto newsWaiting = [this] { return !keyQueue.empty() || listChanged || chosenRemoved; };
        if (!newsWaiting())
        {
            if (timeoutMs < 0)
                changed.wait(lock, newsWaiting);
            else if (timeoutMs > 0)
                changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), newsWaiting);
        }
        // The two buffers trade places so that neither allocates once both have grown.
        deliveredKeys.clear();
        deliveredKeys.swap(keyQueue);
        listWasChanged = listChanged;
        listChanged = false;
        removed = chosenRemoved;
        silent = millisecondsSince(lastServiceMessageMs) >= kServiceSilenceMs;
        callback = keyCallback;
    }

    if (listWasChanged)
    {
        // The info reply brings the prefix for LED messages up to date; deviceInfo keeps the size
        // read at connect.
        requestNotify();
        requestInfo();
    }
    // The service answers a list request while it runs; its silence is how its going away shows.
    if (!silent && millisecondsSince(lastServiceProbeMs) >= kServiceProbeIntervalMs)
    {
        requestList();
        lastServiceProbeMs = juce::Time::getMillisecondCounter();
    }
    if (silent && !serviceSilenceLogged)
    {
        writeGridLog("[monome] serialosc stopped answering");
        serviceSilenceLogged = true;
    }
    // Runs without the mutex, so the callback may use methods that lock it, such as sendLevelMap.
    // Keys queued before a loss are still delivered by the poll that reports it.
    if (callback)
        for (const auto& key : deliveredKeys)
            callback(key.x, key.y, key.pressed);
    return !removed && !silent;
}

bool SerialOscGridRuntime::sendToService(const juce::String& address)
{
    const int port = getLocalPort();
    if (port <= 0)
        return false;
    return sender.send(juce::OSCMessage(juce::OSCAddressPattern(address), juce::String(kLoopbackHost),
                                        static_cast<juce::int32>(port)));
}

bool SerialOscGridRuntime::requestList()
{
    return sendToService("/serialosc/list");
}

bool SerialOscGridRuntime::requestNotify()
{
    return sendToService("/serialosc/notify");
}

bool SerialOscGridRuntime::requestInfo()
{
    const int port = getLocalPort();
    if (port <= 0)
        return false;
    return sendToDevice(juce::OSCMessage(juce::OSCAddressPattern("/sys/info"), static_cast<juce::int32>(port)));
}

// True means only that the datagram was handed over for sending; UDP does not confirm that it
// arrived.
bool SerialOscGridRuntime::sendToDevice(const juce::OSCMessage& message)
{
    std::int32_t port = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        port = chosenPort;
    }
    if (port < 1)
        return false;
    return sender.sendToIPAddress(kLoopbackHost, port, message);
}

// Answers nullopt until deviceInfo is set, so no LED message leaves during the handshake. With the
// default prefix, the suffix /grid/led/level/all gives /monome/grid/led/level/all.
std::optional<juce::OSCMessage> SerialOscGridRuntime::makeDeviceMessage(const std::string& suffix) const
{
    std::string address;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!deviceInfo || chosenPort <= 0)
            return std::nullopt;
        address = sendPrefix + suffix;
    }
    // A prefix the device chose may not form a valid OSC address; that grid then gets no LED output.
    try
    {
        return juce::OSCMessage(juce::OSCAddressPattern(juce::String(address)));
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt;
    }
}

bool SerialOscGridRuntime::clearLeds()
{
    auto message = makeDeviceMessage("/grid/led/level/all");
    if (!message)
        return false;
    message->addInt32(0);
    return sendToDevice(*message);
}

bool SerialOscGridRuntime::sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels)
{
    auto message = makeDeviceMessage("/grid/led/level/map");
    if (!message)
        return false;
    message->addInt32(xOffset);
    message->addInt32(yOffset);
    // The order of the arguments is fixed: both offsets, then the levels as they stand in the
    // array, each capped at GridLedOutput::kMaxLevel.
    for (auto level : levels)
        message->addInt32(std::min(level, GridLedOutput::kMaxLevel));
    return sendToDevice(*message);
}

void SerialOscGridRuntime::pickDevice()
{
    // From the handshake on, the device stays the one whose reports and keys arrive here, whatever serialosc
    // lists later: a switch would mix two grids' sizes, keys and LEDs.
    if (choiceFrozen)
        return;
    if (auto pick = pickSerialOscDevice(devices))
    {
        chosenId = pick->id;
        chosenType = pick->type;
        chosenPort = pick->port;
    }
}

// Parses, interprets and checks the sender before anything is applied. Logging and waking follow
// once the lock is released, so a woken thread can take it at once.
void SerialOscGridRuntime::handleDatagram(const std::uint8_t* data, std::size_t size, std::uint16_t sourcePort)
{
    OscMessageView message;
    if (const auto error = readOscMessage(data, size, message); error != OscReadError::none)
    {
        refuseDatagram(sourcePort, oscReadErrorText(error));
        return;
    }
    const auto input = interpretSerialOscMessage(message);
    // Negative and zero sizes have their own meaning (size unknown); beyond the largest grid is refused.
    const bool sizeRefused =
        input.kind == SerialOscInput::Kind::deviceSize && (input.cols > kMaxGridCols || input.rows > kMaxGridRows);

    const char* senderRefusal = nullptr;
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        senderRefusal = senderRefusalLocked(input.kind, sourcePort);
        if (senderRefusal == nullptr && !sizeRefused)
        {
            notify = applyLocked(input);
            // Only the service's own messages restart the silence clock; a grid that keeps sending
            // keys does not hide a service that has gone.
            if (expectedSender(input.kind) == SerialOscSender::service)
                lastServiceMessageMs = juce::Time::getMillisecondCounter();
        }
    }
    if (senderRefusal != nullptr)
        refuseDatagram(sourcePort, senderRefusal);
    else if (sizeRefused)
        refuseDatagram(sourcePort, "grid size " + std::to_string(input.cols) + "x" + std::to_string(input.rows) +
                                       " is beyond " + std::to_string(kMaxGridCols) + "x" +
                                       std::to_string(kMaxGridRows));
    else if (notify)
        changed.notify_all();
}

// Answers nullptr when the sender is acceptable, else the reason. Kinds with no expected sender
// pass from either the service or the chosen grid.
const char* SerialOscGridRuntime::senderRefusalLocked(SerialOscInput::Kind kind, std::uint16_t sourcePort) const
{
    const bool fromService = sourcePort == servicePort;
    // The grid's port is the one the handshake talks to; before a pick no grid message is expected.
    const bool fromDevice = chosenPort > 0 && sourcePort == chosenPort;
    switch (expectedSender(kind))
    {
    case SerialOscSender::service:
        return fromService ? nullptr : "serialosc message not from serialosc";
    case SerialOscSender::device:
        return fromDevice ? nullptr : "grid message not from the grid";
    case SerialOscSender::none:
        break;
    }
    return fromService || fromDevice ? nullptr : "not from serialosc or the grid";
}

// Relies on handleDatagram having checked sender and size. Answers whether waiters should be
// woken.
bool SerialOscGridRuntime::applyLocked(const SerialOscInput& input)
{
    using Kind = SerialOscInput::Kind;
    switch (input.kind)
    {
    case Kind::deviceListed:
    {
        SerialOscDeviceEntry entry{std::string(input.id), std::string(input.type), input.port};
        // A grid listed again under the same id replaces its entry, so a changed port takes the
        // place of the old one.
        devices[entry.id] = entry;
        pickDevice();
        return true;
    }
    case Kind::listAdded:
        listChanged = true;
        return true;
    case Kind::listRemoved:
        listChanged = true;
        // A notice without an id erases nothing; the flag alone makes the waiting code send new
        // requests.
        if (!input.id.empty())
        {
            const std::string id(input.id);
            devices.erase(id);
            if (id == chosenId)
                chosenRemoved = true;
        }
        return true;
    case Kind::deviceId:
        // Another grid's id confirms nothing, so the handshake keeps waiting for the chosen one.
        if (chosenId.empty() || chosenId == input.id)
        {
            chosenId = std::string(input.id);
            idConfirmed = true;
        }
        return true;
    case Kind::deviceSize:
        // Negative sizes become 0: -1 columns and 8 rows store 0 and 8 and leave sizeKnown false,
        // so the handshake goes on asking.
        cols = std::max(input.cols, 0);
        rows = std::max(input.rows, 0);
        sizeKnown = cols >= 1 && rows >= 1;
        return true;
    case Kind::devicePrefix:
        prefix = normaliseSerialOscPrefix(std::string(input.prefix));
        sendPrefix = prefix;
        prefixReceived = true;
        return true;
    case Kind::deviceRotation:
        rotationReceived = true;
        return true;
    case Kind::key:
        // Keys that arrive during the handshake stay queued for the first poll after connect.
        keyQueue.push_back(input.key);
        return true;
    case Kind::ignored:
        break;
    }
    return false;
}

// Each refusal is counted but only those the limiter allows are logged, so the number in a line
// includes the unlogged ones. fetch_add answers the count before the addition, hence the + 1.
void SerialOscGridRuntime::refuseDatagram(std::uint16_t sourcePort, const std::string& reason)
{
    const auto refused = refusedDatagrams.fetch_add(1, std::memory_order_relaxed) + 1;
    if (refusalLog.allow(LogRateLimiter::Clock::now()))
        writeGridLog("[monome] serialosc refused a datagram from port " + std::to_string(sourcePort) + ": " + reason +
                     " (" + std::to_string(refused) + " refused so far)");
}
} // namespace kovo
