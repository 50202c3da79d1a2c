/*
 * Writes a loop to disk as two files: audio as a 32-bit float stereo WAV and its window, recorded
 * range and rates as JSON. Both writers check their arguments before opening the path, so a
 * refused call leaves an existing file as it was. The WAV writer builds its header and samples
 * from the small put helpers, which fix the byte order, while the JSON writer fills one object and
 * dumps it in a single go.
 */
#include "LoopSnapshotFiles.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace kovo
{
namespace
{
constexpr std::uint64_t kMaxRiffBytes = 0xFFFFFFFFull;
constexpr std::uint32_t kWavHeaderTailBytes = 36; // RIFF size counts the header after its first eight bytes
constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBitsPerSample = 32;
constexpr std::uint16_t kBytesPerFrame = kChannels * kBitsPerSample / 8;

void putU16(std::ostream& out, std::uint16_t v)
{
    // Bytes are split out by shifts, low byte first as RIFF wants, so the result does not depend
    // on the host's byte order: 0x0102 goes out as 02 01.
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

void putU32(std::ostream& out, std::uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

void putF32(std::ostream& out, double sample)
{
    const auto value = static_cast<float>(sample);
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    // Copying the bytes is the defined way to read a float's bit pattern; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, bits);
}
} // namespace

Status writeLoopSnapshotWav(const std::string& path, const std::vector<double>& left, const std::vector<double>& right,
                            double sampleRate)
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (path.empty() || left.size() != right.size() || !(sampleRate > 0.0))
        return Status::invalid_argument;
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(left.size()) * kBytesPerFrame;
    // The sum is made in 64 bits, so it cannot wrap before the test. At 8 bytes a frame, 536870907
    // frames still fit and one more does not.
    if (dataBytes > kMaxRiffBytes || kWavHeaderTailBytes + dataBytes > kMaxRiffBytes)
        return Status::capacity_exceeded;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return Status::invalid_argument;

    const auto rate = static_cast<std::uint32_t>(std::llround(sampleRate));
    out.write("RIFF", 4);
    putU32(out, static_cast<std::uint32_t>(kWavHeaderTailBytes + dataBytes));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    putU32(out, 16);
    putU16(out, kFormatIeeeFloat);
    putU16(out, kChannels);
    putU32(out, rate);
    putU32(out, rate * kBytesPerFrame);
    putU16(out, kBytesPerFrame);
    putU16(out, kBitsPerSample);
    out.write("data", 4);
    putU32(out, static_cast<std::uint32_t>(dataBytes));
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        putF32(out, left[i]);
        putF32(out, right[i]);
    }
    // Flushing first brings errors from still buffered bytes into the stream state that good()
    // reads.
    out.flush();
    return out.good() ? Status::ok : Status::invalid_state;
}

Status writeLoopSnapshotJson(const std::string& path, const LoopSnapshot& snapshot, double sampleRate,
                             double sourceSampleRate)
{
    if (path.empty() || !(sampleRate > 0.0) || !(sourceSampleRate > 0.0))
        return Status::invalid_argument;

    // nlohmann::json's object keeps its members sorted by key, which is the order the file wants.
    nlohmann::json metadata = nlohmann::json::object();
    metadata["loopEndFrame"] = snapshot.windowEnd;
    metadata["loopEndSeconds"] = snapshot.windowEnd / sampleRate;
    metadata["loopStartFrame"] = snapshot.windowStart;
    metadata["loopStartSeconds"] = snapshot.windowStart / sampleRate;
    // The comparison comes first because the frames are unsigned: a recorded end of 900 before a
    // window end of 1000 would wrap instead of giving 0. An end of 1200 gives 200.
    metadata["postRollFrames"] =
        snapshot.recordedEnd > snapshot.windowEnd ? snapshot.recordedEnd - snapshot.windowEnd : 0u;
    metadata["preRollFrames"] =
        snapshot.recordedStart < snapshot.windowStart ? snapshot.windowStart - snapshot.recordedStart : 0u;
    metadata["recordedEndFrame"] = snapshot.recordedEnd;
    metadata["recordedStartFrame"] = snapshot.recordedStart;
    metadata["sampleRateHz"] = static_cast<std::uint64_t>(std::llround(sampleRate));
    metadata["sourceSampleRateHz"] = static_cast<std::uint64_t>(std::llround(sourceSampleRate));

    std::ofstream out(path, std::ios::trunc);
    if (!out.is_open())
        return Status::invalid_argument;
    out << metadata.dump(2) << '\n';
    out.flush();
    return out.good() ? Status::ok : Status::invalid_state;
}
} // namespace kovo
