/*
 * Moves loop and global settings between their records and JSON objects, driven by constant tables
 * whose rows pair two key spellings with a pointer to the record's field. Writing and reading walk
 * the same rows, so a row added to a table takes part in both directions and in both key styles.
 * Reading passes the field's current value as the fallback, so the caller fills the record with
 * defaults or live values first. The input percentages are an array rather than a row: the reader
 * looks them up itself, while a writer has to store them separately.
 */
#include "EditorDocumentKeys.h"

#include "EditorJson.h"

#include "SettingClamps.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Consulted for floating-point fields only: whole-number rows are clamped to their bounds whatever
// their rule says, and the switch has no range. The frequency rule is separate from a plain clamp
// because 0 means off, and a 20..20000 range would turn it into 20.
enum class Rule
{
    asIs,
    frequencyOrOff,
    clamped,
};

// One key of the table: a number, a whole number or the switch, under its two names, with its read rule.
struct LoopValueKey
{
    const char* presetName;
    const char* sessionName;
    // Exactly one of these three member pointers is set in each row, and the reader and writer
    // pick the JSON type by testing which. A row with none set would fall into their last branch
    // and go through a null member pointer.
    double LoopControlValues::*number = nullptr;
    std::int32_t LoopControlValues::*integer = nullptr;
    bool LoopControlValues::*boolean = nullptr;
    Rule rule = Rule::asIs;
    double lo = 0.0;
    double hi = 0.0;
};

using V = LoopControlValues;

// The bounds matter only together with the clamped rule; a row given that rule but no bounds would
// pin its value to 0.
constexpr LoopValueKey number(const char* preset, const char* session, double V::*field, Rule rule = Rule::asIs,
                              double lo = 0.0, double hi = 0.0)
{
    return {preset, session, field, nullptr, nullptr, rule, lo, hi};
}

// Whole-number rows start at 0 and need only their top value. The bounds are held as doubles so
// that one row type serves all kinds, and the reader casts them back to int.
constexpr LoopValueKey integer(const char* preset, const char* session, std::int32_t V::*field, int hi)
{
    return {preset, session, nullptr, field, nullptr, Rule::clamped, 0.0, static_cast<double>(hi)};
}

// Row order is the order in which properties are added to the object, and the strings are the
// stored format: renaming one makes the reader miss that value in documents already saved.
constexpr LoopValueKey kLoopValueKeys[] = {
    number("pan", "pan", &V::pan),
    number("volume_db", "volumeDb", &V::volumeDb),
    number("input_write_gain", "inputWriteGain", &V::inputWriteGain),
    number("buffer_keep_gain", "bufferKeepGain", &V::bufferKeepGain),
    number("buffer_keep_filter_cutoff_hz", "bufferKeepFilterCutoffHz", &V::bufferKeepFilterCutoffHz,
           Rule::frequencyOrOff),
    number("loop_start_seconds", "loopStartSeconds", &V::loopStartSeconds),
    number("loop_length_seconds", "loopLengthSeconds", &V::loopLengthSeconds),
    number("playback_rate", "playbackRate", &V::playbackRate),
    number("fade_time_seconds", "fadeTimeSeconds", &V::fadeTimeSeconds),
    number("send_bus1", "sendBus1", &V::sendBus1),
    number("tape_bias", "tapeBias", &V::tapeBias),
    number("tape_pregain", "tapePregain", &V::tapePregain),
    number("tape_bass_frequency_hz", "tapeBassFrequencyHz", &V::tapeBassFrequency),
    number("tape_bass_boost_db", "tapeBassBoostDb", &V::tapeBassBoost),
    number("tape_bass_q", "tapeBassQ", &V::tapeBassQ),
    integer("tape_stop_mode", "tapeStopMode", &V::tapeStopMode, 3),
    number("post_lowpass_hz", "postLowpassHz", &V::postLowpassFrequencyHz),
    number("post_lowpass_q", "postLowpassQ", &V::postLowpassQ),
    number("post_highpass_hz", "postHighpassHz", &V::postHighpassFrequencyHz),
    number("post_highpass_q", "postHighpassQ", &V::postHighpassQ),
    number("note_attack_seconds", "noteAttackSeconds", &V::noteAttackSeconds),
    number("note_decay_seconds", "noteDecaySeconds", &V::noteDecaySeconds),
    number("note_sustain_level", "noteSustainLevel", &V::noteSustainLevel),
    number("note_release_seconds", "noteReleaseSeconds", &V::noteReleaseSeconds),
    number("note_start_percent", "noteStartPercent", &V::noteStartPercent),
    number("reset_every_seconds", "resetEverySeconds", &V::resetEverySeconds),
    number("reset_to_percent", "resetToPercent", &V::resetToPercent),
    integer("midi_channel_mode", "midiChannelMode", &V::midiChannelMode, 17),
    integer("note_mode", "noteMode", &V::noteMode, 1),
    integer("record_mode", "recordMode", &V::recordMode, 1),
    number("input_live_percent", "inputLivePercent", &V::inputLivePercent, Rule::clamped, 0.0, 100.0),
    {"daw_sync_enabled", "dawSyncEnabled", nullptr, nullptr, &V::dawSyncEnabled},
};

// Bounds the array elements only; the live input percentage carries its own upper bound in its
// table row.
constexpr double kMaxInputPercent = 100.0;

// A global value stored as a plain number.
struct GlobalNumberKey
{
    const char* presetName;
    const char* sessionName;
    double GlobalSettings::*field;
};

