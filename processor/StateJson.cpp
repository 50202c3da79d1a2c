/*
 * Turns a control snapshot into one JSON document, and a document back into a replacement for the
 * whole control state. Both directions walk the same key tables, whose rows tie a JSON name to
 * member pointers, so one row serves writing and reading alike. Reading parses the text within
 * bounds, settles the version, then takes the global block, the loops and the active loop in turn;
 * the version comes first because global oscillator indexes depend on it. Missing values fall back
 * to live settings, the published block or a loop's defaults instead of failing the document.
 */
#include "StateJson.h"

#include "ControlKinds.h"
#include "SettingClamps.h"
#include "StateText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Also the version assumed for a document whose schemaVersion is missing or not a number.
constexpr int kFirstStateJsonVersion = 1;
constexpr int kMaxLengthQuantizeMode = 6;
constexpr int kMaxRateScaleMode = 3;
constexpr int kJsonDecimalPlaces = 15;

// The highest loop kind of each document version, from version 1 on: the global kinds followed it.
constexpr int kLastLoopKindOfVersion[] = {27, 42, 44, 45, control_kind::kLastLoopKind};

// One number or whole-number field of a loop's values, under its key, in document order.
struct LoopValueKey
{
    const char* name;
    // Exactly one of the two member pointers is set. The writer and the reader test this one and
    // use the other when it is null.
    double LoopControlValues::*number;
    std::int32_t LoopControlValues::*integer;
};

constexpr LoopValueKey number(const char* name, double LoopControlValues::*field)
{
    return {name, field, nullptr};
}

constexpr LoopValueKey integer(const char* name, std::int32_t LoopControlValues::*field)
{
    return {name, nullptr, field};
}

using V = LoopControlValues;
// Drives both writeLoop and readLoop, so a new row is saved and restored without further code.
// Renaming a key makes values saved under the old name read as missing.
constexpr LoopValueKey kLoopValueKeys[] = {
    number("pan", &V::pan),
    number("volumeDb", &V::volumeDb),
    number("inputWriteGain", &V::inputWriteGain),
    number("bufferKeepGain", &V::bufferKeepGain),
    number("bufferKeepFilterCutoffHz", &V::bufferKeepFilterCutoffHz),
    number("loopStartSeconds", &V::loopStartSeconds),
    number("loopLengthSeconds", &V::loopLengthSeconds),
    number("playbackRate", &V::playbackRate),
    number("fadeTimeSeconds", &V::fadeTimeSeconds),
    number("sendBus1", &V::sendBus1),
    number("tapeBias", &V::tapeBias),
    number("tapePregain", &V::tapePregain),
    number("tapeBassFrequency", &V::tapeBassFrequency),
    number("tapeBassBoost", &V::tapeBassBoost),
    number("tapeBassQ", &V::tapeBassQ),
    integer("tapeStopMode", &V::tapeStopMode),
    number("postLowpassFrequencyHz", &V::postLowpassFrequencyHz),
    number("postLowpassQ", &V::postLowpassQ),
    number("postHighpassFrequencyHz", &V::postHighpassFrequencyHz),
    number("postHighpassQ", &V::postHighpassQ),
    number("noteAttackSeconds", &V::noteAttackSeconds),
    number("noteDecaySeconds", &V::noteDecaySeconds),
    number("noteSustainLevel", &V::noteSustainLevel),
    number("noteReleaseSeconds", &V::noteReleaseSeconds),
    number("noteStartPercent", &V::noteStartPercent),
    number("resetEverySeconds", &V::resetEverySeconds),
    number("resetToPercent", &V::resetToPercent),
    integer("midiChannelMode", &V::midiChannelMode),
    integer("noteMode", &V::noteMode),
    integer("recordMode", &V::recordMode),
    number("inputLivePercent", &V::inputLivePercent),
};

// A global setting held as a number, with the live setting that stands in when a document leaves it out.
struct GlobalNumberKey
{
    const char* name;
    // Empty means the setting has no value to write, and its key is then left out of the document.
    std::optional<double> GlobalSettingsPatch::*patch;
    double GlobalSettings::*live;
};

