#include "AudioHeaderBounds.h"

#include <algorithm>

namespace
{
// Lossless codecs stay far below this many samples per byte on real material.
constexpr double kMaxSamplesPerCompressedByte = 64.0;
} // namespace

bool audioClaimFitsBytes(const juce::AudioFormatReader& reader, std::int64_t bytes)
{
    const double samples = static_cast<double>(reader.lengthInSamples) * reader.numChannels;
    const auto format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
        return samples * std::max(1u, reader.bitsPerSample / 8u) <= static_cast<double>(bytes);
    return samples <= static_cast<double>(bytes) * kMaxSamplesPerCompressedByte;
}
