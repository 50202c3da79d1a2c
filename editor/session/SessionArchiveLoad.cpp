#include "SessionArchiveLoad.h"

#include "EditorDocumentKeys.h"
#include "EditorJson.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "session/SessionArchiveFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace
{
const juce::Identifier kSchemaVersion("schemaVersion");
const juce::Identifier kGlobalStatePath("globalStatePath");
const juce::Identifier kSelectedLoopIndex("selectedLoopIndex");
const juce::Identifier kLoops("loops");
const juce::Identifier kLoopNumber("loopNumber");
const juce::Identifier kWavPath("wavPath");
const juce::Identifier kJsonPath("jsonPath");
const juce::Identifier kEngine("engine");
const juce::Identifier kUi("ui");
const juce::Identifier kLoopStartFrame("loopStartFrame");
const juce::Identifier kLoopEndFrame("loopEndFrame");
const juce::Identifier kRecordedStartFrame("recordedStartFrame");
const juce::Identifier kRecordedEndFrame("recordedEndFrame");
const juce::Identifier kSampleRateHz("sampleRateHz");
const juce::Identifier kSourceSampleRateHz("sourceSampleRateHz");
const juce::Identifier kIsPlaying("isPlaying");
const juce::Identifier kIsRecording("isRecording");

constexpr juce::int64 kMaxAudioFrames = 2147483647;
// A compressed audio entry may claim at most this many samples per byte it holds: lossless codecs stay far below
// it on real material, and the bound keeps a forged length from asking for gigabytes.
constexpr double kMaxSamplesPerCompressedByte = 64.0;

// An entry that passed every check: its decoded audio and what its documents say.
struct PreparedLoop
{
    int position = 0;
    std::uint32_t frames = 0;
    std::vector<float> left;
    // Empty for a one-channel entry, which plays the same signal on both sides.
    std::vector<float> right;
    kovo::LoopDump numbers;
    std::optional<std::uint32_t> loopNumber;
    juce::var ui;
};

class EntryFailure
{
public:
    explicit EntryFailure(const char* text) : reason(text) {}
    const char* reason;
};

juce::String entryLine(int position, const char* reason)
{
    return "loop[" + juce::String(position) + reason;
}

juce::String stringProperty(const juce::var& object, const juce::Identifier& key)
{
    const auto& value = object.getDynamicObject()->getProperty(key);
    return value.isString() ? value.toString() : juce::String();
}

// Whether the frames a reader claims can be in the bytes it reads them from: exactly for the uncompressed formats,
// within a generous compression ratio for the others.
bool claimFitsBytes(const juce::AudioFormatReader& reader, std::size_t bytes)
{
    const double samples = static_cast<double>(reader.lengthInSamples) * reader.numChannels;
    const auto format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
        return samples * std::max(1u, reader.bitsPerSample / 8u) <= static_cast<double>(bytes);
    return samples <= static_cast<double>(bytes) * kMaxSamplesPerCompressedByte;
}

void readEngineNumbers(const juce::var& engine, kovo::LoopDump& dump)
{
    const auto& block = *engine.getDynamicObject();
    if (!readUInt32(block.getProperty(kLoopStartFrame), dump.loopStartFrame) ||
        !readUInt32(block.getProperty(kLoopEndFrame), dump.loopEndFrame) ||
        !readUInt32(block.getProperty(kRecordedStartFrame), dump.recordedStartFrame) ||
        !readUInt32(block.getProperty(kRecordedEndFrame), dump.recordedEndFrame) ||
        !readUInt32(block.getProperty(kSampleRateHz), dump.sampleRateHz))
        throw EntryFailure("]: invalid engine metadata fields");
    const auto& source = block.getProperty(kSourceSampleRateHz);
    if (source.isVoid())
        dump.sourceSampleRateHz = dump.sampleRateHz;
    else if (!readUInt32(source, dump.sourceSampleRateHz))
        throw EntryFailure("]: invalid sourceSampleRateHz");
}

void decodeAudio(const juce::MemoryBlock& bytes, juce::AudioFormatManager& formats, PreparedLoop& loop)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, false)));
    if (reader == nullptr || reader->numChannels == 0)
        throw EntryFailure("]: unreadable wav data");
    if (reader->lengthInSamples < 1 || reader->lengthInSamples > kMaxAudioFrames)
        throw EntryFailure("]: wav length out of range");
    // A header is free to claim any length: nothing is allocated for frames the entry cannot hold.
    if (!claimFitsBytes(*reader, bytes.getSize()))
        throw EntryFailure("]: wav header claims more frames than the entry holds");
    loop.frames = static_cast<std::uint32_t>(reader->lengthInSamples);
    try
    {
        loop.left.assign(loop.frames, 0.0f);
        if (reader->numChannels > 1)
            loop.right.assign(loop.frames, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        throw EntryFailure("]: failed to decode wav");
    }
    float* channels[] = {loop.left.data(), loop.right.data()};
    if (!reader->read(channels, loop.right.empty() ? 1 : 2, 0, static_cast<int>(loop.frames)))
        throw EntryFailure("]: failed to decode wav");
}