// These rows carry no rule or bounds, so a value needing a limit on reading cannot be expressed
// here without extending the row type.
constexpr GlobalNumberKey kLevelAndReverbKeys[] = {
    {"input_db", "inputDb", &GlobalSettings::inputDb},
    {"dry_db", "dryDb", &GlobalSettings::dryDb},
    {"wet_db", "wetDb", &GlobalSettings::wetDb},
    {"reverb_predelay_ms", "reverbPredelayMs", &GlobalSettings::reverbPredelayMs},
    {"reverb_input_amount_percent", "reverbInputAmountPercent", &GlobalSettings::reverbInputAmountPercent},
    {"reverb_input_lowpass_hz", "reverbInputLowpassHz", &GlobalSettings::reverbInputLowpassHz},
    {"reverb_input_highpass_hz", "reverbInputHighpassHz", &GlobalSettings::reverbInputHighpassHz},
    {"reverb_damping_hz", "reverbDampingHz", &GlobalSettings::reverbDampingHz},
    {"reverb_mod_frequency_hz", "reverbModFrequencyHz", &GlobalSettings::reverbModFrequencyHz},
    {"reverb_mod_depth_ms", "reverbModDepthMs", &GlobalSettings::reverbModDepthMs},
    {"reverb_shimmer_percent", "reverbShimmerPercent", &GlobalSettings::reverbShimmerPercent},
};

// Accepts any row type that has both name members, which lets the two tables share it.
template <typename Key> juce::Identifier keyName(const Key& key, KeyStyle style)
{
    return style == KeyStyle::preset ? key.presetName : key.sessionName;
}
} // namespace

void writeLevelAndReverbValues(juce::DynamicObject& object, const GlobalSettings& values, KeyStyle style)
{
    for (const auto& key : kLevelAndReverbKeys)
        object.setProperty(keyName(key, style), values.*key.field);
}

void readLevelAndReverbValues(const juce::var& object, GlobalSettings& values, KeyStyle style)
{
    for (const auto& key : kLevelAndReverbKeys)
        values.*key.field = readJsonNumber(object, keyName(key, style), values.*key.field);
}

// A caller of writeLoopValues stores the result of inputPercentagesToVar under this key;
// readLoopValues uses the same key, so the two sides cannot drift apart.
juce::Identifier inputPercentagesKey(KeyStyle style)
{
    return style == KeyStyle::preset ? "loop_input_percent_by_loop_number" : "loopInputPercentByLoopNumber";
}

void writeLoopValues(juce::DynamicObject& object, const LoopControlValues& values, KeyStyle style)
{
    for (const auto& key : kLoopValueKeys)
    {
        const auto name = keyName(key, style);
        // The order of these tests mirrors the one-pointer-per-row rule: the final branch takes
        // the boolean without checking it.
        if (key.number != nullptr)
            object.setProperty(name, values.*key.number);
        else if (key.integer != nullptr)
            object.setProperty(name, static_cast<int>(values.*key.integer));
        else
            object.setProperty(name, values.*key.boolean);
    }
}

juce::var inputPercentagesToVar(const LoopControlValues& values)
{
    // Position is the only link between an element and its loop, so every value is added,
    // including zeros, to keep later ones in their places.
    juce::Array<juce::var> percentages;
    for (const double percent : values.loopInputPercentByLoopNumber)
        percentages.add(percent);
    return percentages;
}

void readLoopValues(const juce::var& object, LoopControlValues& values, KeyStyle style)
{
    // The percentages lookup below dereferences the object pointer, which is null for a value that
    // is not an object, so this return has to come first.
    if (!isJsonObject(object))
        return;
    for (const auto& key : kLoopValueKeys)
    {
        const auto name = keyName(key, style);
        if (key.boolean != nullptr)
        {
            values.*key.boolean = readBoolProperty(object, name, values.*key.boolean);
        }
        else if (key.integer != nullptr)
        {
            // A stored tape stop mode of 7.8 becomes 7 and then 3, the top of its row's range.
            values.*key.integer = readClampedInteger(object, name, values.*key.integer, static_cast<int>(key.lo),
                                                     static_cast<int>(key.hi));
        }
        else
        {
            // When the key is missing or mistyped, this is the value already held, and it still
            // passes through the row's rule; a value within range comes out unchanged.
            const double read = readJsonNumber(object, name, values.*key.number);
            if (key.rule == Rule::frequencyOrOff)
                values.*key.number = kovo::clampFrequencyOrOff(read);
            else if (key.rule == Rule::clamped)
                values.*key.number = std::clamp(read, key.lo, key.hi);
            else
                values.*key.number = read;
        }
    }

    // A missing key yields a void value, and its getArray, like that of any non-array, returns
    // null, so the percentages already held stay as they are.
    const auto& percentages = object.getDynamicObject()->getProperty(inputPercentagesKey(style));
    if (const auto* elements = percentages.getArray())
    {
        // A shorter array leaves the remaining loops untouched, and elements past the last loop
        // are ignored, which keeps the index inside the record's array.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(elements->size()), kMaxLoops);
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& element = elements->getReference(static_cast<int>(i));
            // A skipped element still uses up its position: [50, "x", 130] sets the first loop to
            // 50, leaves the second alone and sets the third to 100.
            if (isJsonNumber(element))
                values.loopInputPercentByLoopNumber[i] =
                    std::clamp(static_cast<double>(element), 0.0, kMaxInputPercent);
        }
    }
}
