/*
 * Writes and reads the binary state block: magic, version, JSON texts, a loop count, then a header
 * and two floats per frame for each loop, with integers in little-endian order. Reading goes
 * through one ChunkCursor that moves forward field by field, so the reading order must match the
 * writing order, and the version decides which fields are present. Lengths found in the data are
 * compared with the bytes left before memory is reserved for them. Both public functions clear
 * their output on failure and turn exceptions into false, so no partial state gets out.
 */
#include "StateChunk.h"
#include "StateText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Lengths, counts and record fields are stored as signed 32-bit integers; a larger value makes the
// write fail.
constexpr std::uint64_t kMaxInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::uint64_t kRecordFieldBytes = 4;
constexpr std::uint64_t kBytesPerFrame = 8;
// Seven int32 fields and the playing byte, plus the loop number from version 3 on.
constexpr std::uint64_t kVersion2RecordHeaderBytes = 7 * kRecordFieldBytes + 1;
// 33 bytes, against 29 in version 2: 7 * 4 + 1, then 4 for the loop number.
constexpr std::uint64_t kRecordHeaderBytes = kVersion2RecordHeaderBytes + kRecordFieldBytes;
constexpr std::size_t kSampleBlockFloats = 4096;

std::uint64_t recordHeaderBytes(std::int32_t version) noexcept
{
    return version >= 3 ? kRecordHeaderBytes : kVersion2RecordHeaderBytes;
}

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) noexcept
{
    // Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would
    // overflow int. The bytes 1, 2, 0, 0 give 513.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void writeLittleEndian32(std::uint32_t value, std::uint8_t* bytes) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool fitsInt32(std::uint64_t value) noexcept
{
    return value <= kMaxInt32;
}

bool writeText(juce::OutputStream& out, const juce::String& text)
{
    // The prefix counts UTF-8 bytes, not characters, without a terminator; an empty text is stored
    // as the prefix 0 alone.
    const auto bytes = static_cast<std::uint64_t>(text.getNumBytesAsUTF8());
    if (!fitsInt32(bytes) || !out.writeInt(static_cast<int>(bytes)))
        return false;
    return bytes == 0 || out.write(text.toRawUTF8(), static_cast<std::size_t>(bytes));
}

bool writeRecord(juce::OutputStream& out, const LoopAudioRecord& record)
{
    // This order is the stored format and readRecord relies on it. The loop number comes last
    // because version 2 records lack it.
    const std::uint32_t fields[] = {record.frames,           record.sampleRate,     record.sourceSampleRate,
                                    record.windowStartFrame, record.windowEndFrame, record.contentStartFrame,
                                    record.contentEndFrame,  record.loopNumber};
    for (const auto field : fields)
        if (!fitsInt32(field) || !out.writeInt(static_cast<int>(field)))
            return false;
    if (!out.writeByte(record.isPlaying ? 1 : 0))
        return false;

    // Converted a block at a time: one stream write per sample would dominate the save of a long loop.
    std::array<std::uint8_t, kSampleBlockFloats * 4> block{};
    const auto& samples = record.samples;
    for (std::size_t done = 0; done < samples.size();)
    {
        // The last block may be shorter: 10000 floats go out as 4096, 4096 and 1808.
        const auto count = std::min(kSampleBlockFloats, samples.size() - done);
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint32_t bits = 0;
            // Copies the bit pattern, so the stored float is exact and the byte order does not
            // depend on the machine.
            std::memcpy(&bits, &samples[done + i], sizeof bits);
            writeLittleEndian32(bits, block.data() + 4 * i);
        }
        if (!out.write(block.data(), 4 * count))
            return false;
        done += count;
    }
    return true;
}

// Follows the layout writeStateChunk produces, but serves to preallocate. One loop of 100 frames
// adds 33 + 800 = 833 bytes.
std::uint64_t chunkBytes(const StateChunk& chunk)
{
    std::uint64_t total = sizeof kStateChunkMagic + kRecordFieldBytes;
    for (const auto* text : {&chunk.stateJson, &chunk.gridPatternsJson, &chunk.gridLoopAssignmentsJson})
        total += kRecordFieldBytes + text->getNumBytesAsUTF8();
    total += kRecordFieldBytes;
    for (const auto& record : chunk.loops)
        total += kRecordHeaderBytes + kBytesPerFrame * record.frames;
    return total;
}

