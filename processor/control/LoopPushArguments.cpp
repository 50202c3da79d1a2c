/*
 * Turns a loop's values into the argument arrays of an engine push and tells which parts of the
 * push each value kind feeds. A table of member pointers is matched against each kind's field once
 * at start-up, giving one bit mask per kind. A push can then join the masks of the kinds that
 * moved and work out only those parts.
 */
#include "LoopPushArguments.h"

#include "ControlKinds.h"
#include "LoopHelpers.h"

namespace
{
using V = LoopControlValues;

// The part each plain value feeds; a value missing here feeds every part.
struct ValuePart
{
    double V::*field;
    PushParts parts;
};

// Patch parts are numbered by group, not by argument position: volume is group 4 although its
// argument sits at index 5. The envelope values share group 5 because they travel together. Setter
// bits follow the seven groups, so playbackRate (setter 0) is bit 7.
constexpr ValuePart kValueParts[] = {
    {&V::inputWriteGain, patchGroupPart(0)},
    {&V::bufferKeepGain, patchGroupPart(1)},
    {&V::bufferKeepFilterCutoffHz, patchGroupPart(2)},
    {&V::pan, patchGroupPart(3)},
    {&V::volumeDb, patchGroupPart(4)},
    {&V::noteAttackSeconds, patchGroupPart(5)},
    {&V::noteDecaySeconds, patchGroupPart(5)},
    {&V::noteSustainLevel, patchGroupPart(5)},
    {&V::noteReleaseSeconds, patchGroupPart(5)},
    {&V::noteStartPercent, patchGroupPart(5)},
    {&V::resetEverySeconds, patchGroupPart(5)},
    {&V::resetToPercent, patchGroupPart(5)},
    {&V::playbackRate, setterPart(setter_argument::kRate)},
    {&V::fadeTimeSeconds, kFadeParts},
    {&V::sendBus1, setterPart(setter_argument::kSend)},
    {&V::tapeBias, setterPart(setter_argument::kTapeBias)},
    {&V::tapePregain, setterPart(setter_argument::kTapePregain)},
    {&V::tapeBassFrequency, setterPart(setter_argument::kTapeBassFrequency)},
    {&V::tapeBassBoost, setterPart(setter_argument::kTapeBassBoost)},
    {&V::tapeBassQ, setterPart(setter_argument::kTapeBassQ)},
    {&V::postLowpassFrequencyHz, setterPart(setter_argument::kPostLowpassHz)},
    {&V::postLowpassQ, setterPart(setter_argument::kPostLowpassQ)},
    {&V::postHighpassFrequencyHz, setterPart(setter_argument::kPostHighpassHz)},
    {&V::postHighpassQ, setterPart(setter_argument::kPostHighpassQ)},
    {&V::inputLivePercent, kRoutingPart},
};

PushParts partsOfKind(int kind) noexcept
{
    // The window's kinds must leave before the table search, since they are not in the table and
    // would otherwise end up feeding every part.
    if (kind == control_kind::kLoopStart || kind == control_kind::kLoopLength)
        return 0;
    if (kind >= control_kind::kFirstInputSlot && kind <= control_kind::kLastInputSlot)
        return kRoutingPart;
    if (const auto field = loopKindField(kind))
        for (const auto& value : kValueParts)
            if (value.field == field)
                return value.parts;
    // An unlisted value costs a full comparison but cannot leave a changed argument unsent.
    return kEveryPushPart;
}

std::array<PushParts, kLoopLfoCount> partsOfEveryKind() noexcept
{
    std::array<PushParts, kLoopLfoCount> parts{};
    for (std::size_t kind = 0; kind < kLoopLfoCount; ++kind)
        parts[kind] = partsOfKind(static_cast<int>(kind));
    return parts;
}

// Worked out from the kinds' fields at start-up, before any audio thread asks.
const std::array<PushParts, kLoopLfoCount> kPartsByKind = partsOfEveryKind();
} // namespace

std::array<double, EnginePushRecord::kPatchArguments>
loopPatchArguments(const LoopControlValues& v, double panSlewSeconds, double volumeSlewSeconds) noexcept
{
    const auto envelope = loopNoteEnvelope(v);
    // The order must match patch_argument, because the array carries no names: volume and its slew
    // fill 5 and 6, the envelope 7 to 14, the tape stop mode 15.
    return {v.inputWriteGain,
            v.bufferKeepGain,
            v.bufferKeepFilterCutoffHz,
            v.pan,
            panSlewSeconds,
            sanitizeVolumeDb(v.volumeDb),
            volumeSlewSeconds,
            envelope.noteAttackSeconds,
            envelope.noteDecaySeconds,
            envelope.noteSustainLevel,
            envelope.noteReleaseSeconds,
            static_cast<double>(envelope.noteMode),
            envelope.noteStartPercent,
            envelope.resetEverySeconds,
            envelope.resetToPercent,
            static_cast<double>(static_cast<std::uint8_t>(clampTapeStopMode(v.tapeStopMode)))};
}

std::array<double, EnginePushRecord::kSetterArguments> loopSetterArguments(const LoopControlValues& v,
                                                                           double fadeSeconds) noexcept
{
    // The order follows setter_argument. The fade appears twice, for kFade and kPostRoll, and
    // comes from the caller rather than from v.fadeTimeSeconds, which has not been bounded by the
    // loop's length. The pregain is sent one higher than stored, so a stored 0 sends 1.
    return {v.playbackRate,      fadeSeconds,
            fadeSeconds,         v.sendBus1,
            v.tapeBias,          v.tapePregain + 1.0,
            v.tapeBassFrequency, v.tapeBassBoost,
            v.tapeBassQ,         v.postLowpassFrequencyHz,
            v.postLowpassQ,      v.postHighpassFrequencyHz,
            v.postHighpassQ};
}

PushParts pushPartsOfLoopKind(int kind) noexcept
{
    // The check keeps the index inside the table; kinds outside it count as feeding everything.
    if (kind < 0 || kind >= static_cast<int>(kLoopLfoCount))
        return kEveryPushPart;
    return kPartsByKind[static_cast<std::size_t>(kind)];
}

PushParts pushPartsOfLoopKinds(std::uint64_t kinds) noexcept
{
    PushParts parts = 0;
    // Each pass clears the lowest set bit: for binary 10100 it takes kind 2, then kind 4. Testing
    // for zero first also keeps lowestKind from seeing an empty set, for which it has no answer.
    // No kinds give no parts.
    for (; kinds != 0; kinds &= kinds - 1)
        parts |= pushPartsOfLoopKind(lowestKind(kinds));
    return parts;
}
