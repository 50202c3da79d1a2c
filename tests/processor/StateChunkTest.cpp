/*
 * Checks the binary state block in both directions: chunks are written and compared with bytes
 * assembled by hand, and hand-assembled blocks are decoded and compared field by field. Bytes is
 * the builder underneath; record and validBlock stack loop records and whole blocks on it, while
 * sampleChunk supplies the in-memory side. The refusal tests damage a good block or chunk and
 * expect failure together with an emptied output. The remaining tests narrow down to single texts,
 * sample values and the sample rate check.
 */
#include "StateChunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Builds blocks byte by byte, independent of the codec's writer, so the reader is checked against the layout.
class Bytes
{
public:
    Bytes& raw(const void* data, std::size_t count)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + count);
        return *this;
    }
    // Writes the low byte first: 44100 is 0xAC44 and becomes 44 AC 00 00. The 64-bit parameter
    // takes signed and unsigned 32-bit values alike, and the cast keeps the low 32 bits, so -1
    // becomes four FF bytes, which the refusal cases rely on.
    Bytes& int32(std::int64_t value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return *this;
    }
    Bytes& byte(std::uint8_t value)
    {
        out.push_back(value);
        return *this;
    }
    // The prefix counts bytes, not characters, so a two-byte UTF-8 character adds two. No
    // terminator follows the text.
    Bytes& text(const std::string& value)
    {
        return int32(static_cast<std::int64_t>(value.size())).raw(value.data(), value.size());
    }
    // The explicit 8 leaves out the literal's terminating zero, so the version sits at offset 8
    // and whatever comes next at offset 12.
    Bytes& header(std::int32_t version) { return raw("KOVOSTV2", 8).int32(version); }
    // Passes the float's bit pattern on to int32, so the sign of a zero survives and samples share
    // the byte order of the integer fields.
    Bytes& sample(float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return int32(bits);
    }

    std::vector<std::uint8_t> out;
};

// A record of frames frames whose left samples count up from base and right samples count down.
Bytes& record(Bytes& bytes, std::int32_t version, std::uint32_t frames, std::uint32_t number, std::uint8_t playing,
              float base = 0.0f)
{
    // In order: frames, sample rate, source rate, window start and end, content start and end.
    // With 3 frames the window runs from 1 to 2 and the content from 0 to 3.
    bytes.int32(frames).int32(48000).int32(44100).int32(1).int32(frames - 1).int32(0).int32(frames);
    // Version 2 records have no number field, so number is dropped and 29 bytes instead of 33
    // precede the samples.
    if (version >= 3)
        bytes.int32(number);
    bytes.byte(playing);
    // Left and right alternate within each frame. Three frames from base 0.5 give 0.5, 0.5, 1.5,
    // -0.5, 2.5, -1.5.
    for (std::uint32_t i = 0; i < frames; ++i)
        bytes.sample(base + static_cast<float>(i)).sample(base - static_cast<float>(i));
    return bytes;
}

// Two records, numbered 2 and 7, of which the first is playing. The assignment text exists from
// version 4 on; in older blocks the record count follows the second text directly.
std::vector<std::uint8_t> validBlock(std::int32_t version)
{
    Bytes bytes;
    bytes.header(version).text("{\"schemaVersion\": 5}").text("{\"0\": {}}");
    if (version >= 4)
        bytes.text("{\"2\": 1}");
    bytes.int32(2);
    record(bytes, version, 3, 2, 1, 0.5f);
    record(bytes, version, 2, 7, 0, -4.0f);
    return bytes.out;
}

bool decode(const std::vector<std::uint8_t>& bytes, StateChunk& chunk)
{
    return decodeStateChunk(bytes.data(), static_cast<int>(bytes.size()), chunk);
}

// Looks at the texts and loops; refusedTexts is not part of the check.
bool isEmpty(const StateChunk& chunk)
{
    return chunk.stateJson.isEmpty() && chunk.gridPatternsJson.isEmpty() && chunk.gridLoopAssignmentsJson.isEmpty() &&
           chunk.loops.empty();
}

