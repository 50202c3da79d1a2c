#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovo
{
// Why a datagram is not one well-formed OSC message.
enum class OscReadError
{
    none,
    empty,
    sizeNotMultipleOfFour,
    bundle,
    badAddress,
    unterminatedString,
    badPadding,
    missingTypeTags,
    unknownTypeTag,
    tooManyArguments,
    truncatedArgument,
    badBlobSize,
    trailingBytes,
};

const char* oscReadErrorText(OscReadError error) noexcept;

// One argument as read: 'i' int32, 'f' float32, 's' string, 'b' blob. Strings and blobs point into the
// datagram, so they live only as long as its bytes.
struct OscArgument
{
    char type = 0;
    std::int32_t intValue = 0;
    float floatValue = 0.0f;
    std::string_view text;
    const std::uint8_t* blob = nullptr;
    std::size_t blobSize = 0;

    bool isInt32() const noexcept { return type == 'i'; }
    bool isString() const noexcept { return type == 's'; }
};

// A message read from one datagram; holds no memory of its own, so reading allocates nothing.
struct OscMessageView
{
    // Far more than any message serialosc or a grid sends (three at most); a longer type list is refused.
    static constexpr std::size_t kMaxArguments = 64;

    std::string_view address;
    std::array<OscArgument, kMaxArguments> arguments{};
    std::size_t argumentCount = 0;

    std::size_t size() const noexcept { return argumentCount; }
    const OscArgument& operator[](std::size_t i) const noexcept { return arguments[i]; }

    // Whether the first arguments have the types in `types` ("ssi"); more may follow.
    bool argumentsStartWith(std::string_view types) const noexcept;
};

// Reads one OSC 1.0 message from a whole datagram, checking every length, terminator, padding byte and type
// tag against the bytes received: the address and the type tags are padded strings, every argument lies
// inside the datagram and the last one ends where it ends. Bundles are refused, as is a message without its
// type tag string. On an error `message` is left in an unspecified state.
OscReadError readOscMessage(const std::uint8_t* data, std::size_t size, OscMessageView& message) noexcept;
} // namespace kovo
