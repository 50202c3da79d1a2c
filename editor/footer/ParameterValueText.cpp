/*
 * Formats parameter values as text, once for display with units and once as bare numbers for
 * typing. Both paths convert the stored value to the unit the user sees, such as percent, beats,
 * milliseconds or the frequency of a note, and the typing path must mirror the conversions in
 * parseEditedValue. Number output funnels through whole and fixed, while switch-like kinds are
 * first reduced to an integer mode. Nothing is stored between calls.
 */
#include "ParameterValueText.h"

#include "FooterParameterKinds.h"
#include "ParameterValueArithmetic.h"

#include "GlobalSettings.h"
#include "SettingClamps.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace k = control_kind;

// A value rounded to the nearest integer (ties to even) and written without decimals.
juce::String whole(double value)
{
    const double rounded = roundHalfToEven(value);
    // Converting to int64 is undefined for non-finite or too large values, so these are written as
    // floating-point text and cut at the point. For the rest, the integer also drops a negative
    // zero: -0.4 gives "0".
    if (!std::isfinite(rounded) || std::abs(rounded) > 9.0e18)
        return juce::String(rounded, 1).upToFirstOccurrenceOf(".", false, false);
    return juce::String(static_cast<juce::int64>(rounded));
}

// The framework's fixed-decimals text; it reads 0 decimals as "as many as needed", so whole numbers go through
// whole().
juce::String fixed(double value, int decimals)
{
    if (decimals <= 0)
        return whole(value);
    return juce::String(value, decimals);
}

juce::String onOff(double value)
{
    return value >= 0.5 ? "ON" : "OFF";
}

int wholeMode(double value)
{
    // NaN is tested separately because std::clamp would pass it through; the clamp then brings
    // infinities and huge values into int range before the cast.
    const double rounded = roundHalfToEven(value);
    if (std::isnan(rounded))
        return 0;
    return static_cast<int>(std::clamp(rounded, -1.0e6, 1.0e6));
}

juce::String beatsText(double seconds, const FooterQuantize& quantize)
{
    return fixed(quantize.beatsOf(seconds), 3) + " beats";
}

// The decimals the value editor offers a plain kind: as many as its step needs, at least one.
int editableDecimalsForStep(double step)
{
    // Looks for the smallest power of ten that makes the step whole: 0.25 becomes 25 at i = 2,
    // giving two decimals. A step of 1 matches at i = 0 and is raised to one decimal; a step that
    // never matches keeps 6.
    int decimals = 6;
    for (int i = 0; i <= 6; ++i)
    {
        const double scaled = step * std::pow(10.0, i);
        if (std::abs(scaled - std::round(scaled)) <= 1e-9)
        {
            decimals = i;
            break;
        }
    }
    return std::max(1, decimals);
}
} // namespace

juce::String parameterDisplayName(int kind, std::optional<int> inputSourceLoopNumber)
{
    // Slots count from 0, so the fallback number is the slot plus one.
    if (const auto slot = inputSlotOf(kind))
        return "Input Loop " + juce::String(inputSourceLoopNumber.value_or(*slot + 1));
    return parameterBaseName(kind);
}

juce::String rateText(double rate)
{
    // The semitones describe the magnitude, so 0.5 and -0.5 both show -12.0 st. A rate of 0 has no
    // logarithm and shows +0.0 st; offsets that would round to zero are cleared, as they could
    // otherwise print as "-0.0".
    double semitones = std::abs(rate) > 1e-12 ? 12.0 * std::log2(std::abs(rate)) : 0.0;
    if (std::abs(semitones) < 0.05)
        semitones = 0.0;
    return juce::String::formatted("%.2f (%+.1f st)", rate, semitones);
}

juce::String midiChannelText(int mode)
{
    if (mode <= 0)
        return "NONE";
    if (mode == 1)
        return "ANY";
    // Mode 2 is channel 1 and mode 17 is channel 16; higher modes show as CH 16.
    return "CH " + juce::String(std::min(mode, 17) - 1);
}

juce::String noteModeText(int mode)
{
    return mode > 0 ? "One-shot" : "Mellotron";
}

juce::String recordModeText(int mode)
{
    return mode > 0 ? "Once" : "Continuous";
}

juce::String tapeStopModeText(int mode)
{
    if (mode == 1)
        return "Start";
    if (mode == 2)
        return "Stop";
    if (mode >= 3)
        return "Start+Stop";
    return "None";
}

