/*
 * Finds a grid on the machine's serial ports and keeps its link open. connect hands the listed
 * ports to openPort, which opens one, reads the device's details, registers the two key handlers
 * and darkens the grid. After that poll drives the input: the handlers fire inside it and pass
 * keys on to keyCallback. A non-null device is what the other methods take as connected.
 */
#include "LibmonomeGridDevice.h"

#include "UsbSerialPorts.h"

#include <algorithm>
#include <thread>

namespace kovo
{
namespace
{
std::string textOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}
} // namespace

LibmonomeGridDevice::LibmonomeGridDevice(PortLister lister) : portLister(std::move(lister)) {}

LibmonomeGridDevice::~LibmonomeGridDevice()
{
    close();
}

std::vector<std::string> LibmonomeGridDevice::listSerialPorts() const
{
    auto ports = portLister ? portLister() : listUsbSerialPorts();
    // Sorting comes first because std::unique merges only neighbouring duplicates; it also gives
    // connect a repeatable order of ports.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

bool LibmonomeGridDevice::connect()
{
    for (const auto& port : listSerialPorts())
    {
        if (connectCancel.isRequested())
            return false;
        if (openPort(port))
            return true;
    }
    return false;
}

bool LibmonomeGridDevice::openPort(const std::string& port)
{
    close();
    monome::MonomeDevice* opened = nullptr;
    // A null result is retried after a pause, up to kOpenAttempts times. A true answer from
    // sleepFor ends the attempts early.
    for (int attempt = 0; attempt < kOpenAttempts && opened == nullptr; ++attempt)
    {
        if (connectCancel.isRequested())
            return false;
        opened = monome::monome_open(port.c_str(), &connectCancel);
        if (opened == nullptr && connectCancel.sleepFor(kOpenRetryDelay))
            return false;
    }
    if (opened == nullptr)
        return false;

    GridDeviceInfo info;
    info.name = port;
    info.serial = textOrEmpty(monome::monome_get_serial(opened));
    info.type = textOrEmpty(monome::monome_get_friendly_name(opened));
    info.transport = textOrEmpty(monome::monome_get_proto(opened));
    info.rows = monome::monome_get_rows(opened);
    info.cols = monome::monome_get_cols(opened);
    // Set before the handlers are registered, so that the failure paths below can release the
    // device through close().
    device = opened;
    deviceInfo = info;

    if (monome::monome_register_handler(device, monome::MONOME_BUTTON_DOWN, &handleKeyDown, this) != 0)
    {
        close();
        return false;
    }
    if (monome::monome_register_handler(device, monome::MONOME_BUTTON_UP, &handleKeyUp, this) != 0)
    {
        monome::monome_unregister_handler(device, monome::MONOME_BUTTON_DOWN);
        close();
        return false;
    }
    clearLeds();
    return true;
}

void LibmonomeGridDevice::close()
{
    // Both fields are reset below, so a second call does nothing and openPort and the destructor
    // can call this without checking.
    if (device != nullptr)
        monome::monome_close(device);
    device = nullptr;
    deviceInfo.reset();
}

bool LibmonomeGridDevice::poll(int timeoutMs)
{
    if (device == nullptr)
        return false;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int handled = monome::monome_event_handle_next(device);
    if (handled < 0)
        return false;
    // With timeoutMs 5 the port is asked again about once a millisecond until an event shows up or
    // 5 ms have passed. Running out of time still answers true, since silence is no read error. A
    // negative timeout takes neither exit and waits for an event or an error.
    while (handled == 0)
    {
        if (timeoutMs == 0)
            return true;
        if (timeoutMs > 0 &&
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >= timeoutMs)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handled = monome::monome_event_handle_next(device);
        if (handled < 0)
            return false;
    }
    // Every event already waiting goes out in this poll.
    for (;;)
    {
        handled = monome::monome_event_handle_next(device);
        if (handled == 0)
            return true;
        if (handled < 0)
            return false;
    }
}

bool LibmonomeGridDevice::clearLeds()
{
    if (device == nullptr)
        return false;
    // Grids without brightness levels only know all on or all off.
    return monome::monome_led_level_all(device, 0) == 0 || monome::monome_led_all(device, 0) == 0;
}

bool LibmonomeGridDevice::sendLevelMap(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels& levels)
{
    if (device == nullptr || xOffset < 0 || yOffset < 0)
        return false;
    std::array<std::uint8_t, kGridQuadrantCells> bytes{};
    // The clamp comes before the narrowing cast: a level of -1 becomes 0, where the bare cast
    // would make it 255.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(levels[i], 0, GridLedOutput::kMaxLevel));
    return monome::monome_led_level_map(device, static_cast<unsigned>(xOffset), static_cast<unsigned>(yOffset),
                                        bytes.data()) == 0;
}

// A plain function pointer cannot carry an object, so openPort registers this as user data and the
// cast gets it back.
void LibmonomeGridDevice::handleKeyDown(const monome::MonomeEvent& event, void* self)
{
    auto& owner = *static_cast<LibmonomeGridDevice*>(self);
    if (owner.keyCallback)
        owner.keyCallback(static_cast<std::int32_t>(event.x), static_cast<std::int32_t>(event.y), true);
}

void LibmonomeGridDevice::handleKeyUp(const monome::MonomeEvent& event, void* self)
{
    auto& owner = *static_cast<LibmonomeGridDevice*>(self);
    if (owner.keyCallback)
        owner.keyCallback(static_cast<std::int32_t>(event.x), static_cast<std::int32_t>(event.y), false);
}
} // namespace kovo
