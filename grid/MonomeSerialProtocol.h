#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kovo::monome
{
// The two serial protocols of monome grids: "mext" (2011 on: typed messages, 16 brightness levels) and
// "series" (the earlier two-byte messages, LEDs only on or off).
enum class MonomeProtocol
{
    mext,
    series,
};

const char* protocolName(MonomeProtocol protocol) noexcept;

namespace mext
{
// Host to grid.
constexpr std::uint8_t kQuery = 0x00;
constexpr std::uint8_t kRequestId = 0x01;
constexpr std::uint8_t kRequestSize = 0x05;
constexpr std::uint8_t kLedAllOff = 0x12;
constexpr std::uint8_t kLedAllOn = 0x13;
constexpr std::uint8_t kLedLevelAll = 0x19;
constexpr std::uint8_t kLedLevelMap = 0x1A;
// Grid to host.
constexpr std::uint8_t kQueryReply = 0x00;
constexpr std::uint8_t kIdReply = 0x01;
constexpr std::uint8_t kSizeReply = 0x03;
constexpr std::uint8_t kKeyUp = 0x20;
constexpr std::uint8_t kKeyDown = 0x21;

constexpr std::size_t kIdLength = 32;
} // namespace mext

namespace series
{
// Grid to host: the high nibble of the first byte says what the message is; keys carry x and y as the
// high and low nibble of the second byte.
constexpr std::uint8_t kKeyDown = 0x00;
constexpr std::uint8_t kKeyUp = 0x10;
// Host to grid: one byte, the low bit switching every LED on or off.
constexpr std::uint8_t kClear = 0x90;
} // namespace series

constexpr std::size_t kLevelMapCells = 64;
constexpr std::uint8_t kMaxLevel = 15;

// Bytes of one message to the grid.
struct EncodedMessage
{
    std::array<std::uint8_t, 3 + kLevelMapCells / 2> bytes{};
    std::size_t size = 0;
};

// The three requests a mext grid answers with its query reply, id and size.
EncodedMessage encodeMextIdentify() noexcept;
EncodedMessage encodeMextLevelAll(std::uint8_t level) noexcept;
EncodedMessage encodeMextLedAll(bool on) noexcept;
// 64 row-major levels of the 8 x 8 block at (xOffset, yOffset), packed two to a byte, left cell high.
EncodedMessage encodeMextLevelMap(std::uint8_t xOffset, std::uint8_t yOffset, const std::uint8_t* levels) noexcept;
EncodedMessage encodeSeriesLedAll(bool on) noexcept;

// One message from the grid.
struct DecodedInput
{
    enum class Kind
    {
        keyDown,
        keyUp,
        id,
        size,
        other,
    };
    Kind kind = Kind::other;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    // The id text of an id reply, NUL-terminated.
    std::array<char, mext::kIdLength + 1> id{};
};

// Splits the byte stream from a grid into messages. A mext byte that starts no known message is skipped
// alone, so a stream joined mid-message finds its footing again; series messages are always two bytes.
// Holds a fixed buffer; never allocates.
class MonomeStreamDecoder
{
public:
    static constexpr std::size_t kCapacity = 512;

    explicit MonomeStreamDecoder(MonomeProtocol protocol) noexcept : protocol(protocol) {}

    // Room left for append; 0 when the buffer holds kCapacity unparsed bytes.
    std::size_t freeSpace() const noexcept { return kCapacity - (end - begin); }
    // Takes up to freeSpace() bytes; answers how many it took.
    std::size_t append(const std::uint8_t* bytes, std::size_t count) noexcept;
    // Answers true with the next complete message.
    bool next(DecodedInput& out) noexcept;
    void clear() noexcept { begin = end = 0; }

private:
    bool nextMext(DecodedInput& out) noexcept;
    bool nextSeries(DecodedInput& out) noexcept;
    std::size_t available() const noexcept { return end - begin; }

    MonomeProtocol protocol;
    std::array<std::uint8_t, kCapacity> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
};
} // namespace kovo::monome