// Every check of one manifest entry, in the load's order, with its audio decoded; throws the entry's failure.
PreparedLoop prepareEntry(juce::ZipFile& zip, const juce::var& entry, int position, juce::AudioFormatManager& formats)
{
    if (!isJsonObject(entry))
        throw EntryFailure("]: invalid manifest entry");
    const auto wavPath = stringProperty(entry, kWavPath);
    const auto jsonPath = stringProperty(entry, kJsonPath);
    if (wavPath.isEmpty() || jsonPath.isEmpty())
        throw EntryFailure("]: missing wavPath/jsonPath");
    const auto wavBytes = readZipEntry(zip, wavPath, kMaxSessionAudioEntryBytes);
    if (!wavBytes)
        throw EntryFailure("]: missing wav entry");
    const auto jsonText = readZipTextEntry(zip, jsonPath);
    if (!jsonText)
        throw EntryFailure("]: missing json entry");
    const auto document = parseJsonText(*jsonText);
    if (!isJsonObject(document))
        throw EntryFailure("]: invalid loop json");
    const auto& engine = document.getDynamicObject()->getProperty(kEngine);
    if (!isJsonObject(engine))
        throw EntryFailure("]: missing engine metadata");

    PreparedLoop loop;
    loop.position = position;
    loop.ui = document.getDynamicObject()->getProperty(kUi);
    readEngineNumbers(engine, loop.numbers);
    decodeAudio(*wavBytes, formats, loop);

    loop.numbers.frames = loop.frames;
    kovo::LoopDumpFrames checked;
    if (kovo::checkLoopDumpFrames(loop.numbers, checked) != kovo::Status::ok)
        throw EntryFailure("]: engine rejected dump");

    const auto uiNumber =
        isJsonObject(loop.ui) ? readLoopNumber(loop.ui.getDynamicObject()->getProperty(kLoopNumber)) : std::nullopt;
    loop.loopNumber = uiNumber ? uiNumber : readLoopNumber(entry.getDynamicObject()->getProperty(kLoopNumber));
    return loop;
}

