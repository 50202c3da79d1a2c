#pragma once

#include "LoopAudioRecord.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The binary block a host stores for the whole instrument: the state JSON, the grid's two texts and the full audio
// of every loop. Little-endian throughout:
//   "KOVOSTV2", int32 version, then three texts (int32 byte length + UTF-8 bytes; the third from version 4 on),
//   int32 record count, then the loop audio records.
// A record: int32 frames F, sample rate, source sample rate, window start, window end, recorded start, recorded end,
// the loop number (from version 3 on), one byte 0/1 for playing, then F interleaved left/right 32-bit floats.
//
// The codec only turns records into bytes and back; the processor fills and applies them. The block is outside
// input (a host hands back whatever it stored, a file may be damaged): the decoder checks every count and length
// against the bytes that remain, in 64-bit arithmetic, before it allocates anything, and refuses the block whole.
// Any thread; nothing shared is touched.

constexpr char kStateChunkMagic[8] = {'K', 'O', 'V', 'O', 'S', 'T', 'V', '2'};
constexpr std::int32_t kStateChunkVersion = 4;
constexpr std::int32_t kOldestStateChunkVersion = 2;

// The rates a record may have been saved at: those of audio devices. A record beyond them cannot come from a
// save, and converting it to the engine's rate would cost time and memory out of all proportion to its bytes.
constexpr std::uint32_t kLowestRecordRate = 8000;
constexpr std::uint32_t kHighestRecordRate = 768000;

// The block holds every record field as an int32, rates included.
constexpr std::uint32_t kHighestStoredRate = 2147483647;

constexpr bool hasDeviceSampleRate(const LoopAudioRecord& record) noexcept
{
    return record.sampleRate >= kLowestRecordRate && record.sampleRate <= kHighestRecordRate;
}

struct StateChunk
{
    juce::String stateJson;
    juce::String gridPatternsJson;
    // Empty for blocks of versions 2 and 3.
    juce::String gridLoopAssignmentsJson;
    std::vector<LoopAudioRecord> loops;
    // Texts that were present but not strict UTF-8: each reads as empty rather than as an altered text.
    int refusedTexts = 0;
};

// A read position over borrowed bytes. Every read checks the bytes that remain first and leaves the position
// unchanged when they are too few.
class ChunkCursor
{
public:
    ChunkCursor(const std::uint8_t* bytes, std::size_t byteCount) noexcept : data(bytes), size(byteCount) {}

    std::uint64_t remaining() const noexcept { return size - position; }
    std::size_t getPosition() const noexcept { return position; }

    bool readInt32(std::int32_t& value) noexcept;
    bool readByte(std::uint8_t& value) noexcept;
    // Little-endian 32-bit floats, count of them, appended to out (NaN and infinities as 0); out has room reserved
    // by the caller.
    bool readFloats(std::uint64_t count, std::vector<float>& out);
    bool readBytes(std::uint64_t count, const std::uint8_t*& start) noexcept;

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// An int32 byte length, then that many bytes of UTF-8. Fails (with the position past the length) for a negative
// length or one beyond the bytes that remain. Bytes that are not strict UTF-8 text (decodeStateText) are passed
// over and read as the empty text, with refused set when given.
bool readLengthPrefixedString(ChunkCursor& cursor, juce::String& out, bool* refused = nullptr);

// The block's records, or false (with out emptied) for anything malformed: a wrong magic, a version other than 2 to
// 4, a text or record past the end, a record count or frame count the remaining bytes cannot hold, a playing byte
// other than 0 and 1, a record of 0 frames. Bytes after the last record are ignored; samples that are not finite
// are read as silence, texts that are not UTF-8 as empty (counted in refusedTexts). Never throws.
bool decodeStateChunk(const void* data, int size, StateChunk& out);

// The block of the newest version for a chunk, replacing the destination's contents. False (with the destination
// emptied) when a text is 2 GiB or longer, there are more records than an int32 counts, a record field does not fit
// an int32, a record's samples are not 2 * frames, or memory runs out. Never throws.
bool writeStateChunk(const StateChunk& chunk, juce::MemoryBlock& destination);
