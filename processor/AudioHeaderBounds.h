#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

// Whether the frames an audio header claims can be in the bytes it is read from: exactly for the uncompressed
// formats, within a generous compression ratio for the others. A header is free to claim any length, so nothing
// is allocated for its frames before this holds. Any thread.
bool audioClaimFitsBytes(const juce::AudioFormatReader& reader, std::int64_t bytes);
