/*
 * Maps global parameter kinds to fields of the cached settings and moves whole sets of settings
 * between the footer and the processor. Access by kind treats modes and switches one by one and
 * finds the plain numbers through a table of member pointers. Transfers of whole sets share one
 * list of field pairs, which builds a full patch, lays a patch over settings and follows the live
 * values.
 */
#include "FooterGlobals.h"

#include "ParameterValueArithmetic.h"

#include "ControlKinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
namespace k = control_kind;

// The plain numbers of kinds 50..61 and 65, in kind order; null for the kinds between that are not numbers.
constexpr int kFirstNumberKind = k::kRecordThreshold;
// Entry i belongs to kind kFirstNumberKind + i, so the order must match the kinds: kind 53 reads
// index 3, dryDb. The nulls hold the places of 62 to 64 so that kind 65 lands on index 15.
constexpr std::array<double GlobalSettings::*, 16> kNumberFields = {
    &GlobalSettings::recordThresholdDb,
    &GlobalSettings::lengthQuantizeBpm,
    &GlobalSettings::inputDb,
    &GlobalSettings::dryDb,
    &GlobalSettings::wetDb,
    &GlobalSettings::reverbPredelayMs,
    &GlobalSettings::reverbInputAmountPercent,
    &GlobalSettings::reverbInputLowpassHz,
    &GlobalSettings::reverbInputHighpassHz,
    &GlobalSettings::reverbDampingHz,
    &GlobalSettings::reverbModFrequencyHz,
    &GlobalSettings::reverbModDepthMs,
    nullptr, // Global LFO
    nullptr, // rate scale
    nullptr, // record truncation
    &GlobalSettings::reverbShimmerPercent,
};

double GlobalSettings::*numberField(int kind) noexcept
{
    // The range is tested before the subtraction, which would otherwise index outside the table.
    // Kinds outside it and kinds with a null entry give callers the same answer.
    if (kind < kFirstNumberKind || kind > k::kLastKind)
        return nullptr;
    return kNumberFields[static_cast<std::size_t>(kind - kFirstNumberKind)];
}

// Walks the same-named fields of a settings record and a patch, in record order.
template <typename Settings, typename Patch, typename Visit> void zipGlobalFields(Settings& s, Patch& p, Visit&& visit)
{
    // A setting missing from this list would be left out of the complete patch, the overlay and
    // the follow step alike, with no compile error.
    visit(s.inputDb, p.inputDb);
    visit(s.dryDb, p.dryDb);
    visit(s.wetDb, p.wetDb);
    visit(s.lengthQuantizeMode, p.lengthQuantizeMode);
    visit(s.rateScaleMode, p.rateScaleMode);
    visit(s.lengthQuantizeBpm, p.lengthQuantizeBpm);
    visit(s.reverbPredelayMs, p.reverbPredelayMs);
    visit(s.reverbInputAmountPercent, p.reverbInputAmountPercent);
    visit(s.reverbInputLowpassHz, p.reverbInputLowpassHz);
    visit(s.reverbInputHighpassHz, p.reverbInputHighpassHz);
    visit(s.reverbDampingHz, p.reverbDampingHz);
    visit(s.reverbModFrequencyHz, p.reverbModFrequencyHz);
    visit(s.reverbModDepthMs, p.reverbModDepthMs);
    visit(s.reverbShimmerPercent, p.reverbShimmerPercent);
    visit(s.recordChainEnabled, p.recordChainEnabled);
    visit(s.autoTruncationEnabled, p.autoTruncationEnabled);
    visit(s.recordThresholdDb, p.recordThresholdDb);
}

bool differs(double a, double b) noexcept
{
    // Written as a negated "within tolerance" so that NaN on either side counts as a difference.
    return !(std::abs(a - b) <= 1e-6);
}

// Doubles choose the overload above, because a plain function wins over an equally good template.
// Modes and switches come here and are compared exactly.
template <typename T> bool differs(T a, T b) noexcept
{
    return a != b;
}
} // namespace

std::optional<double> globalKindValue(const CachedGlobals& globals, int kind) noexcept
{
    switch (kind)
    {
    case k::kQuantizeResolution:
        return clampLengthQuantizeMode(globals.lengthQuantizeMode);
    case k::kRecordChain:
        return globals.recordChainEnabled ? 1.0 : 0.0;
    case k::kGlobalLfo:
        return globals.globalLfoEnabled ? 1.0 : 0.0;
    case k::kRateScale:
        return clampRateScaleMode(globals.rateScaleMode);
    case k::kRecordTruncation:
        return globals.autoTruncationEnabled ? 1.0 : 0.0;
    default:
        break;
    }
    if (const auto field = numberField(kind))
        return globals.*field;
    return std::nullopt;
}

void setGlobalKindValue(CachedGlobals& globals, int kind, double value) noexcept
{
    // The limit of a million either way keeps the conversion to int in range before the mode's own
    // clamp narrows it. Ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
    const auto wholeMode = [value] { return static_cast<int>(std::clamp(roundHalfToEven(value), -1.0e6, 1.0e6)); };
    switch (kind)
    {
    case k::kQuantizeResolution:
        globals.lengthQuantizeMode = static_cast<std::uint8_t>(clampLengthQuantizeMode(wholeMode()));
        return;
    case k::kRecordChain:
        globals.recordChainEnabled = value >= 0.5;
        return;
    case k::kQuantizeBpm:
        // The tempo is stored whole, with ties away from zero: 120.5 becomes 121.
        globals.lengthQuantizeBpm = roundHalfAwayFromZero(value);
        return;
    case k::kRateScale:
        globals.rateScaleMode = static_cast<std::uint8_t>(clampRateScaleMode(wholeMode()));
        return;
    case k::kRecordTruncation:
        globals.autoTruncationEnabled = value >= 0.5;
        return;
    default:
        break;
    }
    // The Global LFO kind also gets here, finds a null entry and changes nothing.
    if (const auto field = numberField(kind))
        globals.*field = value;
}

GlobalSettingsPatch completeGlobalSettingsPatch(const GlobalSettings& settings) noexcept
{
    GlobalSettingsPatch patch;
    zipGlobalFields(settings, patch, [](const auto& value, auto& present) { present = value; });
    return patch;
}

void overlayPresentGlobalSettings(GlobalSettings& settings, const GlobalSettingsPatch& patch) noexcept
{
    zipGlobalFields(settings, patch,
                    [](auto& value, const auto& present)
                    {
                        // An absent field leaves the setting as it was.
                        if (present.has_value())
                            value = *present;
                    });
}

bool followGlobalSettings(GlobalSettings& footer, const GlobalSettings& live) noexcept
{
    GlobalSettings incoming = live;
    // Rounding first keeps a live tempo of 120.4 from being reported as a change against a stored
    // 120 at each call.
    incoming.lengthQuantizeBpm = roundHalfToEven(live.lengthQuantizeBpm);
    bool changed = false;
    zipGlobalFields(footer, incoming,
                    [&changed](auto& value, const auto& next)
                    {
                        // The comparison must come before the assignment, which would make the two
                        // equal. A difference within the tolerance is still copied, just not
                        // reported.
                        changed = differs(value, next) || changed;
                        value = next;
                    });
    return changed;
}
