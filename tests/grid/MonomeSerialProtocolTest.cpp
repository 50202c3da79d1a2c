/*
 * Checks the byte format spoken with grids on a serial line, without any device. Encoders are
 * compared with the exact bytes they should produce, and MonomeStreamDecoder is fed raw bytes and
 * read until it has no whole message left. The two protocols differ in framing: mext uses an
 * opcode byte followed by a payload whose length depends on it, while series keys pack everything
 * into two bytes.
 */
#include "MonomeSerialProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovo::monome
{
namespace
{
// Only the first size bytes of an encoded message belong to it, so the rest of its buffer is left
// out of the comparison.
std::vector<std::uint8_t> bytesOf(const EncodedMessage& message)
{
    return {message.bytes.begin(), message.bytes.begin() + static_cast<long>(message.size)};
}

// Reads after every byte, so the buffer never fills and each append must accept its one byte. A
// message still incomplete at the end of the stream yields nothing.
std::vector<DecodedInput> decodeAll(MonomeProtocol protocol, const std::vector<std::uint8_t>& stream)
{
    MonomeStreamDecoder decoder(protocol);
    std::vector<DecodedInput> inputs;
    // Fed one byte at a time, as a slow line would deliver it.
    for (auto b : stream)
    {
        EXPECT_EQ(decoder.append(&b, 1), 1u);
        DecodedInput input;
        while (decoder.next(input))
            inputs.push_back(input);
    }
    return inputs;
}

TEST(MonomeSerialProtocolTest, EncodesMextMessages)
{
    EXPECT_EQ(bytesOf(encodeMextIdentify()), (std::vector<std::uint8_t>{0x00, 0x01, 0x05}));
    EXPECT_EQ(bytesOf(encodeMextLevelAll(0)), (std::vector<std::uint8_t>{0x19, 0x00}));
    EXPECT_EQ(bytesOf(encodeMextLevelAll(40)), (std::vector<std::uint8_t>{0x19, 0x0F}));
    EXPECT_EQ(bytesOf(encodeMextLedAll(false)), (std::vector<std::uint8_t>{0x12}));
    EXPECT_EQ(bytesOf(encodeMextLedAll(true)), (std::vector<std::uint8_t>{0x13}));

    // Index y * 8 + x goes to byte y * 4 + x / 2 of the map, even columns in the high nibble. The
    // 35 bytes are the opcode, two offsets and 32 packed bytes, so packed byte 4 is found at map[3
    // + 4].
    std::uint8_t levels[64] = {};
    levels[0] = 15;  // (0, 0): high nibble of the first byte
    levels[1] = 3;   // (1, 0): its low nibble
    levels[9] = 7;   // (1, 1): low nibble of byte 4
    levels[63] = 99; // capped at 15
    const auto map = bytesOf(encodeMextLevelMap(8, 0, levels));
    ASSERT_EQ(map.size(), 35u);
    EXPECT_EQ(map[0], 0x1A);
    EXPECT_EQ(map[1], 8);
    EXPECT_EQ(map[2], 0);
    EXPECT_EQ(map[3], 0xF3);
    EXPECT_EQ(map[3 + 4], 0x07);
    EXPECT_EQ(map[34], 0x0F);
}

TEST(MonomeSerialProtocolTest, EncodesSeriesClear)
{
    EXPECT_EQ(bytesOf(encodeSeriesLedAll(false)), (std::vector<std::uint8_t>{0x90}));
    EXPECT_EQ(bytesOf(encodeSeriesLedAll(true)), (std::vector<std::uint8_t>{0x91}));
}

TEST(MonomeSerialProtocolTest, DecodesMessagesFromTheGrid)
{
    using Kind = DecodedInput::Kind;
    struct Expected
    {
        Kind kind;
        std::uint8_t x, y;
    };
    struct Case
    {
        const char* name;
        MonomeProtocol protocol;
        std::vector<std::uint8_t> stream;
        std::vector<Expected> expected;
    };
    // A series key has its direction in the first byte and its position in the second: 0x35 is
    // column 3, row 5. Messages of kind other are consumed whole, so the key or size after them
    // still decodes, while unknown mext bytes are skipped singly until a known opcode turns up.
    const Case cases[] = {
        {"mext keys", MonomeProtocol::mext, {0x21, 3, 5, 0x20, 3, 5}, {{Kind::keyDown, 3, 5}, {Kind::keyUp, 3, 5}}},
        {"mext size and query reply",
         MonomeProtocol::mext,
         {0x00, 1, 1, 0x03, 16, 8},
         {{Kind::other, 0, 0}, {Kind::size, 16, 8}}},
        {"mext unknown bytes skipped", MonomeProtocol::mext, {0xEE, 0x7F, 0x21, 15, 7}, {{Kind::keyDown, 15, 7}}},
        {"mext partial message waits", MonomeProtocol::mext, {0x21, 1}, {}},
        {"series keys",
         MonomeProtocol::series,
         {0x00, 0x35, 0x10, 0xF7},
         {{Kind::keyDown, 3, 5}, {Kind::keyUp, 15, 7}}},
        {"series other message",
         MonomeProtocol::series,
         {0xE0, 0x12, 0x00, 0x00},
         {{Kind::other, 0, 0}, {Kind::keyDown, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        const auto inputs = decodeAll(c.protocol, c.stream);
        // Has to stop the test on a mismatch, since the loop indexes both lists by the same count.
        ASSERT_EQ(inputs.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            EXPECT_EQ(inputs[i].kind, c.expected[i].kind) << c.name << " #" << i;
            EXPECT_EQ(inputs[i].x, c.expected[i].x) << c.name << " #" << i;
            EXPECT_EQ(inputs[i].y, c.expected[i].y) << c.name << " #" << i;
        }
    }
}

TEST(MonomeSerialProtocolTest, DecodesTheMextIdAsText)
{
    // One opcode byte and 32 bytes of text. The zeros after the 9 characters end the string that
    // is read from the id below.
    std::vector<std::uint8_t> stream(33, 0);
    stream[0] = 0x01;
    const std::string id = "m1000123";
    std::copy(id.begin(), id.end(), stream.begin() + 1);
    const auto inputs = decodeAll(MonomeProtocol::mext, stream);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, DecodedInput::Kind::id);
    EXPECT_EQ(std::string(inputs[0].id.data()), id);
}

TEST(MonomeSerialProtocolTest, FullBufferRefusesMoreUntilRead)
{
    MonomeStreamDecoder decoder(MonomeProtocol::series);
    std::vector<std::uint8_t> keys(MonomeStreamDecoder::kCapacity + 10, 0x00);
    // Takes what fits and returns that number; the remaining 10 bytes stay with the caller, to be
    // offered again later.
    EXPECT_EQ(decoder.append(keys.data(), keys.size()), MonomeStreamDecoder::kCapacity);
    EXPECT_EQ(decoder.freeSpace(), 0u);
    DecodedInput input;
    ASSERT_TRUE(decoder.next(input));
    // Reading one series key frees its two bytes, so of the next 10 offered exactly 2 are taken.
    EXPECT_EQ(decoder.freeSpace(), 2u);
    EXPECT_EQ(decoder.append(keys.data(), 10), 2u);
}
} // namespace
} // namespace kovo::monome