using P = GlobalSettingsPatch;
using G = GlobalSettings;
// The number keys are split into groups because the two modes and the switches are written between
// them; the split fixes the order of the text and means nothing to the reader.
constexpr GlobalNumberKey kLevelKeys[] = {
    {"inputDb", &P::inputDb, &G::inputDb},
    {"dryDb", &P::dryDb, &G::dryDb},
    {"wetDb", &P::wetDb, &G::wetDb},
};
constexpr GlobalNumberKey kTempoAndReverbKeys[] = {
    {"lengthQuantizeBpm", &P::lengthQuantizeBpm, &G::lengthQuantizeBpm},
    {"reverbPredelayMs", &P::reverbPredelayMs, &G::reverbPredelayMs},
    {"reverbInputAmountPercent", &P::reverbInputAmountPercent, &G::reverbInputAmountPercent},
    {"reverbInputLowpassHz", &P::reverbInputLowpassHz, &G::reverbInputLowpassHz},
    {"reverbInputHighpassHz", &P::reverbInputHighpassHz, &G::reverbInputHighpassHz},
    {"reverbDampingHz", &P::reverbDampingHz, &G::reverbDampingHz},
    {"reverbModFrequencyHz", &P::reverbModFrequencyHz, &G::reverbModFrequencyHz},
    {"reverbModDepthMs", &P::reverbModDepthMs, &G::reverbModDepthMs},
    {"reverbShimmerPercent", &P::reverbShimmerPercent, &G::reverbShimmerPercent},
};
constexpr GlobalNumberKey kThresholdKey = {"recordThresholdDb", &P::recordThresholdDb, &G::recordThresholdDb};

struct GlobalSwitchKey
{
    const char* name;
    std::optional<bool> GlobalSettingsPatch::*patch;
    bool GlobalSettings::*live;
};
constexpr GlobalSwitchKey kSwitchKeys[] = {
    {"recordChainEnabled", &P::recordChainEnabled, &G::recordChainEnabled},
    {"autoTruncationEnabled", &P::autoTruncationEnabled, &G::autoTruncationEnabled},
};

const juce::Identifier kSchemaVersion("schemaVersion");
const juce::Identifier kActiveLoopIndex("activeLoopIndex");
const juce::Identifier kActiveLoopNumber("activeLoopNumber");
const juce::Identifier kGlobal("global");
const juce::Identifier kLoops("loops");
const juce::Identifier kLfos("lfos");
const juce::Identifier kLengthQuantizeMode("lengthQuantizeMode");
const juce::Identifier kRateScaleMode("rateScaleMode");
const juce::Identifier kLoopNumber("loopNumber");
const juce::Identifier kDawSyncEnabled("dawSyncEnabled");
const juce::Identifier kLoopInputPercent("loopInputPercentByLoopNumber");
const juce::Identifier kLfoIndex("index");
const juce::Identifier kLfoEnabled("enabled");
const juce::Identifier kLfoInitialized("initialized");
const juce::Identifier kLfoMin("min");
const juce::Identifier kLfoMax("max");
const juce::Identifier kLfoPeriod("period");
const juce::Identifier kLfoPhase("phase");

// The framework counts arrays as objects too; a JSON object is what holds named properties.
bool isJsonObject(const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}