std::optional<kovo::VoiceHandle> createLoopFor(KovoProcessor& processor, const PreparedLoop& loop)
{
    if (loop.loopNumber)
        if (auto handle = processor.createLoop(loop.frames, nullptr, std::nullopt, std::nullopt, loop.loopNumber))
            return handle;
    return processor.createLoop(loop.frames, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

// The ui block as the window reads it back: a copy with the loop's number and the values it may lack.
juce::var completedUiBlock(KovoProcessor& processor, kovo::VoiceHandle handle, const PreparedLoop& loop,
                           const LoopControlValues& settings)
{
    const juce::var copy(loop.ui.getDynamicObject()->clone().get());
    completeLoopUiBlock(*copy.getDynamicObject(), processor.getLoopNumber(handle).value_or(loop.position + 1),
                        settings);
    return copy;
}

// Builds one loop from a prepared entry; audio processing is held by the caller. Throws the entry's failure.
kovo::VoiceHandle buildLoop(KovoProcessor& processor, const PreparedLoop& loop, SessionLoadResult& result)
{
    std::vector<double> left, right;
    try
    {
        left.assign(loop.left.begin(), loop.left.end());
        // A one-channel entry plays its only channel on both sides: the engine reads it twice, no copy needed.
        right.assign(loop.right.begin(), loop.right.end());
    }
    catch (const std::bad_alloc&)
    {
        throw EntryFailure("]: failed to allocate loop");
    }
    const auto handle = createLoopFor(processor, loop);
    if (!handle)
        throw EntryFailure("]: failed to allocate loop");

    auto dump = loop.numbers;
    dump.left = left.data();
    dump.right = right.empty() ? left.data() : right.data();
    auto& engine = processor.getEngine();
    if (engine.loadLoopDump(*handle, dump) != kovo::Status::ok)
    {
        processor.deleteLoop(*handle);
        throw EntryFailure("]: engine rejected dump");
    }
    if (!isJsonObject(loop.ui))
        return *handle;

    const auto settings = readLoopUiSettings(loop.ui, loop.position == 0);
    processor.applyLoopControlState(*handle, settings, WindowUpdate::StartAndLength, true);
    processor.setLoopControlState(*handle, makeDefaultLoopSettings(settings));
    if (readBoolProperty(loop.ui, kIsRecording, false))
    {
        processor.startRecording(*handle);
    }
    else
    {
        processor.abortRecording(*handle);
        engine.transport(*handle, readBoolProperty(loop.ui, kIsPlaying, false) ? kovo::TransportCommand::Play
                                                                               : kovo::TransportCommand::Stop);
    }
    result.loopStates.getDynamicObject()->setProperty(juce::String(static_cast<juce::uint64>(voiceHandleKey(*handle))),
                                                      completedUiBlock(processor, *handle, loop, settings));
    return *handle;
}

bool refuse(SessionLoadResult& result, const juce::String& reason)
{
    result.error = reason;
    return false;
}

// The entry the manifest names as selected when it made a loop, else the first entry that did.
void chooseSelection(const juce::var& manifest, const std::vector<std::optional<kovo::VoiceHandle>>& slots,
                     SessionLoadResult& result)
{
    const auto& stored = manifest.getDynamicObject()->getProperty(kSelectedLoopIndex);
    const double index = isJsonNumber(stored) ? std::trunc(static_cast<double>(stored)) : -1.0;
    if (index >= 0.0 && index < static_cast<double>(slots.size()))
        if (const auto& chosen = slots[static_cast<std::size_t>(index)])
        {
            result.selectedLoop = *chosen;
            result.hasSelectedLoop = true;
            return;
        }
    for (const auto& slot : slots)
        if (slot)
        {
            result.selectedLoop = *slot;
            result.hasSelectedLoop = true;
            return;
        }
}
} // namespace

bool loadSessionArchive(KovoProcessor& processor, const juce::File& archive, SessionLoadResult& result)
{
    result = SessionLoadResult{};
    if (!processor.isEngineReady())
        return refuse(result, "Engine loop is not ready");
    if (!archive.existsAsFile())
        return refuse(result, "Archive file does not exist");

    juce::ZipFile zip(archive);
    const auto manifestText = readZipTextEntry(zip, kSessionManifestEntry);
    if (!manifestText)
        return refuse(result, "Missing manifest.json");
    const auto manifest = parseJsonText(*manifestText);
    if (!isJsonObject(manifest))
        return refuse(result, "Invalid manifest.json");
    std::uint32_t schema = 0;
    if (!readUInt32(manifest.getDynamicObject()->getProperty(kSchemaVersion), schema))
        return refuse(result, "Manifest schemaVersion is missing or invalid");
    if (schema != 1 && schema != kSessionSchemaVersion)
        return refuse(result, "Unsupported manifest schema version");
    const auto* entries = manifest.getDynamicObject()->getProperty(kLoops).getArray();
    if (entries == nullptr)
        return refuse(result, "Manifest loops array is missing");

    const auto& pathValue = manifest.getDynamicObject()->getProperty(kGlobalStatePath);
    const auto globalPath = pathValue.isString() ? pathValue.toString() : juce::String(kSessionGlobalStateEntry);
    const auto globalText = readZipTextEntry(zip, globalPath);
    const auto global = globalText ? parseJsonText(*globalText) : juce::var();
    result.globalState = isJsonObject(global) ? global : juce::var(new juce::DynamicObject());
    result.loopStates = juce::var(new juce::DynamicObject());

    // Every entry is read, checked and decoded before anything changes, so an archive that cannot give a single
    // loop leaves the instrument as it was.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    result.total = entries->size();
    std::vector<PreparedLoop> prepared;
    for (int position = 0; position < result.total; ++position)
    {
        try
        {
            prepared.push_back(prepareEntry(zip, entries->getReference(position), position, formats));
        }
        catch (const EntryFailure& failure)
        {
            result.errors.add(entryLine(position, failure.reason));
        }
        catch (const std::exception&)
        {
            result.errors.add(entryLine(position, "]: failed to decode wav"));
        }
    }
    if (result.total > 0 && prepared.empty())
        return refuse(result, "No loop in the archive can be loaded: " + result.errors.joinIntoString(" | "));

    std::vector<std::optional<kovo::VoiceHandle>> slots(static_cast<std::size_t>(result.total));
    {
        ProcessingSuspension suspension(processor);
        processor.resyncLoopTables();
        for (auto& loop : prepared)
        {
            try
            {
                slots[static_cast<std::size_t>(loop.position)] = buildLoop(processor, loop, result);
                ++result.loaded;
            }
            catch (const EntryFailure& failure)
            {
                result.errors.add(entryLine(loop.position, failure.reason));
            }
            catch (const std::exception&)
            {
                result.errors.add(entryLine(loop.position, "]: failed to allocate loop"));
            }
            // The decoded audio now lives in the loop's own buffers.
            loop.left = {};
            loop.right = {};
        }
        processor.publishControlState();
        processor.reapplyLoopInputRouting();
    }
    // Failures were found in two passes; the log lists them in entry order.
    result.errors.sortNatural();
    chooseSelection(manifest, slots, result);
    return true;
}
