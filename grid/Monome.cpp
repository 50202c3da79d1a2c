/*
 * Talks to monome grids over a serial port in one of two protocols. Opening picks the protocol
 * from the USB serial number: a known series prefix fixes model and size from a table, otherwise
 * the grid is asked over mext. Incoming bytes go through fillDecoder into the device's decoder,
 * and monome_event_handle_next takes out one message per call and gives key messages to the
 * registered handler. LED calls encode a message and send it through writeMessage. The caller owns
 * an opened device until monome_close.
 */
#include "Monome.h"

#include "MonomeSerialProtocol.h"
#include "SerialPort.h"
#include "UsbSerialPorts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kovo::monome
{
namespace
{
constexpr int kWriteTimeoutMs = 100;
// Upper bound for one wait in identifyMext, so that a cancel is noticed after about 20 ms and not
// after the whole identify timeout.
constexpr int kReadSliceMs = 20;

struct SeriesModel
{
    const char* serialPrefix;
    const char* name;
    int cols;
    int rows;
};

constexpr SeriesModel kSeriesModels[] = {
    {"m64-", "monome 64", 8, 8},
    {"m128-", "monome 128", 16, 8},
    {"m256-", "monome 256", 16, 16},
};

const SeriesModel* seriesModelForSerial(const std::string& serial)
{
    // rfind with start position 0 can match just at the beginning, so this is a prefix test: a
    // serial starting with "m128-" gives the 16 x 8 entry. With no match the answer is null, which
    // monome_open takes as a mext grid.
    for (const auto& model : kSeriesModels)
        if (serial.rfind(model.serialPrefix, 0) == 0)
            return &model;
    return nullptr;
}

struct HandlerSlot
{
    // While this is null, events of the type are decoded and then dropped.
    MonomeEventHandler handler = nullptr;
    void* userData = nullptr;
};
} // namespace

struct MonomeDevice
{
    explicit MonomeDevice(MonomeProtocol p) : protocol(p), decoder(p) {}

    MonomeProtocol protocol;
    SerialPort port;
    MonomeStreamDecoder decoder;
    std::optional<std::string> serial;
    std::string friendlyName;
    int rows = 0;
    int cols = 0;
    std::array<HandlerSlot, MONOME_EVENT_TYPE_COUNT> handlers{};
};

namespace
{
bool writeMessage(MonomeDevice& device, const EncodedMessage& message)
{
    return device.port.writeAll(message.bytes.data(), message.size, kWriteTimeoutMs);
}

// Moves whatever the port holds into the decoder; false when the line failed.
bool fillDecoder(MonomeDevice& device)
{
    std::array<std::uint8_t, MonomeStreamDecoder::kCapacity> chunk{};
    // Reads are limited to the decoder's free space, so that the appended bytes fit. Once it is
    // full the loop ends with true, and the rest stays in the port for a later call.
    while (device.decoder.freeSpace() > 0)
    {
        const auto result = device.port.read(chunk.data(), device.decoder.freeSpace());
        if (result.status == SerialPort::ReadStatus::failed)
            return false;
        if (result.status == SerialPort::ReadStatus::empty)
            return true;
        device.decoder.append(chunk.data(), result.count);
    }
    return true;
}

// Asks a mext grid for its id and size and waits for the answers; false when no usable size came.
bool identifyMext(MonomeDevice& device, const StopSignal* cancel)
{
    if (!writeMessage(device, encodeMextIdentify()))
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kMextIdentifyTimeoutMs);
    bool sizeKnown = false;
    // The loop ends early once both answers are in. The size is required but the id is not: at the
    // deadline a known size alone is enough. With 500 ms left the wait is 20 ms, with 7 left it is
    // 7. Key messages that arrive meanwhile are taken out of the decoder and dropped.
    while (!(sizeKnown && device.serial.has_value()))
    {
        if (cancel != nullptr && cancel->isRequested())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const int ready = device.port.waitReadable(static_cast<int>(std::min<long long>(left, kReadSliceMs)));
        if (ready < 0 || (ready > 0 && !fillDecoder(device)))
            return false;
        DecodedInput input;
        while (device.decoder.next(input))
        {
            if (input.kind == DecodedInput::Kind::size && input.x > 0 && input.y > 0)
            {
                device.cols = input.x;
                device.rows = input.y;
                sizeKnown = true;
            }
            else if (input.kind == DecodedInput::Kind::id && input.id[0] != '\0')
                device.serial = std::string(input.id.data());
        }
    }
    if (!sizeKnown)
        return false;
    // A 16 x 8 grid becomes "monome 128".
    device.friendlyName = "monome " + std::to_string(device.cols * device.rows);
    return true;
}
} // namespace

