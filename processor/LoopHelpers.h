#pragma once

#include "VoiceHandle.h"

#include <algorithm>
#include <cstdint>

// Small rules shared by the processor, the grid and the editor. Pure functions, safe on any thread.

constexpr int clampMidiChannelMode(int mode) noexcept
{
    return std::clamp(mode, 0, 17);
}

// Note mode and record mode are both 0 or 1.
constexpr int clampBinaryMode(int mode) noexcept
{
    return std::clamp(mode, 0, 1);
}

constexpr int clampTapeStopMode(int mode) noexcept
{
    return std::clamp(mode, 0, 3);
}

// Channel mode 0 is off, 1 answers every channel, 2..17 answer MIDI channel mode - 1; larger modes act as 17.
constexpr bool midiChannelModeMatches(int mode, int channel) noexcept
{
    if (mode <= 0)
        return false;
    if (mode == 1)
        return true;
    return channel == std::min(mode, 17) - 1;
}

// A held grid note: the tile above the note's low byte.
constexpr std::uint64_t makeGridNoteKey(int tile, int note) noexcept
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(tile)) << 8) |
           (static_cast<std::uint64_t>(note) & 0xFFu);
}

constexpr bool isNonPositive(int value) noexcept
{
    return value <= 0;
}

// Spare recording time added whenever a loop buffer is sized.
constexpr double kAllocationHeadroomSeconds = 20.0;

constexpr double addAllocationHeadroomSeconds(double seconds) noexcept
{
    return std::max(seconds, 0.0) + kAllocationHeadroomSeconds;
}

// Tables keyed by a loop use the handle with its halves swapped: generation low, slot high.
constexpr std::uint64_t voiceHandleKey(kovo::VoiceHandle handle) noexcept
{
    return (handle.value << 32) | (handle.value >> 32);
}

// The key's halves swapped back: the handle the key was made from.
constexpr kovo::VoiceHandle voiceHandleOfKey(std::uint64_t key) noexcept
{
    return kovo::VoiceHandle((key << 32) | (key >> 32));
}

constexpr bool sameVoiceHandle(kovo::VoiceHandle a, kovo::VoiceHandle b) noexcept
{
    return a.slotIndex() == b.slotIndex() && a.generation() == b.generation();
}
