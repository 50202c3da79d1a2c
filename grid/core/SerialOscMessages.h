#pragma once

#include "OscReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kovo
{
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

// Who may send a message: the serialosc service itself, the picked grid, or nobody we listen to.
enum class SerialOscSender
{
    service,
    device,
    none,
};

// What a received message means to the serialosc backend, with its arguments checked. Texts point into
// the datagram the message was read from.
struct SerialOscInput
{
    enum class Kind
    {
        ignored,
        deviceListed,
        listAdded,
        listRemoved,
        deviceId,
        deviceSize,
        devicePrefix,
        deviceRotation,
        key,
    };

    Kind kind = Kind::ignored;
    // deviceListed: id, type; listRemoved: the id when one was given; deviceId: id; devicePrefix: prefix.
    std::string_view id;
    std::string_view type;
    std::string_view prefix;
    // deviceListed: port; deviceSize: cols, rows; key: x, y (negative as 0) and pressed.
    std::int32_t port = 0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    GridKeyEvent key;
};

// Reads the meaning of one message: recognised addresses with the argument types they need, and for the
// rest `ignored`. Addresses compare whole, except that any address ending in "/grid/key" is a key.
SerialOscInput interpretSerialOscMessage(const OscMessageView& message);

// Which sender a message of this kind must come from: list messages from the service, reports and keys
// from the grid; none for messages that are ignored.
SerialOscSender expectedSender(SerialOscInput::Kind kind) noexcept;
} // namespace kovo
