/*
 * Converts presets between memory and a JSON array in which an entry's position is its slot
 * number. Loading starts from a full set of defaults and replaces a slot only when its entry
 * parses, so the caller gets sixteen presets even from a missing or broken file. parsePreset
 * rejects an entry whose structure is wrong, while single settings are read with a default at
 * hand. Saving mirrors this with one write function for each read function, and both sides use the
 * same keys.
 */
#include "PresetFile.h"

#include "EditorJson.h"
#include "EditorDocumentKeys.h"

#include <algorithm>

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

const juce::Identifier kName("name");
const juce::Identifier kGlobal("global");
const juce::Identifier kLoops("loops");
const juce::Identifier kAllocationSeconds("allocation_seconds");
const juce::Identifier kLengthQuantizeMode("length_quantize_mode");
const juce::Identifier kRateScaleMode("rate_scale_mode");
const juce::Identifier kRecordChainEnabled("record_chain_enabled");
const juce::Identifier kAutoTruncationEnabled("auto_truncation_enabled");
const juce::Identifier kRecordThresholdDb("record_threshold_db");

constexpr int kMaxLengthQuantizeMode = 6;
constexpr int kMaxRateScaleMode = 3;
constexpr double kDefaultAllocationSeconds = 60.0;

const juce::Identifier kQuantizeBpm("quantize_bpm");

void readGlobals(const juce::var& global, CachedGlobals& globals)
{
    // The field's present value goes in as the fallback, so globals must hold its defaults before
    // this runs. The limits 0 and 6 fit a uint8_t, so the narrowing loses nothing.
    globals.lengthQuantizeMode = static_cast<std::uint8_t>(
        readClampedInteger(global, kLengthQuantizeMode, globals.lengthQuantizeMode, 0, kMaxLengthQuantizeMode));
    globals.rateScaleMode = static_cast<std::uint8_t>(
        readClampedInteger(global, kRateScaleMode, globals.rateScaleMode, 0, kMaxRateScaleMode));
    globals.recordChainEnabled = readBoolProperty(global, kRecordChainEnabled, globals.recordChainEnabled);
    globals.autoTruncationEnabled = readBoolProperty(global, kAutoTruncationEnabled, globals.autoTruncationEnabled);
    globals.recordThresholdDb =
        clampRecordThresholdDb(readJsonNumber(global, kRecordThresholdDb, globals.recordThresholdDb));
    globals.lengthQuantizeBpm = readJsonNumber(global, kQuantizeBpm, globals.lengthQuantizeBpm);
    readLevelAndReverbValues(global, globals, KeyStyle::preset);
}

juce::var writeGlobals(const CachedGlobals& globals)
{
    // The object is reference counted: the var made from it on return takes it over, so nothing
    // here deletes it.
    auto* global = new juce::DynamicObject();
    global->setProperty(kLengthQuantizeMode, clampLengthQuantizeMode(globals.lengthQuantizeMode));
    global->setProperty(kRateScaleMode, clampRateScaleMode(globals.rateScaleMode));
    global->setProperty(kRecordChainEnabled, globals.recordChainEnabled);
    global->setProperty(kAutoTruncationEnabled, globals.autoTruncationEnabled);
    global->setProperty(kRecordThresholdDb, globals.recordThresholdDb);
    global->setProperty(kQuantizeBpm, globals.lengthQuantizeBpm);
    writeLevelAndReverbValues(*global, globals, KeyStyle::preset);
    return global;
}

PresetLoopSettings readLoop(const juce::var& element)
{
    PresetLoopSettings loop;
    const double allocation = readJsonNumber(element, kAllocationSeconds, kDefaultAllocationSeconds);
    // Zero, negative and NaN lengths all fail this comparison and become 60 s; a stored 12.5 stays
    // 12.5.
    loop.allocationSeconds = allocation > 0.0 ? allocation : kDefaultAllocationSeconds;
    readLoopValues(element, loop.settings, KeyStyle::preset);
    return loop;
}

juce::var writeLoop(const PresetLoopSettings& loop)
{
    auto* object = new juce::DynamicObject();
    object->setProperty(kAllocationSeconds, loop.allocationSeconds);
    writeLoopValues(*object, loop.settings, KeyStyle::preset);
    object->setProperty(inputPercentagesKey(KeyStyle::preset), inputPercentagesToVar(loop.settings));
    return object;
}
} // namespace