juce::String parameterValueText(int kind, double value, const ValueTextContext& context)
{
    // Input slots are recognised by inputSlotOf and not by a case label, so they are handled ahead
    // of the switch.
    if (inputSlotOf(kind))
        return whole(value) + "%";
    switch (kind)
    {
    case k::kVolume:
        if (value <= -159.999999999)
            return "-inf dB";
        return fixed(value, 1) + "dB";
    case k::kRecordKeep:
    case k::kRecordNew:
    case k::kReverbSend:
    case k::kNoteSustain:
        return whole(value * 100.0) + "%";
    case k::kLoopLength:
        if (context.quantize.isOn())
            return beatsText(value, context.quantize);
        // The limit lies a hair above 2 s, so a length of 2 s with a small rounding error still
        // shows as "2000 ms".
        if (value <= kLoopLengthInMillisecondsUpTo)
            return whole(value * 1000.0) + " ms";
        return fixed(value, 1) + "s";
    case k::kLoopStart:
        return fixed(value, 1) + "s";
    case k::kRate:
        return rateText(value);
    case k::kFadeTime:
    case k::kNoteAttack:
    case k::kNoteDecay:
    case k::kNoteRelease:
        return fixed(value, 2) + "s";
    case k::kTapeStop:
        return tapeStopModeText(wholeMode(value));
    case k::kTapeGain:
        // The stored gain is the amount above unity: 0.5 shows as "x1.50".
        return "x" + fixed(value + 1.0, 2);
    case k::kBassFrequency:
        // The stored value is a MIDI note, so 36 shows as "65.41Hz".
        return fixed(midiNoteToFrequency(wholeMode(value)), 2) + "Hz";
    case k::kBassBoost:
        return "+" + fixed(value, 1) + "dB";
    case k::kPostLowpass:
    case k::kPostHighpass:
    case k::kReverbInputLowpass:
    case k::kReverbInputHighpass:
    case k::kReverbDamping:
        return fixed(value, 1) + "Hz";
    case k::kNoteStartPercent:
    case k::kResetTo:
    case k::kInputLive:
        return whole(value) + "%";
    case k::kDawSync:
    case k::kRecordChain:
    case k::kGlobalLfo:
    case k::kRecordTruncation:
        return onOff(value);
    case k::kMidiChannel:
        return midiChannelText(wholeMode(value));
    case k::kNoteMode:
        return noteModeText(wholeMode(value));
    case k::kRecordMode:
        return recordModeText(wholeMode(value));
    case k::kResetEvery:
        // Tested before the quantiser, so that a zero interval shows "Off" and not "0.000 beats".
        if (value <= 1e-9)
            return "Off";
        if (context.quantize.isOn())
            return beatsText(value, context.quantize);
        return fixed(value, 3) + "s";
    case k::kRecordKeepFrequency:
        if (kovo::isFrequencyOff(value))
            return "All";
        // The switch to thousands comes just above 999, so 999.6 shows as "1.0k" and not as
        // "1000Hz".
        if (value > 999.0)
            return fixed(value / 1000.0, 1) + "k";
        return whole(value) + "Hz";
    case k::kPreset:
        return context.presetName;
    case k::kQuantizeResolution:
        // The mode is read from the context and value is ignored, so the caller must fill in
        // context.quantize for this kind.
        return lengthQuantizeModeName(static_cast<std::uint8_t>(clampLengthQuantizeMode(context.quantize.mode)));
    case k::kRecordThreshold:
        if (value <= -119.999999)
            return "OFF";
        return fixed(value, 1) + " dBFS";
    case k::kQuantizeBpm:
        return whole(value) + " BPM";
    case k::kInput:
    case k::kDry:
    case k::kWet:
        return fixed(value, 1) + "dB";
    case k::kReverbPredelay:
        return fixed(value, 1) + "ms";
    case k::kReverbInput:
    case k::kReverbShimmer:
        return fixed(value, 1) + "%";
    case k::kReverbModFrequency:
        return fixed(value, 2) + "Hz";
    case k::kReverbModDepth:
        return fixed(value, 2) + "ms";
    case k::kRateScale:
        return rateScaleModeName(static_cast<std::uint8_t>(clampRateScaleMode(wholeMode(value))));
    default:
        return fixed(value, 2);
    }
}

juce::String formatTrimmedNumber(double value, int decimals)
{
    auto text = fixed(value, std::clamp(decimals, 0, 6));
    // Without this test, trimming would turn "100" into "1". Zeros go before the point: "10.00"
    // becomes "10." and then "10".
    if (text.containsChar('.'))
    {
        text = text.trimCharactersAtEnd("0");
        text = text.trimCharactersAtEnd(".");
    }
    // A small negative value can round to "-0.00", which the trimming leaves as "-0".
    if (text.isEmpty() || text == "-0")
        return "0";
    return text;
}

juce::String editableValueText(int kind, double value, const FooterQuantize& quantize)
{
    switch (kind)
    {
    case k::kRecordKeep:
    case k::kRecordNew:
    case k::kReverbSend:
    case k::kNoteSustain:
        return formatTrimmedNumber(value * 100.0, 2);
    case k::kResetTo:
        return formatTrimmedNumber(value, 2);
    case k::kLoopLength:
        if (quantize.isOn())
            return formatTrimmedNumber(quantize.beatsOf(value), 3);
        // This is the same limit that parseEditedValue applies to the value at the start of
        // typing; if the two differed, unchanged text would be read back in the wrong unit.
        if (value <= kLoopLengthInMillisecondsUpTo)
            return formatTrimmedNumber(value * 1000.0, 3);
        return formatTrimmedNumber(value, 3);
    case k::kTapeGain:
        return formatTrimmedNumber(value + 1.0, 3);
    case k::kBassFrequency:
        return formatTrimmedNumber(midiNoteToFrequency(wholeMode(value)), 3);
    case k::kResetEvery:
        if (quantize.isOn())
            return formatTrimmedNumber(quantize.beatsOf(value), 3);
        return formatTrimmedNumber(value, 3);
    case k::kRecordKeepFrequency:
        // parseEditedValue accepts this word in any case and returns 0 for it.
        if (kovo::isFrequencyOff(value))
            return "all";
        return formatTrimmedNumber(kovo::clampFrequencyOrOff(value), 3);
    case k::kInputLive:
        return formatTrimmedNumber(value, 0);
    default:
        // The step sets the precision offered, so a value lying between steps is rounded in the
        // text.
        return formatTrimmedNumber(value, editableDecimalsForStep(parameterStep(kind)));
    }
}