bool readRecord(ChunkCursor& cursor, std::int32_t version, LoopAudioRecord& record)
{
    std::uint32_t* const fields[] = {&record.frames,           &record.sampleRate,     &record.sourceSampleRate,
                                     &record.windowStartFrame, &record.windowEndFrame, &record.contentStartFrame,
                                     &record.contentEndFrame};
    for (auto* field : fields)
    {
        std::int32_t value = 0;
        if (!cursor.readInt32(value))
            return false;
        *field = static_cast<std::uint32_t>(value);
    }
    // A version 2 record keeps the loop number it was constructed with.
    if (version >= 3)
    {
        std::int32_t number = 0;
        if (!cursor.readInt32(number))
            return false;
        record.loopNumber = static_cast<std::uint32_t>(number);
    }
    std::uint8_t playing = 0;
    if (!cursor.readByte(playing) || playing > 1)
        return false;
    record.isPlaying = playing == 1;
    if (record.frames == 0)
        return false;
    // Worked out in 64 bits so that it cannot wrap: a stored frame count of -1 becomes 4294967295,
    // needs about 34 billion bytes and fails the next test, before the reservation.
    const std::uint64_t values = 2 * static_cast<std::uint64_t>(record.frames);
    if (values * 4 > cursor.remaining())
        return false;
    record.samples.reserve(static_cast<std::size_t>(values));
    return cursor.readFloats(values, record.samples);
}

bool decodeInto(const void* data, int size, StateChunk& out)
{
    // The magic's size is cast to int so that a negative size compares as smaller and is refused;
    // an unsigned comparison would take it for a huge one.
    if (data == nullptr || size < static_cast<int>(sizeof kStateChunkMagic))
        return false;
    ChunkCursor cursor(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
    const std::uint8_t* magic = nullptr;
    if (!cursor.readBytes(sizeof kStateChunkMagic, magic) ||
        std::memcmp(magic, kStateChunkMagic, sizeof kStateChunkMagic) != 0)
        return false;

    std::int32_t version = 0;
    if (!cursor.readInt32(version) || version < kOldestStateChunkVersion || version > kStateChunkVersion)
        return false;
    // A text that fits but is refused by the decoder is counted and left empty, and loading goes
    // on; false is returned when its length or bytes do not fit.
    const auto readText = [&cursor, &out](juce::String& text) {
        bool refused = false;
        const bool read = readLengthPrefixedString(cursor, text, &refused);
        out.refusedTexts += refused ? 1 : 0;
        return read;
    };
    if (!readText(out.stateJson) || !readText(out.gridPatternsJson))
        return false;
    if (version >= 4 && !readText(out.gridLoopAssignmentsJson))
        return false;

    std::int32_t storedCount = 0;
    if (!cursor.readInt32(storedCount))
        return false;
    // A negative count turns into a huge one and fails the test below. With 1000 bytes left in
    // version 4, a record needs at least 33 + 8 = 41, so at most 24 are accepted.
    const auto count = static_cast<std::uint64_t>(static_cast<std::uint32_t>(storedCount));
    // Every record holds at least one frame, so a count the remaining bytes cannot hold is refused before the
    // reservation it would drive.
    if (count > cursor.remaining() / (recordHeaderBytes(version) + kBytesPerFrame))
        return false;
    out.loops.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // Filled in place, which spares a copy of the samples; a record that fails halfway stays
        // in out until decodeStateChunk clears it.
        out.loops.emplace_back();
        if (!readRecord(cursor, version, out.loops.back()))
            return false;
    }
    // Bytes after the last record are ignored.
    return true;
}
} // namespace

bool ChunkCursor::readBytes(std::uint64_t count, const std::uint8_t*& start) noexcept
{
    // Compared with what is left instead of adding to the position, which could overflow. On
    // failure neither the cursor nor start changes.
    if (count > remaining())
        return false;
    // Points into the caller's data without copying, so it is valid as long as that data is.
    start = data + position;
    position += static_cast<std::size_t>(count);
    return true;
}