StateChunk sampleChunk()
{
    StateChunk chunk;
    chunk.stateJson = juce::String::fromUTF8("{\"name\": \"K\xc3\xa4se\"}");
    chunk.gridPatternsJson = "{}";
    chunk.gridLoopAssignmentsJson = "{\"1\": 3}";
    LoopAudioRecord a;
    a.frames = 4;
    a.sampleRate = 48000;
    a.sourceSampleRate = 96000;
    a.windowStartFrame = 1;
    a.windowEndFrame = 3;
    a.contentStartFrame = 0;
    a.contentEndFrame = 4;
    a.loopNumber = 16;
    a.isPlaying = true;
    // Four left and right pairs that are easy to damage: both zeros, the smallest subnormal and
    // values near the float limit. All are finite, so the reader has to hand them back unchanged.
    a.samples = {0.0f, -0.0f, 1.0f, -1.0f, 0.25f, std::numeric_limits<float>::denorm_min(), 3e38f, -3e38f};
    // The copy keeps the rates and positions of a, so its window end of 3 and content end of 4 lie
    // beyond its single frame. The round trip expects them back unadjusted.
    LoopAudioRecord b = a;
    b.frames = 1;
    b.loopNumber = 1;
    b.isPlaying = false;
    b.samples = {0.5f, 0.75f};
    chunk.loops = {a, b};
    return chunk;
}

void expectSameChunk(const StateChunk& actual, const StateChunk& expected)
{
    EXPECT_EQ(actual.stateJson, expected.stateJson);
    EXPECT_EQ(actual.gridPatternsJson, expected.gridPatternsJson);
    EXPECT_EQ(actual.gridLoopAssignmentsJson, expected.gridLoopAssignmentsJson);
    // Stops here on a mismatch, since the loop indexes both vectors. A fatal assertion leaves this
    // helper but not the calling test.
    ASSERT_EQ(actual.loops.size(), expected.loops.size());
    for (std::size_t i = 0; i < actual.loops.size(); ++i)
    {
        const auto& x = actual.loops[i];
        const auto& y = expected.loops[i];
        EXPECT_EQ(x.frames, y.frames);
        EXPECT_EQ(x.sampleRate, y.sampleRate);
        EXPECT_EQ(x.sourceSampleRate, y.sourceSampleRate);
        EXPECT_EQ(x.windowStartFrame, y.windowStartFrame);
        EXPECT_EQ(x.windowEndFrame, y.windowEndFrame);
        EXPECT_EQ(x.contentStartFrame, y.contentStartFrame);
        EXPECT_EQ(x.contentEndFrame, y.contentEndFrame);
        EXPECT_EQ(x.loopNumber, y.loopNumber);
        EXPECT_EQ(x.isPlaying, y.isPlaying);
        ASSERT_EQ(x.samples.size(), y.samples.size());
        // Compares bytes because == would accept 0.0 in place of -0.0.
        EXPECT_EQ(std::memcmp(x.samples.data(), y.samples.data(), x.samples.size() * sizeof(float)), 0);
    }
}
} // namespace

// Pins the written bytes first and reads back second; a round trip alone would also pass if writer
// and reader shared the same layout mistake.
TEST(StateChunkTest, WritesTheLayoutAndReadsItBack)
{
    const auto chunk = sampleChunk();
    juce::MemoryBlock block;
    ASSERT_TRUE(writeStateChunk(chunk, block));

    Bytes expected;
    expected.header(4).text(chunk.stateJson.toStdString()).text("{}").text("{\"1\": 3}").int32(2);
    for (const auto& loop : chunk.loops)
    {
        // The rates and positions can be constants because both sample loops share them; frames,
        // number and playing state differ.
        expected.int32(loop.frames)
            .int32(48000)
            .int32(96000)
            .int32(1)
            .int32(3)
            .int32(0)
            .int32(4)
            .int32(loop.loopNumber)
            .byte(loop.isPlaying ? 1 : 0);
        for (const float sample : loop.samples)
            expected.sample(sample);
    }
    ASSERT_EQ(block.getSize(), expected.out.size());
    EXPECT_EQ(std::memcmp(block.getData(), expected.out.data(), block.getSize()), 0);
    // Header 12, three length prefixes, texts of 17, 2 and 8 bytes, the count, then 33 bytes plus
    // 8 per frame for 4 frames and for 1 frame: 161 in total.
    EXPECT_EQ(block.getSize(), 12u + 3 * 4 + 17 + 2 + 8 + 4 + (33 + 8 * 4) + (33 + 8));

    StateChunk decoded;
    ASSERT_TRUE(decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), decoded));
    expectSameChunk(decoded, chunk);
}