MonomeDevice* monome_open(const char* port, const StopSignal* cancel)
{
    if (port == nullptr)
        return nullptr;
    const auto usbSerial = usbSerialNumberForPort(port);
    if (seriesModelForSerial(usbSerial) != nullptr)
        return monome_open_series(port, usbSerial.c_str());

    auto device = std::make_unique<MonomeDevice>(MonomeProtocol::mext);
    if (!device->port.open(port) || !identifyMext(*device, cancel))
        return nullptr;
    // The grid's own id takes precedence; the USB serial number fills in when none came in time.
    if (!device->serial && !usbSerial.empty())
        device->serial = usbSerial;
    // Input left in the decoder from identifying is discarded, so that it is not reported as
    // events later.
    device->decoder.clear();
    return device.release();
}

// No message goes to the grid here: success means that the serial number is a known one and the
// port opened.
MonomeDevice* monome_open_series(const char* port, const char* serial)
{
    if (port == nullptr || serial == nullptr)
        return nullptr;
    const auto* model = seriesModelForSerial(serial);
    if (model == nullptr)
        return nullptr;
    auto device = std::make_unique<MonomeDevice>(MonomeProtocol::series);
    if (!device->port.open(port))
        return nullptr;
    device->serial = serial;
    device->friendlyName = model->name;
    device->cols = model->cols;
    device->rows = model->rows;
    return device.release();
}

void monome_close(MonomeDevice* device)
{
    delete device;
}

int monome_register_handler(MonomeDevice* device, MonomeEventType type, MonomeEventHandler handler, void* userData)
{
    if (device == nullptr || handler == nullptr || type < 0 || type >= MONOME_EVENT_TYPE_COUNT)
        return -1;
    // There is one slot per event type, so registering again replaces the earlier handler.
    device->handlers[static_cast<std::size_t>(type)] = {handler, userData};
    return 0;
}

int monome_unregister_handler(MonomeDevice* device, MonomeEventType type)
{
    if (device == nullptr || type < 0 || type >= MONOME_EVENT_TYPE_COUNT)
        return -1;
    device->handlers[static_cast<std::size_t>(type)] = {};
    return 0;
}

int monome_event_handle_next(MonomeDevice* device)
{
    if (device == nullptr)
        return -1;
    DecodedInput input;
    // The decoder is tried before the port, so earlier input is handled first. Messages other than
    // keys also answer 1 below, so a caller that loops until 0 does not stop short of a key queued
    // behind them.
    if (!device->decoder.next(input))
    {
        if (!fillDecoder(*device))
            return -1;
        if (!device->decoder.next(input))
            return 0;
    }
    if (input.kind == DecodedInput::Kind::keyDown || input.kind == DecodedInput::Kind::keyUp)
    {
        const auto type = input.kind == DecodedInput::Kind::keyDown ? MONOME_BUTTON_DOWN : MONOME_BUTTON_UP;
        const auto& slot = device->handlers[static_cast<std::size_t>(type)];
        if (slot.handler != nullptr)
            slot.handler(MonomeEvent{device, type, input.x, input.y}, slot.userData);
    }
    return 1;
}

int monome_led_level_all(MonomeDevice* device, unsigned level)
{
    // Series devices are refused, which lets a caller fall back to monome_led_all.
    if (device == nullptr || device->protocol != MonomeProtocol::mext)
        return -1;
    const auto capped = static_cast<std::uint8_t>(std::min<unsigned>(level, kMaxLevel));
    return writeMessage(*device, encodeMextLevelAll(capped)) ? 0 : -1;
}

int monome_led_all(MonomeDevice* device, unsigned on)
{
    if (device == nullptr)
        return -1;
    const auto message =
        device->protocol == MonomeProtocol::mext ? encodeMextLedAll(on != 0) : encodeSeriesLedAll(on != 0);
    return writeMessage(*device, message) ? 0 : -1;
}

int monome_led_level_map(MonomeDevice* device, unsigned xOffset, unsigned yOffset, const std::uint8_t* levels)
{
    // The offsets travel as single bytes: 256 is refused, as the cast below would turn it into 0.
    if (device == nullptr || levels == nullptr || device->protocol != MonomeProtocol::mext || xOffset > 255 ||
        yOffset > 255)
        return -1;
    const auto message =
        encodeMextLevelMap(static_cast<std::uint8_t>(xOffset), static_cast<std::uint8_t>(yOffset), levels);
    return writeMessage(*device, message) ? 0 : -1;
}

const char* monome_get_serial(MonomeDevice* device)
{
    // The pointer reaches into the device's own string, so the text must be copied before
    // monome_close.
    return device != nullptr && device->serial ? device->serial->c_str() : nullptr;
}

const char* monome_get_friendly_name(MonomeDevice* device)
{
    return device != nullptr && !device->friendlyName.empty() ? device->friendlyName.c_str() : nullptr;
}

const char* monome_get_proto(MonomeDevice* device)
{
    return device != nullptr ? protocolName(device->protocol) : nullptr;
}

int monome_get_rows(MonomeDevice* device)
{
    return device != nullptr ? device->rows : 0;
}

int monome_get_cols(MonomeDevice* device)
{
    return device != nullptr ? device->cols : 0;
}
} // namespace kovo::monome