bool isNumber(const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Truncation toward zero that stays defined for numbers far outside int (a document may hold 1e300).
int truncateToInt(double value) noexcept
{
    // Clamping leaves NaN as it is, and converting NaN to int is undefined, so it has to be caught
    // first.
    if (std::isnan(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Both int limits are exact as doubles, so the clamped value always fits: 1e300 becomes
    // 2147483647, and -2.7 becomes -2.
    return static_cast<int>(std::clamp(std::trunc(value), lowest, highest));
}

// The property as a whole number when it is a number, else the fallback.
int readIntegerProperty(const juce::var& object, const juce::Identifier& key, int fallback)
{
    const auto& value = object.getProperty(key, {});
    return isNumber(value) ? truncateToInt(static_cast<double>(value)) : fallback;
}

// Strict about the type: a stored 1 or "true" is not a boolean and gives the fallback.
bool readBoolProperty(const juce::var& object, const juce::Identifier& key, bool fallback)
{
    const auto& value = object.getProperty(key, {});
    return value.isBool() ? static_cast<bool>(value) : fallback;
}

juce::var makeObject()
{
    // The var shares ownership of the new object by reference count, so nothing deletes it by
    // hand, and copies of the var refer to the same object.
    return juce::var(new juce::DynamicObject());
}

// The object must hold a DynamicObject, as one from makeObject does; the pointer is used without a
// check.
void set(juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty(key, value);
}

template <std::size_t N> juce::var writeLfos(const std::array<LfoState, N>& lfos)
{
    juce::Array<juce::var> written;
    for (std::size_t index = 0; index < N; ++index)
    {
        const auto& lfo = lfos[index];
        // An oscillator that is neither enabled nor initialized is left out, along with its range,
        // period and phase. The stored index keeps the others in place: if only oscillator 5 is in
        // use, the array has one element with index 5.
        if (!lfo.enabled && !lfo.initialized)
            continue;
        auto object = makeObject();
        set(object, kLfoIndex, static_cast<int>(index));
        set(object, kLfoEnabled, lfo.enabled);
        set(object, kLfoInitialized, lfo.initialized);
        set(object, kLfoMin, lfo.min);
        set(object, kLfoMax, lfo.max);
        set(object, kLfoPeriod, lfo.period);
        set(object, kLfoPhase, lfo.phase);
        written.add(object);
    }
    return written;
}

juce::var writeGlobal(const GlobalControlState& global)
{
    auto object = makeObject();
    const auto writeNumber = [&object, &global](const GlobalNumberKey& key)
    {
        // Leaves the key out when the patch is empty; readGlobal then fills that setting from the
        // live settings.
        if (const auto& value = global.*key.patch)
            set(object, key.name, *value);
    };
    for (const auto& key : kLevelKeys)
        writeNumber(key);
    if (global.lengthQuantizeMode)
        set(object, kLengthQuantizeMode, static_cast<int>(*global.lengthQuantizeMode));
    if (global.rateScaleMode)
        set(object, kRateScaleMode, clampRateScaleMode(*global.rateScaleMode));
    for (const auto& key : kTempoAndReverbKeys)
        writeNumber(key);
    for (const auto& key : kSwitchKeys)
        if (const auto& value = global.*key.patch)
            set(object, key.name, *value);
    writeNumber(kThresholdKey);
    set(object, kLfos, writeLfos(global.lfos));
    return object;
}

juce::var writeLoop(unsigned loopNumber, const LoopControlState& state)
{
    auto object = makeObject();
    set(object, kLoopNumber, static_cast<int>(loopNumber));
    for (const auto& key : kLoopValueKeys)
    {
        // The pointers are to members of LoopControlValues and reach into the loop state through
        // its base class.
        if (key.number != nullptr)
            set(object, key.name, state.*key.number);
        else
            set(object, key.name, static_cast<int>(state.*key.integer));
    }
    set(object, kDawSyncEnabled, state.dawSyncEnabled);
    // The position in this array is the only record of which slot a percentage belongs to, so
    // every slot is written, in order.
    juce::Array<juce::var> percents;
    for (const double percent : state.loopInputPercentByLoopNumber)
        percents.add(percent);
    set(object, kLoopInputPercent, percents);
    set(object, kLfos, writeLfos(state.lfos.oscillators()));
    return object;
}

// The oscillator an element describes; the index is the caller's business.
LfoState readLfo(const juce::var& element)
{
    // A default oscillator supplies the numbers an element leaves out; the two flags fall back to
    // false instead.
    const LfoState defaults;
    LfoState lfo;
    lfo.enabled = readBoolProperty(element, kLfoEnabled, false);
    lfo.initialized = readBoolProperty(element, kLfoInitialized, false);
    lfo.min = readNumberProperty(element, kLfoMin, defaults.min);
    lfo.max = readNumberProperty(element, kLfoMax, defaults.max);
    lfo.period = readNumberProperty(element, kLfoPeriod, defaults.period);
    lfo.phase = readNumberProperty(element, kLfoPhase, defaults.phase);
    return lfo;
}

// Fills oscillators from an "lfos" array; mapIndex turns a stored index into a kind, and indexes outside the
// array are skipped. A later element for the same kind wins.
template <typename Oscillators, typename MapIndex>
void readLfos(const juce::var& array, Oscillators& lfos, MapIndex&& mapIndex)
{
    const std::size_t N = lfos.size();
    const auto* elements = array.getArray();
    // A missing or non-array value leaves the oscillators as the caller prepared them.
    if (elements == nullptr)
        return;
    for (const auto& element : *elements)
    {
        if (!isJsonObject(element))
            continue;
        // A missing index becomes -1, which mapIndex has to keep negative so that the element is
        // skipped below.
        const int index = mapIndex(readIntegerProperty(element, kLfoIndex, -1));
        if (index < 0 || static_cast<std::size_t>(index) >= N)
            continue;
        // Replaces the whole oscillator, so nothing from an earlier element with the same index
        // remains.
        lfos[static_cast<std::size_t>(index)] = readLfo(element);
    }
}

// The global block arrives holding the published values. Numbers and switches are all overwritten,
// from the document or else from the live settings.
void readGlobal(const juce::var& object, const GlobalSettings& live, int version, GlobalControlState& global)
{
    const auto readNumber = [&object, &global, &live](const GlobalNumberKey& key)
    { global.*key.patch = readNumberProperty(object, key.name, live.*key.live); };
    for (const auto& key : kLevelKeys)
        readNumber(key);
    for (const auto& key : kTempoAndReverbKeys)
        readNumber(key);
    readNumber(kThresholdKey);
    // Relies on the tempo loop above having filled this optional, since an empty one must not be
    // dereferenced. A stored 119.6 becomes 120.
    global.lengthQuantizeBpm = std::round(*global.lengthQuantizeBpm);

    // A document without this key keeps the published mode. With the key, the number is limited to
    // the range, so 9 becomes 6, and a value that is not a number reads as 0.
    if (object.hasProperty(kLengthQuantizeMode))
        global.lengthQuantizeMode = static_cast<std::uint8_t>(
            std::clamp(readIntegerProperty(object, kLengthQuantizeMode, 0), 0, kMaxLengthQuantizeMode));
    // Unlike the length mode, this one is assigned even when the key is missing, and then becomes
    // 0.
    global.rateScaleMode =
        static_cast<std::uint8_t>(std::clamp(readIntegerProperty(object, kRateScaleMode, 0), 0, kMaxRateScaleMode));
    for (const auto& key : kSwitchKeys)
        global.*key.patch = readBoolProperty(object, key.name, live.*key.live);

    global.dirty = true;
    // The writer omits idle oscillators and readLfos touches only those listed, so without this
    // reset the published ones would survive a document that does not mention them.
    global.lfos = {};
    readLfos(object.getProperty(kLfos, {}), global.lfos,
             [version](int index) { return index < 0 ? index : remapGlobalLfoIndex(index, version); });
}

LoopControlState readLoop(const juce::var& object, const LoopControlValues& current)
{
    // Keys missing from the document keep the value this starting state gives them, and so do
    // slots and oscillators that are not listed.
    auto state = makeDefaultLoopSettings(current);
    for (const auto& key : kLoopValueKeys)
    {
        if (key.number != nullptr)
            state.*key.number = readNumberProperty(object, key.name, state.*key.number);
        else
            state.*key.integer = readIntegerProperty(object, key.name, state.*key.integer);
    }
    state.bufferKeepFilterCutoffHz = kovo::clampFrequencyOrOff(state.bufferKeepFilterCutoffHz);
    // Limits the percentage before it enters the state: 140 becomes 100 and -5 becomes 0.
    state.inputLivePercent = std::clamp(state.inputLivePercent, 0.0, 100.0);
    state.dawSyncEnabled = readBoolProperty(object, kDawSyncEnabled, state.dawSyncEnabled);

    if (const auto* percents = object.getProperty(kLoopInputPercent, {}).getArray())
    {
        // Entries past kMaxLoops are ignored, and a shorter list leaves the remaining slots as
        // they were.
        const auto count = std::min(static_cast<std::size_t>(percents->size()), kMaxLoops);
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& percent = percents->getReference(static_cast<int>(j));
            // An entry of another type leaves its slot alone without shifting the entries after
            // it.
            if (isNumber(percent))
                state.loopInputPercentByLoopNumber[j] = std::clamp(static_cast<double>(percent), 0.0, 100.0);
        }
    }
    // Loop kinds come before the global ones and kept their indexes in every version, so no
    // remapping is needed here.
    readLfos(object.getProperty(kLfos, {}), state.lfos, [](int index) { return index; });
    state.dirty = true;
    return state;
}

int readVersion(const juce::var& root)
{
    const auto& stored = root.getProperty(kSchemaVersion, {});
    const int version = isNumber(stored) ? truncateToInt(static_cast<double>(stored)) : kFirstStateJsonVersion;
    // A stored 0 reads as version 1 and a stored 9 as version 5.
    return std::clamp(version, kFirstStateJsonVersion, kStateJsonVersion);
}

// A loop number 1..16 that a listed loop has.
std::optional<kovo::VoiceHandle> listedLoopNumbered(const PublishedLoopList& list, int number)
{
    // Checked while the number is still signed, because -1 converted to unsigned would become a
    // huge loop number.
    if (number < static_cast<int>(kFirstLoopNumber) || number > static_cast<int>(kLastLoopNumber))
        return std::nullopt;
    return list.findLoopByNumber(static_cast<unsigned>(number));
}
} // namespace

double readNumberProperty(const juce::var& value, const juce::Identifier& key, double fallback)
{
    if (!isJsonObject(value))
        return fallback;
    const auto& property = value.getProperty(key, {});
    return isNumber(property) ? static_cast<double>(property) : fallback;
}

int remapGlobalLfoIndex(int index, int version) noexcept
{
    // The version picks an entry of the table below, so it is brought into range even when the
    // caller has not done so.
    const int clamped = std::clamp(version, kFirstStateJsonVersion, kStateJsonVersion);
    const int lastLoopKind = kLastLoopKindOfVersion[clamped - kFirstStateJsonVersion];
    if (index <= lastLoopKind)
        return index;
    // Shifts by the number of loop kinds added since that version. In a version 1 document, 27 is
    // the last loop kind and stays, while 28, the first global kind, becomes kLastLoopKind + 1.
    // For version 5 the shift is zero.
    return index + (control_kind::kLastLoopKind - lastLoopKind);
}

juce::String writeStateJsonText(const PublishedControlState& snapshot, const std::vector<LoopListing>& loops)
{
    // Both stay -1 when no loop is active or the active one is not in the list; the reader takes
    // -1 as no loop.
    int activeIndex = -1;
    int activeNumber = -1;
    if (snapshot.activeLoop)
        for (std::size_t i = 0; i < loops.size(); ++i)
            if (sameVoiceHandle(loops[i].handle, *snapshot.activeLoop))
            {
                activeIndex = static_cast<int>(i);
                activeNumber = loops[i].loopNumber;
                break;
            }

    juce::Array<juce::var> loopObjects;
    for (const auto& loop : loops)
    {
        const auto found = snapshot.loops.find(voiceHandleKey(loop.handle));
        // The null keeps later loops at their list positions, which the reader falls back on. With
        // three loops and no record for the second, the third still sits at position 2.
        loopObjects.add(found != snapshot.loops.end() ? writeLoop(loop.loopNumber, found->second) : juce::var());
    }

    auto root = makeObject();
    set(root, kSchemaVersion, kStateJsonVersion);
    set(root, kActiveLoopIndex, activeIndex);
    set(root, kActiveLoopNumber, activeNumber);
    set(root, kGlobal, writeGlobal(snapshot.global));
    set(root, kLoops, loopObjects);
    // The false asks for multi-line output, and the last argument limits the decimal places of
    // fractional numbers.
    return juce::JSON::toString(root, false, kJsonDecimalPlaces);
}

std::optional<ControlStateReplacement> readStateJsonText(const juce::String& text, const StateJsonReadContext& context)
{
    if (text.isEmpty())
        return std::nullopt;
    juce::var root;
    if (parseBoundedJson(text, root).failed() || !isJsonObject(root))
        return std::nullopt;

    const int version = readVersion(root);
    const PublishedLoopList list(context.loops);
    ControlStateReplacement result;
    // Without a usable global object in the document, the published block passes into the result
    // unchanged.
    result.global = context.publishedGlobal;
    if (const auto& global = root.getProperty(kGlobal, {}); isJsonObject(global))
        readGlobal(global, context.liveSettings, version, result.global);

    if (const auto* elements = root.getProperty(kLoops, {}).getArray())
        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& element = elements->getReference(i);
            if (!isJsonObject(element))
                continue;
            // The number decides first. An element at position 0 with loop number 3 goes to loop 3
            // if that is listed, otherwise to the first loop in the list.
            auto loop = listedLoopNumbered(list, readIntegerProperty(element, kLoopNumber, -1));
            if (!loop && static_cast<std::size_t>(i) < context.loops.size())
                loop = context.loops[static_cast<std::size_t>(i)].handle;
            if (!loop)
                continue;
            std::optional<LoopControlValues> current;
            // The callback is optional, and calling an empty std::function would throw.
            if (context.currentValues)
                current = context.currentValues(*loop);
            // When two elements resolve to the same loop, the later one replaces the earlier one
            // completely.
            result.loops.insert_or_assign(voiceHandleKey(*loop),
                                          readLoop(element, current.value_or(LoopControlValues{})));
        }

    if (const auto& number = root.getProperty(kActiveLoopNumber, {}); isNumber(number))
        result.activeLoop = listedLoopNumbered(list, truncateToInt(static_cast<double>(number)));
    // The position counts only when the number gave no loop, because it was missing, out of range
    // or not listed now. If this fails too, the replacement names no active loop.
    if (!result.activeLoop)
        if (const auto& index = root.getProperty(kActiveLoopIndex, {}); isNumber(index))
        {
            const int position = truncateToInt(static_cast<double>(index));
            if (position >= 0 && static_cast<std::size_t>(position) < context.loops.size())
                result.activeLoop = context.loops[static_cast<std::size_t>(position)].handle;
        }
    return result;
}