// Fields that a version lacks come back as defaults: version 2 yields loop number 0, and versions
// 2 and 3 yield an empty assignment text. Everything else must decode the same in all three.
TEST(StateChunkTest, ReadsOlderVersionsAndIgnoresTrailingBytes)
{
    struct Case
    {
        std::int32_t version;
        std::uint32_t firstNumber;
        const char* assignments;
    };
    for (const auto& c : {Case{2, 0, ""}, Case{3, 2, ""}, Case{4, 2, "{\"2\": 1}"}})
    {
        auto bytes = validBlock(c.version);
        // Bytes left over after the last record must not make the block fail.
        bytes.insert(bytes.end(), {0xde, 0xad, 0xbe});
        StateChunk chunk;
        ASSERT_TRUE(decode(bytes, chunk)) << c.version;
        EXPECT_EQ(chunk.stateJson, "{\"schemaVersion\": 5}");
        EXPECT_EQ(chunk.gridPatternsJson, "{\"0\": {}}");
        EXPECT_EQ(chunk.gridLoopAssignmentsJson, c.assignments);
        ASSERT_EQ(chunk.loops.size(), 2u);
        EXPECT_EQ(chunk.loops[0].loopNumber, c.firstNumber);
        EXPECT_TRUE(chunk.loops[0].isPlaying);
        EXPECT_FALSE(chunk.loops[1].isPlaying);
        EXPECT_EQ(chunk.loops[0].sourceSampleRate, 44100u);
        EXPECT_EQ(chunk.loops[0].samples, (std::vector<float>{0.5f, 0.5f, 1.5f, -0.5f, 2.5f, -1.5f}));
        EXPECT_EQ(chunk.loops[1].samples, (std::vector<float>{-4.0f, -4.0f, -3.0f, -5.0f}));
    }
}

// Replacement works per sample, not per frame or record: the NaN on the left becomes 0 while its
// right neighbour stays 0.25. The largest finite float is still accepted.
TEST(StateChunkTest, ReadsSamplesThatAreNotFiniteAsSilence)
{
    Bytes bytes;
    bytes.header(4).text("").text("").text("").int32(1);
    bytes.int32(2).int32(48000).int32(48000).int32(0).int32(2).int32(0).int32(2).int32(1).byte(0);
    bytes.sample(std::numeric_limits<float>::quiet_NaN()).sample(0.25f);
    bytes.sample(-std::numeric_limits<float>::infinity()).sample(std::numeric_limits<float>::max());
    StateChunk chunk;
    ASSERT_TRUE(decode(bytes.out, chunk));
    ASSERT_EQ(chunk.loops.size(), 1u);
    EXPECT_EQ(chunk.loops[0].samples, (std::vector<float>{0.0f, 0.25f, 0.0f, std::numeric_limits<float>::max()}));
}

