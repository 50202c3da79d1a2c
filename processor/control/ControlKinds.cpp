#include "ControlKinds.h"

#include <array>

namespace
{
using V = LoopControlValues;
using G = GlobalSettingsPatch;

// Indexed by kind; null where the kind is not a plain number of its own.
constexpr std::array<double V::*, control_kind::kLastLoopKind + 1> kLoopFields = {
    &V::pan,
    &V::volumeDb,
    &V::bufferKeepGain,
    &V::inputWriteGain,
    &V::loopLengthSeconds,
    &V::loopStartSeconds,
    &V::playbackRate,
    &V::fadeTimeSeconds,
    &V::sendBus1,
    nullptr, // tape stop mode
    &V::tapeBias,
    &V::tapePregain,
    &V::tapeBassFrequency,
    &V::tapeBassBoost,
    &V::tapeBassQ,
    &V::postLowpassFrequencyHz,
    &V::postLowpassQ,
    &V::postHighpassFrequencyHz,
    &V::postHighpassQ,
    &V::noteAttackSeconds,
    &V::noteDecaySeconds,
    &V::noteSustainLevel,
    &V::noteReleaseSeconds,
    &V::noteStartPercent,
    nullptr, // DAW sync
    nullptr, // MIDI channel mode
    nullptr, // note mode
    nullptr, // record mode
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // input slots 1..8
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // input slots 9..15
    &V::resetEverySeconds,
    &V::resetToPercent,
    &V::bufferKeepFilterCutoffHz,
    &V::inputLivePercent,
};

constexpr int kFirstGlobalKind = 50;
constexpr std::array<std::optional<double> G::*, 16> kGlobalFields = {
    &G::recordThresholdDb,
    &G::lengthQuantizeBpm,
    &G::inputDb,
    &G::dryDb,
    &G::wetDb,
    &G::reverbPredelayMs,
    &G::reverbInputAmountPercent,
    &G::reverbInputLowpassHz,
    &G::reverbInputHighpassHz,
    &G::reverbDampingHz,
    &G::reverbModFrequencyHz,
    &G::reverbModDepthMs,
    nullptr, // global LFO
    nullptr, // rate scale
    nullptr, // record truncation
    &G::reverbShimmerPercent,
};
} // namespace

double LoopControlValues::*loopKindField(int kind) noexcept
{
    if (kind < 0 || kind > control_kind::kLastLoopKind)
        return nullptr;
    return kLoopFields[static_cast<std::size_t>(kind)];
}

std::optional<double> GlobalSettingsPatch::*globalKindField(int kind) noexcept
{
    if (kind < kFirstGlobalKind || kind > control_kind::kLastKind)
        return nullptr;
    return kGlobalFields[static_cast<std::size_t>(kind - kFirstGlobalKind)];
}
