#pragma once

#include "ControlRecords.h"
#include "LoopTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// A session archive: one zip holding every loop as "loops/NNN.wav" (the engine's snapshot export) and
// "loops/NNN.json" ({"engine": the export's metadata, "ui": the loop's settings and transport}), then
// "session_global.json" (the editor's global settings with the grid's patterns and tile assignments) and
// "manifest.json", which names them all. NNN is the loop's position in the loop list at save time. Schema 2 is
// written; 1 and 2 are read alike. An archive comes from outside, so every size and number in it is checked before
// it is used. Message thread.

constexpr std::uint32_t kSessionSchemaVersion = 2;
extern const char* const kSessionManifestEntry;
extern const char* const kSessionGlobalStateEntry;

// A JSON entry larger than this is not one the archive's writer made.
constexpr std::int64_t kMaxSessionJsonEntryBytes = std::int64_t{16} << 20;
// The largest audio entry: the export's WAV holds at most 4294967295 bytes of samples behind its header.
constexpr std::int64_t kMaxSessionAudioEntryBytes = std::int64_t{0xFFFFFFFF} + 4096;

// "000" .. "015": the position, three digits; and the stored paths of a position's two entries.
juce::String sessionLoopStem(int position);
juce::String sessionLoopWavPath(int position);
juce::String sessionLoopJsonPath(int position);

// The name the save dialog offers: "kovo_%Y%m%d_%H%M%S.zip" in the standalone application, "kovo-%y%m%d%H%M%S.zip"
// inside a plug-in host.
juce::String defaultSessionArchiveName(bool standalone, juce::Time localTime);

// The unsigned 32-bit rule: an integer 0..4294967295, or a finite, non-negative double without fraction that is not
// above it. out is written only on true.
bool readUInt32(const juce::var& value, std::uint32_t& out);

// A loop's ui block (LoopUiState), its 36 keys in document order: the values, then "loopNumber", the sixteen input
// percentages and the two transport flags.
juce::var writeLoopUiState(const LoopControlValues& values, int loopNumber, bool playing, bool recording);
// The block for a loop the editor has no settings for: defaults, the window length and rate the engine reports
// (0 and 1 without its information), MIDI on any channel for the first loop.
juce::var makeDefaultLoopUiState(const kovo::LoopInfo& info, bool first, int loopNumber);
// Completes a loop's ui block in place as both the save and the load hand it on: the loop's number, and the live
// input and the sixteen input percentages it lacks, from the loop's values.
void completeLoopUiBlock(juce::DynamicObject& block, int loopNumber, const LoopControlValues& values);
// A ui block as the processor takes it when a session loads: the block's defaults (MIDI on any channel for the
// first entry), each key of the block read by the rules of its type.
LoopControlValues readLoopUiSettings(const juce::var& ui, bool first);

// A number truncated toward zero when it lies in 1..16; nothing otherwise.
std::optional<std::uint32_t> readLoopNumber(const juce::var& value);

// Why an entry could not be read: it is missing (not found, does not open or holds nothing), the directory claims
// more than its bytes in the archive can hold (deflate expands at most kMaxDeflateExpansion times) or more than
// maxBytes, or it holds another number of bytes than the directory claims.
enum class ZipEntryProblem
{
    none,
    missing,
    tooLarge,
    sizeMismatch
};
constexpr std::int64_t kMaxDeflateExpansion = 1032;

// The bytes of an entry found by its exact name, read by the size the archive's directory claims only once that
// claim passed the checks above, and grown only as far as real bytes arrive. archiveBytes is the zip file's size.
std::optional<juce::MemoryBlock> readZipEntry(juce::ZipFile& zip, const juce::String& name, std::int64_t maxBytes,
                                              std::int64_t archiveBytes, ZipEntryProblem* problem = nullptr);
// A JSON entry as text: as above, and valid, non-empty UTF-8.
std::optional<juce::String> readZipTextEntry(juce::ZipFile& zip, const juce::String& name, std::int64_t archiveBytes);