// One bad field anywhere fails the whole block, even if earlier parts were readable. Cuts exercise
// each section boundary, and patches exercise values that do not fit the remaining bytes.
TEST(StateChunkTest, RefusesMalformedBlocksWhole)
{
    const auto valid = validBlock(4);
    const auto cut = [&valid](std::size_t size)
    { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + size); };
    // Overwrites four bytes in a copy of the valid block; the length stays the same, so a refusal
    // stems from the value alone.
    const auto patched = [&valid](std::size_t offset, std::int64_t value)
    {
        auto bytes = valid;
        Bytes field;
        field.int32(value);
        std::copy(field.out.begin(), field.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes;
    };
    // Offsets in the valid block: texts of 20, 9 and 8 bytes, the count at 53, the first record at 57.
    const std::size_t count = 12 + 24 + 13 + 12;
    // The sum above is 61, which puts the first record at 65. Its 33 header bytes and 3 frames of
    // 8 bytes end at 122, where the second record starts.
    const std::size_t firstRecord = count + 4;
    const std::size_t secondRecord = firstRecord + 33 + 3 * 8;
    auto wrongPlaying = valid;
    // The playing byte is the last of the 33 header bytes; 0 and 1 are the values the writer
    // produces.
    wrongPlaying[firstRecord + 32] = 2;
    Bytes noFrames;
    noFrames.header(4).text("").text("").text("").int32(1).int32(0).int32(48000).int32(48000);
    // The final two integers add one frame's worth of bytes, so the refusal comes from the zero
    // frame count and not from a shortage of data.
    noFrames.int32(0).int32(0).int32(0).int32(0).int32(1).byte(0).int32(0).int32(0);

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than the magic", cut(7)},
        {"magic only", cut(8)},
        {"wrong magic", patched(0, 0x534f564b)},
        {"version 1", patched(8, 1)},
        {"version 5", patched(8, 5)},
        {"negative version", patched(8, -4)},
        {"cut inside the version", cut(10)},
        {"cut inside the first length", cut(14)},
        {"cut inside the state text", cut(30)},
        {"cut inside the grid pattern text", cut(12 + 24 + 6)},
        {"cut inside the assignment text", cut(12 + 24 + 13 + 5)},
        {"cut inside the record count", cut(count + 2)},
        {"cut inside a record header", cut(firstRecord + 17)},
        {"cut before the playing byte", cut(firstRecord + 32)},
        {"cut inside the samples", cut(firstRecord + 33 + 5)},
        {"cut inside the last record's samples", cut(valid.size() - 1)},
        {"cut after the first record", cut(secondRecord)},
        {"state text length past the end", patched(12, 1000)},
        {"negative text length", patched(12, -1)},
        {"assignment text length past the end", patched(12 + 24 + 13, 0x7fffffff)},
        {"record count beyond the bytes", patched(count, 3)},
        {"huge record count", patched(count, 0x7fffffff)},
        {"record count as unsigned all ones", patched(count, -1)},
        {"frame count beyond the bytes", patched(firstRecord, 0x10000000)},
        {"frame count of all ones", patched(firstRecord, -1)},
        {"playing byte 2", wrongPlaying},
        {"record of no frames", noFrames.out},
    };
    // The chunk starts out filled, so an early return that leaves old contents in place is
    // noticed. The empty case passes a null pointer with size 0.
    for (const auto& c : cases)
    {
        StateChunk chunk;
        chunk.stateJson = "left over";
        chunk.loops.resize(2);
        const auto* data = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_FALSE(decodeStateChunk(data, static_cast<int>(c.bytes.size()), chunk)) << c.name;
        EXPECT_TRUE(isEmpty(chunk)) << c.name;
    }
    StateChunk chunk;
    // A negative size must be refused before it is turned into an unsigned one, where -5 would
    // become huge. The same chunk then decodes normally, so a failure leaves nothing behind that
    // blocks reuse.
    EXPECT_FALSE(decodeStateChunk(valid.data(), -5, chunk));
    EXPECT_TRUE(decode(valid, chunk));
}

// Also fixes where the cursor stops. Success ends after the text, as in 4 + 3 = 7 with a trailing
// byte unread. A length that exceeds the remaining bytes leaves it at 4, after the prefix, and an
// incomplete prefix leaves it at 0.
TEST(StateChunkTest, ReadsLengthPrefixedTextsWithinTheirBytes)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool ok;
        juce::String text;
        std::size_t position;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true, "", 4},
        {{3, 0, 0, 0, 'a', 'b', 'c', 'd'}, true, "abc", 7},
        {{2, 0, 0, 0, 0xc3, 0xa4}, true, juce::String::fromUTF8("\xc3\xa4"), 6},
        // A sequence cut off by the length: decoded from within its own bytes.
        {{1, 0, 0, 0, 0xf0}, true, {}, 5},
        {{4, 0, 0, 0, 'a'}, false, {}, 4},
        {{0xff, 0xff, 0xff, 0xff, 'a'}, false, {}, 4},
        {{1, 0, 0}, false, {}, 0},
    };
    for (const auto& c : cases)
    {
        ChunkCursor cursor(c.bytes.data(), c.bytes.size());
        juce::String text;
        EXPECT_EQ(readLengthPrefixedString(cursor, text), c.ok);
        EXPECT_EQ(cursor.getPosition(), c.position);
        // An expected empty text is not compared, so the cut-off sequence is checked for its
        // result and cursor position.
        if (c.ok && !c.text.isEmpty())
        {
            EXPECT_EQ(text, c.text);
        }
    }
}

