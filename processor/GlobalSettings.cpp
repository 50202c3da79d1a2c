/*
 * Holds the limits and mode tables of the global settings and moves whole or partial records in
 * and out of the live atomics. One field walk pairs each atomic with its counterpart in a record,
 * and loading, storing and patching differ only in the visitor they pass to it. Storing does not
 * clamp, so values have to go through the clamp functions beforehand.
 */
#include "GlobalSettings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

double clampLengthQuantizeBpm(double bpm) noexcept
{
    // Both limits are whole numbers, so rounding after the clamp cannot leave the range: 0.2 gives
    // 1 and 120.5 gives 120.
    return std::nearbyint(std::clamp(bpm, 1.0, 300.0));
}

double clampRecordThresholdDb(double db) noexcept
{
    return std::clamp(db, kRecordThresholdOffDb, 0.0);
}

namespace
{
struct QuantizeMode
{
    double fraction;
    const char* name;
};

// The position in the table is the mode number, so 3 means 1/8; inserting or reordering rows
// changes what existing mode numbers mean.
constexpr QuantizeMode kQuantizeModes[] = {
    {0.0, "UNQUANTIZED"}, {1.0 / 32.0, "1/32"}, {1.0 / 16.0, "1/16"}, {1.0 / 8.0, "1/8"},
    {1.0 / 4.0, "1/4"},   {1.0 / 2.0, "1/2"},   {1.0, "1"},
};
constexpr int kLastQuantizeMode = static_cast<int>(std::size(kQuantizeModes)) - 1;

constexpr const char* kRateScaleNames[] = {"0.1 semitone", "Major scale", "Minor scale", "Music Interval"};
constexpr int kLastRateScaleMode = static_cast<int>(std::size(kRateScaleNames)) - 1;
} // namespace

double lengthQuantizeFraction(std::uint8_t mode) noexcept
{
    return mode <= kLastQuantizeMode ? kQuantizeModes[mode].fraction : 0.0;
}

const char* lengthQuantizeModeName(std::uint8_t mode) noexcept
{
    return kQuantizeModes[mode <= kLastQuantizeMode ? mode : 0].name;
}

int clampLengthQuantizeMode(int mode) noexcept
{
    // Clamping and lookup treat unknown modes differently: 9 clamps to 6, a whole bar, but looked
    // up unclamped it reads as unquantised.
    return std::clamp(mode, 0, kLastQuantizeMode);
}

int clampLengthQuantizeMode(std::uint8_t mode) noexcept
{
    // The cast selects the int overload; without it this function would call itself without end.
    return clampLengthQuantizeMode(static_cast<int>(mode));
}

const char* rateScaleModeName(std::uint8_t mode) noexcept
{
    return kRateScaleNames[mode <= kLastRateScaleMode ? mode : 0];
}

int clampRateScaleMode(int mode) noexcept
{
    return std::clamp(mode, 0, kLastRateScaleMode);
}

int clampRateScaleMode(std::uint8_t mode) noexcept
{
    return clampRateScaleMode(static_cast<int>(mode));
}

// A setting left out of this walk would be skipped by load, store and both patch functions without
// any error.
template <typename A, typename B, typename Visit> void LiveGlobalSettings::zipFields(A& a, B& b, Visit&& visit)
{
    visit(a.inputDb, b.inputDb);
    visit(a.dryDb, b.dryDb);
    visit(a.wetDb, b.wetDb);
    visit(a.lengthQuantizeMode, b.lengthQuantizeMode);
    visit(a.rateScaleMode, b.rateScaleMode);
    visit(a.lengthQuantizeBpm, b.lengthQuantizeBpm);
    visit(a.reverbPredelayMs, b.reverbPredelayMs);
    visit(a.reverbInputAmountPercent, b.reverbInputAmountPercent);
    visit(a.reverbInputLowpassHz, b.reverbInputLowpassHz);
    visit(a.reverbInputHighpassHz, b.reverbInputHighpassHz);
    visit(a.reverbDampingHz, b.reverbDampingHz);
    visit(a.reverbModFrequencyHz, b.reverbModFrequencyHz);
    visit(a.reverbModDepthMs, b.reverbModDepthMs);
    visit(a.reverbShimmerPercent, b.reverbShimmerPercent);
    // From here the atomics have shorter names than the record fields, because the class uses the
    // full names for its accessors.
    visit(a.recordChain, b.recordChainEnabled);
    visit(a.autoTruncation, b.autoTruncationEnabled);
    visit(a.recordThreshold, b.recordThresholdDb);
}

GlobalSettings LiveGlobalSettings::load() const noexcept
{
    GlobalSettings settings;
    zipFields(*this, settings, [](const auto& field, auto& out) { out = field.load(std::memory_order_relaxed); });
    return settings;
}

void LiveGlobalSettings::store(const GlobalSettings& settings) noexcept
{
    zipFields(*this, settings, [](auto& field, const auto& value) { field.store(value, std::memory_order_relaxed); });
}

void LiveGlobalSettings::storePresent(const GlobalSettingsPatch& patch) noexcept
{
    zipFields(*this, patch,
              [](auto& field, const auto& value)
              {
                  // Tests presence, not the value, so a present false or 0 is stored too.
                  if (value.has_value())
                      field.store(*value, std::memory_order_relaxed);
              });
}

void LiveGlobalSettings::fillAbsent(GlobalSettingsPatch& patch) const noexcept
{
    zipFields(*this, patch,
              [](const auto& field, auto& value)
              {
                  // Present values stay untouched, and after the walk every optional in the patch
                  // is filled.
                  if (!value.has_value())
                      value = field.load(std::memory_order_relaxed);
              });
}
