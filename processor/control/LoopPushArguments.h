#pragma once

#include "ControlRecords.h"
#include "LoopSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The engine arguments a push of a loop's values sends, in the layout its push record keeps them, and which parts of
// a push each loop value feeds: a push that knows only some values moved works out and compares only those parts.

// Where each group of the settings patch lies among its arguments.
namespace patch_argument
{
constexpr std::size_t kInputWriteGain = 0;
constexpr std::size_t kBufferKeepGain = 1;
constexpr std::size_t kKeepFilterCutoff = 2;
constexpr std::size_t kPan = 3;    // and the pan slew
constexpr std::size_t kVolume = 5; // and the volume slew
constexpr std::size_t kNoteEnvelope = 7;
constexpr std::size_t kNoteEnvelopeArguments = 8;
constexpr std::size_t kTapeStopMode = 15;
static_assert(kTapeStopMode + 1 == EnginePushRecord::kPatchArguments);
} // namespace patch_argument

// The patch groups in the order of the patch's switches.
constexpr std::size_t kPatchGroups = 7;

// The setters each push calls (see the setter table of the push), by index.
namespace setter_argument
{
constexpr std::size_t kRate = 0;
constexpr std::size_t kFade = 1;
constexpr std::size_t kPostRoll = 2;
constexpr std::size_t kSend = 3;
constexpr std::size_t kTapeBias = 4;
constexpr std::size_t kTapePregain = 5;
constexpr std::size_t kTapeBassFrequency = 6;
constexpr std::size_t kTapeBassBoost = 7;
constexpr std::size_t kTapeBassQ = 8;
constexpr std::size_t kPostLowpassHz = 9;
constexpr std::size_t kPostLowpassQ = 10;
constexpr std::size_t kPostHighpassHz = 11;
constexpr std::size_t kPostHighpassQ = 12;
static_assert(kPostHighpassQ + 1 == EnginePushRecord::kSetterArguments);
} // namespace setter_argument

// Parts of a push, as bits: one per patch group, one per setter, and the input routing.
using PushParts = std::uint32_t;
constexpr PushParts patchGroupPart(std::size_t group) noexcept
{
    return PushParts{1} << group;
}
constexpr PushParts setterPart(std::size_t setter) noexcept
{
    return PushParts{1} << (kPatchGroups + setter);
}
constexpr PushParts kRoutingPart = PushParts{1} << (kPatchGroups + EnginePushRecord::kSetterArguments);
constexpr PushParts kEveryPushPart = (kRoutingPart << 1) - 1;
// The fade depends on the window's length as well as on its own value, so it is worked out on every push.
constexpr PushParts kFadeParts = setterPart(setter_argument::kFade) | setterPart(setter_argument::kPostRoll);

// The patch's arguments for these values and slews.
std::array<double, EnginePushRecord::kPatchArguments>
loopPatchArguments(const LoopControlValues& values, double panSlewSeconds, double volumeSlewSeconds) noexcept;
// The setters' arguments for these values, with the fade already bounded by the loop's length.
std::array<double, EnginePushRecord::kSetterArguments> loopSetterArguments(const LoopControlValues& values,
                                                                           double fadeSeconds) noexcept;

// The index of the lowest bit set in a non-empty set of bits (of kinds or of push parts).
inline std::size_t lowestBit(std::uint64_t bits) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(bits));
#else
    std::size_t bit = 0;
    for (; (bits & 1u) == 0; bits >>= 1)
        ++bit;
    return bit;
#endif
}

inline int lowestKind(std::uint64_t kinds) noexcept
{
    return static_cast<int>(lowestBit(kinds));
}

// The parts a loop kind's value feeds: none for the window's kinds (pushed apart) and every part for a kind this
// table does not know.
PushParts pushPartsOfLoopKind(int kind) noexcept;
// The union over the kinds whose bits are set (bit n: kind n).
PushParts pushPartsOfLoopKinds(std::uint64_t kinds) noexcept;
