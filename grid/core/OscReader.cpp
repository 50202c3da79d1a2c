/*
 * Reads one OSC message in place, moving a single cursor, position, through the address, the type
 * tags and then one argument per tag. The order is fixed, because the tags decide how the bytes
 * after them are read. position never passes size, which keeps every size - position from wrapping
 * below zero. The first error ends the read, and text and blobs are views into the datagram rather
 * than copies.
 */
#include "OscReader.h"

#include <cstring>

namespace kovo
{
namespace
{
constexpr std::size_t kAlignment = 4;

// Rounds up to a multiple of four: 5 gives (5 + 3) / 4 * 4 = 8, while 4 stays 4 and 0 stays 0.
std::size_t paddedLength(std::size_t length) noexcept
{
    return (length + kAlignment - 1) / kAlignment * kAlignment;
}

// Reads the bytes from `position` up to the four-byte boundary after their terminator: an OSC string.
// Every byte after the terminator up to the boundary must be zero as well.
OscReadError readPaddedString(const std::uint8_t* data, std::size_t size, std::size_t& position,
                              std::string_view& text) noexcept
{
    // The search is bounded by the bytes left, so a missing terminator cannot lead it beyond the
    // datagram.
    const auto* start = data + position;
    const auto* terminator = static_cast<const std::uint8_t*>(std::memchr(start, 0, size - position));
    if (terminator == nullptr)
        return OscReadError::unterminatedString;
    const auto length = static_cast<std::size_t>(terminator - start);
    // The terminator counts towards the padded length, so "abc" takes four bytes and "abcd" eight.
    const auto end = position + paddedLength(length + 1);
    if (end > size)
        return OscReadError::badPadding;
    for (auto i = position + length; i < end; ++i)
        if (data[i] != 0)
            return OscReadError::badPadding;
    text = std::string_view(reinterpret_cast<const char*>(start), length);
    position = end;
    return OscReadError::none;
}

// Builds the value by shifts, so neither the host's byte order nor the alignment of bytes matters:
// 00 00 2E E2 gives 12002. The casts come first because shifting a promoted int could reach its
// sign bit.
std::uint32_t readBigEndian32(const std::uint8_t* bytes) noexcept
{
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// Expects argument.type to be set already and fills only the fields of that type. On success
// position stands at the start of the next argument, again on a four-byte boundary.
OscReadError readArgument(const std::uint8_t* data, std::size_t size, std::size_t& position,
                          OscArgument& argument) noexcept
{
    switch (argument.type)
    {
    case 'i':
    case 'f':
    {
        if (size - position < 4)
            return OscReadError::truncatedArgument;
        const auto bits = readBigEndian32(data + position);
        position += 4;
        // Both types share the same four bytes; the float takes over the bit pattern through
        // memcpy, which avoids an aliasing violation.
        if (argument.type == 'i')
            argument.intValue = static_cast<std::int32_t>(bits);
        else
            std::memcpy(&argument.floatValue, &bits, sizeof(bits));
        return OscReadError::none;
    }
    case 's':
        // With no bytes left the argument is reported as truncated, where the string reader would
        // call it unterminated.
        if (position >= size)
            return OscReadError::truncatedArgument;
        return readPaddedString(data, size, position, argument.text);
    case 'b':
    {
        if (size - position < 4)
            return OscReadError::truncatedArgument;
        // Read as signed, so FF FF FF FF becomes -1 and is refused below.
        const auto declared = static_cast<std::int32_t>(readBigEndian32(data + position));
        position += 4;
        // Compared before padding, so a huge size cannot wrap round to a small one.
        if (declared < 0 || static_cast<std::size_t>(declared) > size - position)
            return OscReadError::badBlobSize;
        const auto length = static_cast<std::size_t>(declared);
        // A blob of 5 bytes occupies 8, and the 3 after it must be zero. An empty blob takes no
        // bytes beyond its size field, so its pointer may equal the end of the datagram and must
        // not be read.
        const auto end = position + paddedLength(length);
        if (end > size)
            return OscReadError::badPadding;
        for (auto i = position + length; i < end; ++i)
            if (data[i] != 0)
                return OscReadError::badPadding;
        argument.blob = data + position;
        argument.blobSize = length;
        position = end;
        return OscReadError::none;
    }
    // Without knowing how long an argument is there is no way to find the next one, so one unknown
    // tag refuses the whole message.
    default:
        return OscReadError::unknownTypeTag;
    }
}
} // namespace

const char* oscReadErrorText(OscReadError error) noexcept
{
    // There is no default case, so a compiler can warn about an enumerator without a text; the
    // return after the switch covers values outside the enum.
    switch (error)
    {
    case OscReadError::none:
        return "ok";
    case OscReadError::empty:
        return "empty datagram";
    case OscReadError::sizeNotMultipleOfFour:
        return "size not a multiple of four";
    case OscReadError::bundle:
        return "bundle";
    case OscReadError::badAddress:
        return "bad address";
    case OscReadError::unterminatedString:
        return "string without terminator";
    case OscReadError::badPadding:
        return "bad padding";
    case OscReadError::missingTypeTags:
        return "no type tags";
    case OscReadError::unknownTypeTag:
        return "unknown type tag";
    case OscReadError::tooManyArguments:
        return "too many arguments";
    case OscReadError::truncatedArgument:
        return "argument beyond the datagram";
    case OscReadError::badBlobSize:
        return "bad blob size";
    case OscReadError::trailingBytes:
        return "bytes after the last argument";
    }
    return "unknown error";
}

// For arguments "ssif", "ssi" matches and "si" does not; an empty list matches anything. The count
// is compared first because slots from argumentCount on may still hold arguments of an earlier
// read.
bool OscMessageView::argumentsStartWith(std::string_view types) const noexcept
{
    if (argumentCount < types.size())
        return false;
    for (std::size_t i = 0; i < types.size(); ++i)
        if (arguments[i].type != types[i])
            return false;
    return true;
}

OscReadError readOscMessage(const std::uint8_t* data, std::size_t size, OscMessageView& message) noexcept
{
    message.address = {};
    message.argumentCount = 0;
    if (data == nullptr || size == 0)
        return OscReadError::empty;
    if (size % kAlignment != 0)
        return OscReadError::sizeNotMultipleOfFour;
    // Bundles begin with "#bundle", so they get their own error instead of counting as a bad
    // address.
    if (data[0] == '#')
        return OscReadError::bundle;
    if (data[0] != '/')
        return OscReadError::badAddress;

    std::size_t position = 0;
    if (const auto error = readPaddedString(data, size, position, message.address); error != OscReadError::none)
        return error;

    // The bounds test must come first: a datagram holding only an address leaves position equal to
    // size.
    if (position >= size || data[position] != ',')
        return OscReadError::missingTypeTags;
    std::string_view typeTags;
    if (const auto error = readPaddedString(data, size, position, typeTags); error != OscReadError::none)
        return error;
    // Drops the comma, so ",ssi" counts as three arguments. The limit is checked before the loop,
    // which keeps its index inside the fixed array.
    typeTags.remove_prefix(1);
    if (typeTags.size() > OscMessageView::kMaxArguments)
        return OscReadError::tooManyArguments;

    for (const char type : typeTags)
    {
        auto& argument = message.arguments[message.argumentCount];
        // Clears what an earlier read left in this slot, since readArgument() sets only the fields
        // of one type.
        argument = OscArgument{};
        argument.type = type;
        if (const auto error = readArgument(data, size, position, argument); error != OscReadError::none)
            return error;
        // Raised only after success, so the count never includes a half-read argument.
        ++message.argumentCount;
    }
    // "/a" with ",i" and one integer ends at 4 + 4 + 4 = 12; a 16-byte datagram with that content
    // is refused.
    if (position != size)
        return OscReadError::trailingBytes;
    return OscReadError::none;
}
} // namespace kovo
