#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

// Files that come from the user's disk (settings, presets, archives, dropped audio) are read only when they are
// regular files: a FIFO, a device or a socket under such a name would block the reader in open() or read() for
// ever. Each refusal writes one log line naming the file and what it is. Any thread but the audio thread.

// A stream over the file, opened without blocking after it was found to be a regular file; nothing (with the log
// line) for anything else or a file that cannot be opened. tag starts the log line, for example "[presets]".
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, const juce::String& tag);

// The whole file, when it is a regular file of at most maxBytes bytes and reads whole.
std::optional<juce::MemoryBlock> readRegularFile(const juce::File& file, std::int64_t maxBytes,
                                                 const juce::String& tag);

// What a path names when it is not a regular file ("fifo", "directory", "character device", ...), or an empty text
// for a regular file or a path that names nothing.
juce::String nonRegularFileKind(const juce::File& file);
