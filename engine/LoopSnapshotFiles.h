#pragma once

#include "LoopSnapshot.h"
#include "Status.h"

#include <string>
#include <vector>

namespace kovo
{
// The two files a loop leaves the engine as: its whole buffer as a 32-bit float stereo WAV, and its window,
// recorded range and rates as a small JSON document. Message thread only (they write files).

// A 44-byte RIFF/WAVE header (format 3, two channels, 32 bits) and the interleaved samples, nothing else.
// 1: bad arguments or the file cannot be opened; 3: too long for a 32-bit RIFF size; 6: a write failed.
Status writeLoopSnapshotWav(const std::string& path, const std::vector<double>& left, const std::vector<double>& right,
                            double sampleRate);

// Ten members in sorted key order, indent 2, one trailing newline.
Status writeLoopSnapshotJson(const std::string& path, const LoopSnapshot& snapshot, double sampleRate,
                             double sourceSampleRate);
} // namespace kovo