juce::File presetsFileIn(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile("presets.json");
}

std::optional<Preset> parsePreset(const juce::var& entry, int slot)
{
    if (!isJsonObject(entry))
        return std::nullopt;
    const auto& object = *entry.getDynamicObject();
    Preset preset;
    const auto& name = object.getProperty(kName);
    // A missing or non-text name does not reject the preset, unlike a missing global block or loop
    // list.
    preset.name = name.isString() ? name.toString() : defaultPresetName(slot);

    const auto& global = object.getProperty(kGlobal);
    if (!isJsonObject(global))
        return std::nullopt;
    readGlobals(global, preset.globals);

    // A missing property and a value of another type both give null here. An empty array passes,
    // so a caller that needs a loop has to add one, as loadPresetsFile does.
    const auto* loops = object.getProperty(kLoops).getArray();
    if (loops == nullptr)
        return std::nullopt;
    for (const auto& element : *loops)
    {
        // One malformed loop rejects the whole preset, so it is never accepted with some of its
        // loops left out.
        if (!isJsonObject(element))
            return std::nullopt;
        preset.loops.push_back(readLoop(element));
    }
    return preset;
}

juce::var writePreset(const Preset& preset)
{
    auto* object = new juce::DynamicObject();
    object->setProperty(kName, preset.name);
    object->setProperty(kGlobal, writeGlobals(preset.globals));
    juce::Array<juce::var> loops;
    for (const auto& loop : preset.loops)
        loops.add(writeLoop(loop));
    object->setProperty(kLoops, loops);
    return object;
}

std::vector<Preset> loadPresetsFile(const juce::File& file)
{
    std::vector<Preset> presets;
    // The defaults come first so that the early returns and the skipped entries below still leave
    // each slot filled.
    for (int slot = 0; slot < kPresetSlotCount; ++slot)
        presets.push_back(makeDefaultPreset(slot));

    const auto path = file.getFullPathName();
    if (!file.exists())
    {
        log("[presets][debug] presets file not found, using defaults: " + path);
        return presets;
    }
    const auto text = readTextFile(file, kMaxPresetsFileBytes, "[presets]");
    // A failed read becomes a void var, which has no array, so it leaves by the same path as a
    // root of the wrong type.
    const auto root = text ? parseJsonText(*text) : juce::var();
    const auto* entries = root.getArray();
    if (entries == nullptr)
    {
        log("[presets] invalid JSON root, expected array: " + path);
        return presets;
    }
    log("[presets][debug] loaded presets file: " + path + " entries=" + juce::String(entries->size()));

    // With 20 entries slots 0 to 15 are read and four are ignored; with 3, slots 3 to 15 keep
    // their defaults.
    const int used = std::min(entries->size(), kPresetSlotCount);
    for (int slot = 0; slot < used; ++slot)
    {
        auto parsed = parsePreset(entries->getReference(slot), slot);
        if (!parsed)
        {
            log("[presets] skipped malformed preset[" + juce::String(slot) + "]");
            // The slot keeps its default, and the entries after it keep their own slot numbers.
            continue;
        }
        // A name stored in the file does not survive loading: slot 2 becomes "Preset 03".
        // parsePreset on its own does keep it.
        parsed->name = defaultPresetName(slot);
        // Gives each loaded preset at least one loop, as makeDefaultPreset does.
        if (parsed->loops.empty())
            parsed->loops.emplace_back();
        presets[static_cast<std::size_t>(slot)] = std::move(*parsed);
    }
    if (entries->size() > kPresetSlotCount)
        log("[presets] ignoring extra entries beyond " + juce::String(kPresetSlotCount));
    return presets;
}

bool savePresetsFile(const juce::File& file, const std::vector<Preset>& presets)
{
    juce::Array<juce::var> slots;
    // Writes exactly the presets passed in, neither padded nor cut to sixteen; their order decides
    // the slots they load into.
    for (const auto& preset : presets)
        slots.add(writePreset(preset));
    if (writeJsonFile(file, slots))
        return true;
    log("[presets] failed writing " + file.getFullPathName());
    return false;
}
