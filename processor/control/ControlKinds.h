#pragma once

#include "ControlRecords.h"

#include <optional>

// The footer parameter kinds that index the LFO arrays: 0..46 drive one loop, 48..65 the instrument. This is where a
// kind finds the field it drives.
namespace control_kind
{
constexpr int kPan = 0;
constexpr int kVolume = 1;
constexpr int kLoopLength = 4;
constexpr int kLoopStart = 5;
constexpr int kRate = 6;
constexpr int kTapeStop = 9;
constexpr int kBassFrequency = 12;
constexpr int kDawSync = 24;
constexpr int kMidiChannel = 25;
constexpr int kNoteMode = 26;
constexpr int kRecordMode = 27;
constexpr int kFirstInputSlot = 28;
constexpr int kLastInputSlot = 42;
constexpr int kInputLive = 46;
constexpr int kLastLoopKind = 46;
constexpr int kQuantizeBpm = 51;
constexpr int kLastKind = 65;
} // namespace control_kind

// The plain number a loop kind drives, or null for the kinds that are integers, switches or input slots.
double LoopControlValues::*loopKindField(int kind) noexcept;

// The global setting a kind drives: kinds 50..61 and 65; null for every other kind.
std::optional<double> GlobalSettingsPatch::*globalKindField(int kind) noexcept;

// Kinds whose values are whole numbers or switches: no LFO ever drives them.
constexpr bool isLfoDrivenLoopKind(int kind) noexcept
{
    return kind >= 0 && kind <= control_kind::kLastLoopKind && kind != control_kind::kTapeStop &&
           (kind < control_kind::kDawSync || kind > control_kind::kRecordMode);
}
