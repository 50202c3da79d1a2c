/*
 * Checks readOscMessage against datagrams built byte by byte with OscBytes. Well-formed messages
 * must decode into an address and typed arguments, while malformed or shortened ones must come
 * back with an error instead of OscReadError::none. The tests go through read(), which passes on a
 * vector's pointer and size and fills the caller's message. Many of the malformed cases are
 * sizeMessage() with its end cut off or one byte changed, so the expected error can be worked out
 * from byte offsets.
 */
#include "OscReader.h"

#include "OscBytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kovo
{
namespace
{
using testing::OscBytes;

OscReadError read(const std::vector<std::uint8_t>& bytes, OscMessageView& message)
{
    // An empty vector gives size 0 and possibly a null pointer; the "empty" case expects an
    // ordinary error for that.
    return readOscMessage(bytes.data(), bytes.size(), message);
}

TEST(OscReaderTest, ReadsEveryArgumentTypeItKnows)
{
    float half = 0.5f;
    std::uint32_t halfBits = 0;
    // Copies the bit pattern without breaking the aliasing rules. 0.5f is 0x3F000000, which
    // int32() writes high byte first as 3F 00 00 00.
    std::memcpy(&halfBits, &half, sizeof(half));
    // The arguments follow the order of the tags. The blob is its length 3, three bytes and one
    // zero to fill the word; the last string is empty but still takes four zero bytes.
    const auto bytes = OscBytes{}
                           .string("/serialosc/device")
                           .string(",sifbs")
                           .string("m1000123")
                           .int32(-7)
                           .int32(static_cast<std::int32_t>(halfBits))
                           .int32(3)
                           .raw("xyz")
                           .zeros(1)
                           .string("")
                           .bytes;
    OscMessageView message;
    ASSERT_EQ(read(bytes, message), OscReadError::none);
    EXPECT_EQ(message.address, "/serialosc/device");
    ASSERT_EQ(message.size(), 5u);
    EXPECT_EQ(message[0].text, "m1000123");
    EXPECT_EQ(message[1].intValue, -7);
    EXPECT_EQ(message[2].floatValue, 0.5f);
    // The size is asserted first, so the memcmp below stays within the blob.
    ASSERT_EQ(message[3].blobSize, 3u);
    EXPECT_EQ(std::memcmp(message[3].blob, "xyz", 3), 0);
    EXPECT_EQ(message[4].text, "");
    // The tags are "sifbs": "si" is a prefix of them, "ss" differs at the second tag, and "sifbss"
    // is one tag longer than the message.
    EXPECT_TRUE(message.argumentsStartWith("si"));
    EXPECT_FALSE(message.argumentsStartWith("ss"));
    EXPECT_FALSE(message.argumentsStartWith("sifbss"));
}

TEST(OscReaderTest, PadsStringsByTheirTerminator)
{
    // Four characters need a whole word of padding for the terminator; three fit theirs in one word.
    for (const char* text : {"", "a", "abc", "abcd", "abcdefg", "abcdefgh"})
    {
        // The text is the last argument, so a padding length counted wrongly leaves bytes over or
        // runs past the end: "abc" takes 4 bytes, "abcd" 8 and "abcdefgh" 12.
        const auto bytes = OscBytes{}.string("/sys/id").string(",s").string(text).bytes;
        OscMessageView message;
        ASSERT_EQ(read(bytes, message), OscReadError::none) << text;
        EXPECT_EQ(message[0].text, text);
    }
    // A lone comma is a complete tag string for a message without arguments.
    const auto noArguments = OscBytes{}.string("/serialosc/add").string(",").bytes;
    OscMessageView message;
    ASSERT_EQ(read(noArguments, message), OscReadError::none);
    EXPECT_EQ(message.size(), 0u);
}

// A message every case below starts from: "/sys/size" ",ii" 16 8 (24 bytes).
std::vector<std::uint8_t> sizeMessage()
{
    return OscBytes{}.string("/sys/size").string(",ii").int32(16).int32(8).bytes;
}

TEST(OscReaderTest, RefusesEveryMalformedDatagram)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        OscReadError expected;
    };
    // Takes the vector by value, so the table entry gets its own shortened copy.
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size)
    {
        bytes.resize(size);
        return bytes;
    };
    // In sizeMessage() offset 0 is the slash, 9 the address terminator, 10 and 11 its padding, 12
    // the comma and 14 the second 'i'. The index is unchecked and must lie inside the message.
    auto poke = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value)
    {
        bytes[at] = value;
        return bytes;
    };
    auto nestedBundle = []
    {
        OscBytes b;
        // The size words fall by 28 per level from 60000 to 4028, so they stay positive and
        // multiples of four. The expected error is the same as for a single bundle.
        for (int depth = 0; depth < 2000; ++depth)
            b.string("#bundle").int32(0).int32(1).int32(60000 - depth * 28);
        return b.bytes;
    };
    // Cuts at 8, 12 and 20 keep whole words, so they get past the size check and reach the string,
    // tag and argument checks; the cut at 22 does not.
    const Case cases[] = {
        {"empty", {}, OscReadError::empty},
        {"cut inside a word", cut(sizeMessage(), 22), OscReadError::sizeNotMultipleOfFour},
        {"cut inside the address", cut(sizeMessage(), 8), OscReadError::unterminatedString},
        {"cut before the type tags", cut(sizeMessage(), 12), OscReadError::missingTypeTags},
        {"cut inside the arguments", cut(sizeMessage(), 20), OscReadError::truncatedArgument},
        {"garbage in the address padding", poke(sizeMessage(), 10, 'x'), OscReadError::badPadding},
        {"garbage in the type tag padding",
         poke(OscBytes{}.string("/sys/id").string(",s").string("abc").bytes, 11, 'x'), OscReadError::badPadding},
        {"address without a slash", poke(sizeMessage(), 0, 's'), OscReadError::badAddress},
        {"type tags without a comma", poke(sizeMessage(), 12, 'i'), OscReadError::missingTypeTags},
        {"unknown type tag", poke(sizeMessage(), 14, 'h'), OscReadError::unknownTypeTag},
        {"fewer arguments than tags", OscBytes{}.string("/sys/size").string(",iii").int32(1).int32(2).bytes,
         OscReadError::truncatedArgument},
        {"bytes after the arguments", OscBytes{}.string("/sys/size").string(",i").int32(1).int32(2).bytes,
         OscReadError::trailingBytes},
        {"string without its terminator", OscBytes{}.string("/sys/id").string(",s").raw("abcdefgh").bytes,
         OscReadError::unterminatedString},
        {"string padded with garbage", OscBytes{}.string("/sys/id").string(",s").raw("ab").zeros(1).raw("z").bytes,
         OscReadError::badPadding},
        {"string argument missing", OscBytes{}.string("/sys/id").string(",s").bytes, OscReadError::truncatedArgument},
        {"negative blob size", OscBytes{}.string("/x").string(",b").int32(-16).zeros(16).bytes,
         OscReadError::badBlobSize},
        {"huge blob size", OscBytes{}.string("/x").string(",b").int32(0x7FFFFFFF).zeros(16).bytes,
         OscReadError::badBlobSize},
        {"blob padded with garbage", OscBytes{}.string("/x").string(",b").int32(7).raw("abcdefgz").bytes,
         OscReadError::badPadding},
        {"blob cut short", OscBytes{}.string("/x").string(",b").int32(8).raw("abcd").bytes, OscReadError::badBlobSize},
        {"too many arguments", OscBytes{}.string("/x").string("," + std::string(65, 'i')).zeros(65 * 4).bytes,
         OscReadError::tooManyArguments},
        {"bundle", OscBytes{}.string("#bundle").int32(0).int32(1).int32(28).raw("/sys/size").zeros(19).bytes,
         OscReadError::bundle},
        {"nested bundle of 60 KB", nestedBundle(), OscReadError::bundle},
    };
    for (const auto& c : cases)
    {
        OscMessageView message;
        // The streamed text, with its second read, is evaluated only when the expectation fails.
        EXPECT_EQ(read(c.bytes, message), c.expected) << c.name << ": " << oscReadErrorText(read(c.bytes, message));
    }
}
TEST(OscReaderTest, RefusesEveryTruncationOfAValidMessage)
{
    const auto full =
        OscBytes{}.string("/serialosc/device").string(",ssi").string("m1").string("monome 128").int32(5).bytes;
    OscMessageView message;
    ASSERT_EQ(read(full, message), OscReadError::none);
    // The full message is 20 + 8 + 4 + 12 + 4 = 48 bytes, so this tries 0 to 47. Which error comes
    // back depends on the cut, so the loop only rules out none.
    for (std::size_t size = 0; size < full.size(); ++size)
    {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_NE(read(cut, message), OscReadError::none) << size << " bytes";
    }
}
} // namespace
} // namespace kovo