bool ChunkCursor::readInt32(std::int32_t& value) noexcept
{
    const std::uint8_t* bytes = nullptr;
    if (!readBytes(4, bytes))
        return false;
    value = static_cast<std::int32_t>(readLittleEndian32(bytes));
    return true;
}

bool ChunkCursor::readByte(std::uint8_t& value) noexcept
{
    const std::uint8_t* bytes = nullptr;
    if (!readBytes(1, bytes))
        return false;
    value = *bytes;
    return true;
}

bool ChunkCursor::readFloats(std::uint64_t count, std::vector<float>& out)
{
    // Divides instead of multiplying: a count of 2^62 times 4 would wrap to 0 and pass. After this
    // test the readBytes below cannot fail.
    if (count > remaining() / 4)
        return false;
    const std::uint8_t* bytes = nullptr;
    readBytes(count * 4, bytes);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::uint32_t bits = readLittleEndian32(bytes + 4 * i);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        // A damaged block must not put NaN or infinity on a loop: it would poison every filter it reaches.
        out.push_back(std::isfinite(value) ? value : 0.0f);
    }
    return true;
}

bool readLengthPrefixedString(ChunkCursor& cursor, juce::String& out, bool* refused)
{
    // Cleared first, so a false return does not leave an old value behind.
    if (refused != nullptr)
        *refused = false;
    std::int32_t length = 0;
    if (!cursor.readInt32(length))
        return false;
    if (length < 0 || static_cast<std::uint64_t>(length) > cursor.remaining())
        return false;
    if (length == 0)
    {
        out = {};
        return true;
    }
    const std::uint8_t* bytes = nullptr;
    cursor.readBytes(static_cast<std::uint64_t>(length), bytes);
    // The framework's decoder reads a whole multi-byte sequence once it has seen its first byte, and re-encodes
    // malformed ones: only checked UTF-8 becomes a text, so nothing is read past it or altered.
    auto decoded = decodeStateText(bytes, static_cast<std::size_t>(length));
    if (refused != nullptr)
        *refused = !decoded.has_value();
    // The cursor is already past the text, so a refused one still leaves the next field in the
    // right place.
    out = decoded ? std::move(*decoded) : juce::String();
    return true;
}

bool decodeStateChunk(const void* data, int size, StateChunk& out)
{
    out = StateChunk{};
    try
    {
        if (decodeInto(data, size, out))
            return true;
    }
    catch (...)
    {
        // Memory ran out while the records were read; the block is refused like a malformed one.
    }
    // Drops texts and loops read before the failure.
    out = StateChunk{};
    return false;
}

bool writeStateChunk(const StateChunk& chunk, juce::MemoryBlock& destination)
{
    try
    {
        destination.reset();
        if (chunk.loops.size() > kMaxInt32)
            return false;
        // The reader derives the number of samples from frames, so a mismatch here would shift
        // every field after this record.
        for (const auto& record : chunk.loops)
            if (record.samples.size() != 2 * static_cast<std::uint64_t>(record.frames))
                return false;

        juce::MemoryOutputStream out(destination, false);
        out.preallocate(static_cast<std::size_t>(chunkBytes(chunk)));
        bool ok = out.write(kStateChunkMagic, sizeof kStateChunkMagic) && out.writeInt(kStateChunkVersion) &&
                  writeText(out, chunk.stateJson) && writeText(out, chunk.gridPatternsJson) &&
                  writeText(out, chunk.gridLoopAssignmentsJson) && out.writeInt(static_cast<int>(chunk.loops.size()));
        // Once ok is false, the remaining records are skipped.
        for (const auto& record : chunk.loops)
            ok = ok && writeRecord(out, record);
        // Trims destination to the bytes written, since the stream may have grown it further.
        out.flush();
        if (ok)
            return true;
    }
    catch (...)
    {
        // Memory ran out while the block grew; no partial block is handed out.
    }
    // The stream's scope has ended by now, so its destructor cannot touch the block after this
    // reset.
    destination.reset();
    return false;
}
