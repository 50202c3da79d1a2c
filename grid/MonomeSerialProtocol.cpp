/*
 * Translates between typed values and the bytes of the two monome serial protocols. The encode
 * functions each build one message in a fixed buffer, with brightness levels capped at 15. For
 * input, a caller appends the bytes it has read, then calls next until it answers false; an
 * incomplete message stays buffered until later bytes finish it.
 */
#include "MonomeSerialProtocol.h"

#include <algorithm>
#include <cstring>

namespace kovo::monome
{
namespace
{
// Lengths of the mext messages a grid sends, header byte included; 0 for headers not known here.
std::size_t mextMessageLength(std::uint8_t header) noexcept
{
    switch (header)
    {
    case mext::kQueryReply:
    case mext::kSizeReply:
    case mext::kKeyUp:
    case mext::kKeyDown:
        return 3;
    case mext::kIdReply:
        return 1 + mext::kIdLength;
    default:
        return 0;
    }
}

// The list must fit the 35-byte array; the longest one passed here has three bytes.
EncodedMessage bytesOf(std::initializer_list<std::uint8_t> bytes) noexcept
{
    EncodedMessage message;
    for (auto b : bytes)
        message.bytes[message.size++] = b;
    return message;
}
} // namespace

const char* protocolName(MonomeProtocol protocol) noexcept
{
    return protocol == MonomeProtocol::series ? "series" : "mext";
}

EncodedMessage encodeMextIdentify() noexcept
{
    return bytesOf({mext::kQuery, mext::kRequestId, mext::kRequestSize});
}

EncodedMessage encodeMextLevelAll(std::uint8_t level) noexcept
{
    return bytesOf({mext::kLedLevelAll, std::min(level, kMaxLevel)});
}

EncodedMessage encodeMextLedAll(bool on) noexcept
{
    return bytesOf({on ? mext::kLedAllOn : mext::kLedAllOff});
}

// Reads 64 levels and fills the 35-byte message exactly: three header bytes and 32 packed pairs. A
// left level of 20 and a right level of 4 become 15 and 4, packed as 0xF4.
EncodedMessage encodeMextLevelMap(std::uint8_t xOffset, std::uint8_t yOffset, const std::uint8_t* levels) noexcept
{
    auto message = bytesOf({mext::kLedLevelMap, xOffset, yOffset});
    for (std::size_t i = 0; i < kLevelMapCells; i += 2)
    {
        const auto left = std::min(levels[i], kMaxLevel);
        const auto right = std::min(levels[i + 1], kMaxLevel);
        message.bytes[message.size++] = static_cast<std::uint8_t>((left << 4) | right);
    }
    return message;
}

EncodedMessage encodeSeriesLedAll(bool on) noexcept
{
    return bytesOf({static_cast<std::uint8_t>(series::kClear | (on ? 1 : 0))});
}

std::size_t MonomeStreamDecoder::append(const std::uint8_t* bytes, std::size_t count) noexcept
{
    // Moves the unread bytes to the front so that the free room is one block: begin 500 and end
    // 510 become 0 and 10, leaving 502 bytes. The two ranges may overlap, hence memmove.
    if (begin > 0)
    {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    const std::size_t taken = std::min(count, kCapacity - end);
    std::memcpy(buffer.data() + end, bytes, taken);
    end += taken;
    return taken;
}

bool MonomeStreamDecoder::next(DecodedInput& out) noexcept
{
    return protocol == MonomeProtocol::series ? nextSeries(out) : nextMext(out);
}

bool MonomeStreamDecoder::nextMext(DecodedInput& out) noexcept
{
    while (available() > 0)
    {
        const std::uint8_t header = buffer[begin];
        const std::size_t length = mextMessageLength(header);
        if (length == 0)
        {
            ++begin;
            continue;
        }
        // The header is not consumed, so the next call starts again at the same message once more
        // bytes are in.
        if (available() < length)
            return false;
        const std::uint8_t* body = buffer.data() + begin + 1;
        out = DecodedInput{};
        switch (header)
        {
        case mext::kKeyDown:
        case mext::kKeyUp:
            out.kind = header == mext::kKeyDown ? DecodedInput::Kind::keyDown : DecodedInput::Kind::keyUp;
            out.x = body[0];
            out.y = body[1];
            break;
        case mext::kSizeReply:
            out.kind = DecodedInput::Kind::size;
            out.x = body[0];
            out.y = body[1];
            break;
        case mext::kIdReply:
            out.kind = DecodedInput::Kind::id;
            std::memcpy(out.id.data(), body, mext::kIdLength);
            // The id fills all 32 bytes on the wire without a terminator, so one is added here.
            out.id[mext::kIdLength] = '\0';
            break;
        default:
            out.kind = DecodedInput::Kind::other;
            break;
        }
        begin += length;
        return true;
    }
    return false;
}

// The low nibble of the header is ignored. A data byte of 0x35 means x 3, y 5. An unknown message
// still uses up its two bytes and is reported as other, which keeps the pairs aligned.
bool MonomeStreamDecoder::nextSeries(DecodedInput& out) noexcept
{
    if (available() < 2)
        return false;
    const std::uint8_t header = buffer[begin];
    const std::uint8_t data = buffer[begin + 1];
    begin += 2;
    out = DecodedInput{};
    switch (header & 0xF0)
    {
    case series::kKeyDown:
    case series::kKeyUp:
        out.kind = (header & 0xF0) == series::kKeyDown ? DecodedInput::Kind::keyDown : DecodedInput::Kind::keyUp;
        out.x = static_cast<std::uint8_t>(data >> 4);
        out.y = static_cast<std::uint8_t>(data & 0x0F);
        break;
    default:
        out.kind = DecodedInput::Kind::other;
        break;
    }
    return true;
}
} // namespace kovo::monome