// Invalid UTF-8 is handled more mildly than a broken layout: decoding succeeds, the text comes
// back empty and is counted in refusedTexts, and the loops survive.
TEST(StateChunkTest, ReadsTextsThatAreNotUtf8AsEmptyAndEveryOtherPartAsStored)
{
    const std::string good = "{\"tag\": \"K\xc3\xa4se \xf0\x9f\x8e\xb5\"}";
    struct Case
    {
        const char* name;
        std::string texts[3];
        int refused;
    };
    // The explicit length of 9 keeps the bytes after the embedded zero. The overlong entries spell
    // a slash, 0x2F, in two, three and four bytes, forms that UTF-8 forbids.
    const Case cases[] = {
        {"all readable", {good, "{}", "{\"1\": 3}"}, 0},
        {"state text ends inside a sequence", {"{\"a\": \"\xe2\x82", "{}", "{}"}, 1},
        {"state text ends on a lead byte", {"{}\xf0", "{}", "{}"}, 1},
        {"grid text with a stray continuation", {good, "{\"x\": \"\x80\"}", "{}"}, 1},
        {"assignment text with a surrogate", {good, "{}", "{\"\xed\xa0\x80\": 1}"}, 1},
        {"assignment text with a zero byte", {good, "{}", std::string("{\"1\"\0: 2}", 9)}, 1},
        {"every text overlong", {"\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf"}, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        bytes.header(4).text(c.texts[0]).text(c.texts[1]).text(c.texts[2]).int32(1);
        record(bytes, 4, 3, 2, 1, 0.5f);

        StateChunk chunk;
        ASSERT_TRUE(decode(bytes.out, chunk));
        EXPECT_EQ(chunk.refusedTexts, c.refused);
        const juce::String* read[] = {&chunk.stateJson, &chunk.gridPatternsJson, &chunk.gridLoopAssignmentsJson};
        for (int t = 0; t < 3; ++t)
        {
            // A text is either exactly its bytes or empty, never an altered text.
            const auto& stored = c.texts[t];
            const bool same = read[t]->getNumBytesAsUTF8() == stored.size() &&
                              std::memcmp(read[t]->toRawUTF8(), stored.data(), stored.size()) == 0;
            EXPECT_TRUE(same || read[t]->isEmpty()) << "text " << t;
        }
        ASSERT_EQ(chunk.loops.size(), 1u);
        EXPECT_EQ(chunk.loops[0].loopNumber, 2u);

        // What was read is written back byte for byte.
        juce::MemoryBlock again;
        ASSERT_TRUE(writeStateChunk(chunk, again));
        StateChunk reread;
        ASSERT_TRUE(decodeStateChunk(again.getData(), static_cast<int>(again.getSize()), reread));
        // Refused texts were written back as empty ones, which are valid, so the count returns to
        // 0.
        EXPECT_EQ(reread.refusedTexts, 0);
        expectSameChunk(reread, chunk);
        // With nothing refused the new block must equal the original, which also rules out a
        // readable text that was silently emptied.
        if (c.refused == 0)
        {
            ASSERT_EQ(again.getSize(), bytes.out.size());
            EXPECT_EQ(std::memcmp(again.getData(), bytes.out.data(), again.getSize()), 0);
        }
    }
}

// Signed 32-bit fields hold at most 0x7fffffff, so 0x80000000 is the first value that does not
// fit. The sample count must be exactly twice the frames: 7 for 4 frames and 3 for 1 frame both
// fail.
TEST(StateChunkTest, RefusesToWriteWhatCannotBeRead)
{
    struct Case
    {
        const char* name;
        void (*spoil)(StateChunk&);
    };
    const Case cases[] = {
        {"window end beyond int32", [](StateChunk& c) { c.loops[1].windowEndFrame = 0x80000000u; }},
        {"loop number beyond int32", [](StateChunk& c) { c.loops[0].loopNumber = 0xffffffffu; }},
        {"samples short of the frames", [](StateChunk& c) { c.loops[0].samples.pop_back(); }},
        {"samples beyond the frames", [](StateChunk& c) { c.loops[1].samples.push_back(0.0f); }},
    };
    for (const auto& c : cases)
    {
        auto chunk = sampleChunk();
        c.spoil(chunk);
        // Filled beforehand so the size check proves that a failed write clears old contents.
        juce::MemoryBlock block("stale", 5);
        EXPECT_FALSE(writeStateChunk(chunk, block)) << c.name;
        EXPECT_EQ(block.getSize(), 0u) << c.name;
    }
}

// Both limits are inclusive: 8000 and 768000 pass, while 7999 and 768001 do not.
TEST(StateChunkTest, TakesOnlyRecordsSavedAtADeviceRate)
{
    struct Case
    {
        std::uint32_t rate;
        bool expected;
    };
    for (const auto& c : {Case{0, false}, Case{7999, false}, Case{8000, true}, Case{44100, true}, Case{768000, true},
                          Case{768001, false}, Case{1426111360, false}})
    {
        LoopAudioRecord record;
        record.sampleRate = c.rate;
        EXPECT_EQ(hasDeviceSampleRate(record), c.expected) << c.rate;
    }
}
