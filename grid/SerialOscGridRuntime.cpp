#include "SerialOscGridRuntime.h"

#include "GridLog.h"
#include "LoopbackDatagramSocket.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kovo
{
namespace
{
const char* const kLoopbackHost = "127.0.0.1";
const char* const kDefaultPrefix = "/monome";
const char* const kKeySuffix = "/grid/key";

bool isArcOrBlankType(const std::string& type)
{
    std::string lower;
    lower.reserve(type.size());
    bool blank = true;
    for (unsigned char c : type)
    {
        lower.push_back(static_cast<char>(std::tolower(c)));
        blank = blank && std::isspace(c) != 0;
    }
    return blank || lower.find("arc") != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool argumentsAre(const juce::OSCMessage& message, const char* types)
{
    const auto count = static_cast<int>(std::char_traits<char>::length(types));
    if (message.size() < count)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const bool matches = types[i] == 'i' ? message[i].isInt32() : message[i].isString();
        if (!matches)
            return false;
    }
    return true;
}

juce::uint32 millisecondsSince(juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}
} // namespace

std::optional<SerialOscDeviceEntry> pickSerialOscDevice(const SerialOscDeviceMap& devices)
{
    const SerialOscDeviceEntry* best = nullptr;
    for (const auto& [id, entry] : devices)
    {
        if (entry.port <= 0 || isArcOrBlankType(entry.type))
            continue;
        // std::string compares as unsigned bytes, a prefix sorting first.
        if (best == nullptr || entry.id < best->id)
            best = &entry;
    }
    if (best == nullptr)
        return std::nullopt;
    return *best;
}

std::string normaliseSerialOscPrefix(const std::string& reported)
{
    if (reported.empty())
        return kDefaultPrefix;
    std::string result = reported.front() == '/' ? reported : "/" + reported;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

SerialOscGridRuntime::SerialOscGridRuntime(int servicePortToUse) : servicePort(servicePortToUse) {}

SerialOscGridRuntime::~SerialOscGridRuntime()
{
    disconnect();
}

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
    if (receiveSocket != nullptr)
    {
        // Closing the socket first ends the receiver thread's wait at once.
        receiveSocket->shutdown();
        receiver.disconnect();
        receiveSocket.reset();
    }
    // The listener goes only once the receiver thread that calls it has ended.
    if (listenerRegistered)
    {
        receiver.removeListener(this);
        listenerRegistered = false;
    }
}

bool SerialOscGridRuntime::bindReceiver()
{
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < kBindAttempts; ++attempt)
    {
        const int port = kFirstLocalPort + random.nextInt(kLocalPortRange);
        auto socket = std::make_unique<juce::DatagramSocket>(false);
        if (!bindLoopbackOnly(*socket, port))
            continue;
        receiveSocket = std::move(socket);
        receiver.connectToSocket(*receiveSocket);
        std::lock_guard<std::mutex> guard(mutex);
        localPort = port;
        return true;
    }
    return false;
}

bool SerialOscGridRuntime::connect()
{
    disconnect();
    receiver.addListener(this);
    listenerRegistered = true;

    if (!bindReceiver())
    {
        writeGridLog("[monome] serialosc receiver bind failed");
        stopReceiving();
        writeGridLog("[monome] serialosc setup failed");
        return false;
    }

    sendSocket = std::make_unique<juce::DatagramSocket>(false);
    if (!sendSocket->bindToPort(0, kLoopbackHost) || !sender.connectToSocket(*sendSocket, kLoopbackHost, servicePort))
    {
        writeGridLog("[monome] serialosc sender connect failed");
        sendSocket.reset();
        stopReceiving();
        {
            std::lock_guard<std::mutex> guard(mutex);
            localPort = 0;
        }
        writeGridLog("[monome] serialosc setup failed");
        return false;
    }

    {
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
        if (cols <= 0 || rows <= 0 || chosenPort <= 0 || chosenId.empty())
        {
            lock.unlock();
            disconnect();
            return false;
        }
        deviceInfo = GridDeviceInfo{"serialosc:" + chosenId, chosenId, chosenType, "serialosc", rows, cols};
        sendPrefix = prefix.empty() ? std::string(kDefaultPrefix) : prefix;
    }
    clearLeds();
    return true;
}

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
        return !connectCancelled;
    }
}

void SerialOscGridRuntime::disconnect()
{
    sender.disconnect();
    sendSocket.reset();
    stopReceiving();
    std::lock_guard<std::mutex> guard(mutex);
    resetStateLocked();
    localPort = 0;
}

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

bool SerialOscGridRuntime::poll(int timeoutMs)
{
    bool listWasChanged = false;
    bool removed = false;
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
        callback = keyCallback;
    }

    if (listWasChanged)
    {
        requestNotify();
        requestInfo();
    }
    if (callback)
        for (const auto& key : deliveredKeys)
            callback(key.x, key.y, key.pressed);
    return !removed;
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

void SerialOscGridRuntime::oscMessageReceived(const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString().toStdString();
    bool recognised = true;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (address == "/serialosc/device")
        {
            if (argumentsAre(message, "ssi"))
            {
                SerialOscDeviceEntry entry{message[0].getString().toStdString(), message[1].getString().toStdString(),
                                           message[2].getInt32()};
                devices[entry.id] = entry;
                pickDevice();
            }
            else
                recognised = false;
        }
        else if (address == "/serialosc/add")
        {
            listChanged = true;
        }
        else if (address == "/serialosc/remove")
        {
            listChanged = true;
            if (argumentsAre(message, "s"))
            {
                const auto id = message[0].getString().toStdString();
                if (!id.empty())
                {
                    devices.erase(id);
                    if (id == chosenId)
                        chosenRemoved = true;
                }
            }
        }
        else if (address == "/sys/id" && argumentsAre(message, "s"))
        {
            const auto id = message[0].getString().toStdString();
            if (chosenId.empty() || chosenId == id)
            {
                chosenId = id;
                idConfirmed = true;
            }
        }
        else if (address == "/sys/size" && argumentsAre(message, "ii"))
        {
            cols = std::max(message[0].getInt32(), 0);
            rows = std::max(message[1].getInt32(), 0);
            sizeKnown = cols >= 1 && rows >= 1;
        }
        else if (address == "/sys/prefix" && argumentsAre(message, "s"))
        {
            prefix = normaliseSerialOscPrefix(message[0].getString().toStdString());
            sendPrefix = prefix;
            prefixReceived = true;
        }
        else if (address == "/sys/rotation")
        {
            rotationReceived = true;
        }
        else if (endsWith(address, kKeySuffix) && argumentsAre(message, "iii"))
        {
            keyQueue.push_back(
                {std::max(message[0].getInt32(), 0), std::max(message[1].getInt32(), 0), message[2].getInt32() != 0});
        }
        else
            recognised = false;
    }
    if (recognised)
        changed.notify_all();
}
} // namespace kovo
