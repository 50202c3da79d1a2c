// Feeds arbitrary datagrams to the OSC reader and the serialosc message interpretation behind the grid's socket.
// Beyond the sanitizers' checks it holds the reader to its promise: whatever it accepts lies wholly inside the
// datagram and, written out again, gives back exactly the bytes received.
#include "OscBytes.h"
#include "OscReader.h"
#include "SerialOscMessages.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// The trap fires in every build type, unlike an assert, so the fuzzer records a broken promise as
// a crash.
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The length is compared with the size first, so size - length cannot wrap below zero. With a size
// of 20 and a length of 8, offset 12 passes because the range ends exactly at the end, and offset
// 13 fails.
bool inside(const void* start, std::size_t length, const std::uint8_t* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(start);
    return p >= data && length <= size && p - data <= static_cast<std::ptrdiff_t>(size - length);
}

// Rebuilds the datagram from the parsed view alone: address, type tags after their comma, then the
// arguments in the same order. Anything the reader skipped or altered shows up as a difference in
// the bytes.
std::vector<std::uint8_t> writeAgain(const kovo::OscMessageView& message)
{
    kovo::testing::OscBytes bytes;
    std::string typeTags = ",";
    for (std::size_t i = 0; i < message.size(); ++i)
        typeTags.push_back(message[i].type);
    bytes.string(message.address).string(typeTags);
    for (std::size_t i = 0; i < message.size(); ++i)
    {
        const auto& argument = message[i];
        switch (argument.type)
        {
        case 'i':
            bytes.int32(argument.intValue);
            break;
        case 'f':
        {
            // The bit pattern is copied rather than the value converted, so a NaN or a negative
            // zero comes back unchanged.
            std::int32_t bits = 0;
            std::memcpy(&bits, &argument.floatValue, sizeof(bits));
            bytes.int32(bits);
            break;
        }
        case 's':
            bytes.string(argument.text);
            break;
        case 'b':
            // A blob is its size, its bytes and zeros up to a multiple of four. Five bytes need (4
            // - 1) % 4 = 3 zeros; eight need none, which is why the outer remainder is there.
            bytes.int32(static_cast<std::int32_t>(argument.blobSize))
                .raw({reinterpret_cast<const char*>(argument.blob), argument.blobSize})
                .zeros((4 - argument.blobSize % 4) % 4);
            break;
        default:
            // An accepted type without a case here could not be written back, so it counts as a
            // failure.
            require(false);
        }
    }
    return bytes.bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kovo::OscMessageView message;
    // A refusal is a normal answer to arbitrary bytes, and nothing more is checked.
    if (kovo::readOscMessage(data, size, message) != kovo::OscReadError::none)
        return 0;

    // The bounds checks come before writeAgain, which reads through these same views.
    require(inside(message.address.data(), message.address.size(), data, size));
    require(!message.address.empty() && message.address.front() == '/');
    require(message.size() <= kovo::OscMessageView::kMaxArguments);
    for (std::size_t i = 0; i < message.size(); ++i)
    {
        const auto& argument = message[i];
        if (argument.type == 's')
        {
            require(inside(argument.text.data(), argument.text.size(), data, size));
            require(argument.text.find('\0') == std::string_view::npos);
        }
        if (argument.type == 'b')
            require(inside(argument.blob, argument.blobSize, data, size));
    }
    const auto written = writeAgain(message);
    // The sizes are compared first, so memcmp never reads past the end of the rebuilt bytes.
    require(written.size() == size && std::memcmp(written.data(), data, size) == 0);

    // What the backend then does with the texts a message carries.
    const auto input = kovo::interpretSerialOscMessage(message);
    if (input.kind == kovo::SerialOscInput::Kind::devicePrefix)
    {
        const auto prefix = kovo::normaliseSerialOscPrefix(std::string(input.prefix));
        require(!prefix.empty() && prefix.front() == '/');
    }
    if (input.kind == kovo::SerialOscInput::Kind::deviceListed)
    {
        kovo::SerialOscDeviceMap devices;
        devices[std::string(input.id)] = {std::string(input.id), std::string(input.type), input.port};
        const auto pick = kovo::pickSerialOscDevice(devices);
        // Picking no device is a valid answer, but a picked one must have a port above zero.
        require(!pick || pick->port > 0);
    }
    return 0;
}
