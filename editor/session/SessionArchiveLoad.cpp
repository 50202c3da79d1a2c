#include "SessionArchiveLoad.h"

#include "AudioHeaderBounds.h"
#include "DecodedSamples.h"
#include "EditorDocumentKeys.h"
#include "EditorJson.h"
#include "KovoProcessor.h"
#include "PresetReplacement.h"
#include "ProcessingSuspension.h"
#include "RegularFile.h"
#include "session/SessionArchiveFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
// The instrument holds this many loops; manifest entries after them are not read.
constexpr int kMaxLoadedLoops = 16;
// Decoding goes through this many frames at a time, so only the loop's own samples grow with its length.
constexpr int kDecodeChunkFrames = 1 << 16;

// An entry that passed every check: its decoded audio, the buffers its loop will play from, and what its
// documents say.
struct PreparedLoop
{
    int position = 0;
    std::uint32_t frames = 0;
    // The decoded samples; right is empty for a one-channel entry, which plays the same signal on both sides.
    LoopBuffers audio;
    // The new loop's own buffers, allocated before any old loop goes.
    LoopBuffers buffers;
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

// Holds a loop's samples: allocation failures become the entry's "failed to allocate loop".
std::vector<double> samplesOf(std::uint32_t frames)
{
    try
    {
        return std::vector<double>(frames);
    }
    catch (const std::bad_alloc&)
    {
        throw EntryFailure("]: failed to allocate loop");
    }
}

void decodeAudio(const juce::MemoryBlock& bytes, juce::AudioFormatManager& formats, double engineRate,
                 PreparedLoop& loop)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, false)));
    if (reader == nullptr || reader->numChannels == 0)
        throw EntryFailure("]: unreadable wav data");
    if (reader->lengthInSamples < 1 || reader->lengthInSamples > kMaxAudioFrames)
        throw EntryFailure("]: wav length out of range");
    // A header is free to claim any length: nothing is allocated for frames the entry cannot hold.
    if (!audioClaimFitsBytes(*reader, static_cast<std::int64_t>(bytes.getSize())))
        throw EntryFailure("]: wav header claims more frames than the entry holds");
    // The same bound as a preset's loops.
    if (static_cast<double>(reader->lengthInSamples) > kMaxPresetAllocationSeconds * engineRate)
        throw EntryFailure("]: wav longer than one hour");
    loop.frames = static_cast<std::uint32_t>(reader->lengthInSamples);
    const bool stereo = reader->numChannels > 1;
    loop.audio.left = samplesOf(loop.frames);
    if (stereo)
        loop.audio.right = samplesOf(loop.frames);

    juce::AudioBuffer<float> chunk(stereo ? 2 : 1, kDecodeChunkFrames);
    for (std::uint32_t done = 0; done < loop.frames;)
    {
        const int count = static_cast<int>(std::min<std::uint32_t>(kDecodeChunkFrames, loop.frames - done));
        if (!reader->read(chunk.getArrayOfWritePointers(), chunk.getNumChannels(), done, count))
            throw EntryFailure("]: failed to decode wav");
        std::transform(chunk.getReadPointer(0), chunk.getReadPointer(0) + count, loop.audio.left.begin() + done,
                       loopSampleOf);
        if (stereo)
            std::transform(chunk.getReadPointer(1), chunk.getReadPointer(1) + count, loop.audio.right.begin() + done,
                           loopSampleOf);
        done += static_cast<std::uint32_t>(count);
    }
}

// Every check of one manifest entry, in the load's order, with its audio decoded and its loop's buffers
// allocated; throws the entry's failure.
PreparedLoop prepareEntry(juce::ZipFile& zip, std::int64_t archiveBytes, const juce::var& entry, int position,
                          juce::AudioFormatManager& formats, double engineRate)
{
    if (!isJsonObject(entry))
        throw EntryFailure("]: invalid manifest entry");
    const auto wavPath = stringProperty(entry, kWavPath);
    const auto jsonPath = stringProperty(entry, kJsonPath);
    if (wavPath.isEmpty() || jsonPath.isEmpty())
        throw EntryFailure("]: missing wavPath/jsonPath");
    // The documents first: they are small, and an entry they fail costs no audio decoding.
    const auto jsonText = readZipTextEntry(zip, jsonPath, archiveBytes);
    ZipEntryProblem problem = ZipEntryProblem::none;
    auto wavBytes = readZipEntry(zip, wavPath, kMaxSessionAudioEntryBytes, archiveBytes, &problem);
    if (!wavBytes)
        throw EntryFailure(problem == ZipEntryProblem::tooLarge       ? "]: wav entry larger than the archive can hold"
                           : problem == ZipEntryProblem::sizeMismatch ? "]: wav entry size differs from the directory"
                                                                      : "]: missing wav entry");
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
    decodeAudio(*wavBytes, formats, engineRate, loop);
    wavBytes.reset();

    loop.numbers.frames = loop.frames;
    kovo::LoopDumpFrames checked;
    if (kovo::checkLoopDumpFrames(loop.numbers, checked) != kovo::Status::ok)
        throw EntryFailure("]: engine rejected dump");
    loop.buffers.left = samplesOf(loop.frames);
    loop.buffers.right = samplesOf(loop.frames);

    const auto uiNumber =
        isJsonObject(loop.ui) ? readLoopNumber(loop.ui.getDynamicObject()->getProperty(kLoopNumber)) : std::nullopt;
    loop.loopNumber = uiNumber ? uiNumber : readLoopNumber(entry.getDynamicObject()->getProperty(kLoopNumber));
    return loop;
}

// The entry's number when no loop made before it took it, else the lowest free one. Audio processing is held.
std::optional<kovo::VoiceHandle> createLoopFor(KovoProcessor& processor, PreparedLoop& loop)
{
    auto number = loop.loopNumber;
    if (number && processor.isLoopNumberInUse(*number))
        number.reset();
    return processor.createLoopOver(std::move(loop.buffers), number);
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

// Builds one loop from a prepared entry over the buffers allocated for it; audio processing is held by the caller.
// Throws the entry's failure.
kovo::VoiceHandle buildLoop(KovoProcessor& processor, PreparedLoop& loop, SessionLoadResult& result)
{
    const auto handle = createLoopFor(processor, loop);
    if (!handle)
        throw EntryFailure("]: failed to allocate loop");

    auto dump = loop.numbers;
    dump.left = loop.audio.left.data();
    // A one-channel entry plays its only channel on both sides: the engine reads it twice, no copy needed.
    dump.right = loop.audio.right.empty() ? loop.audio.left.data() : loop.audio.right.data();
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
    if (!archive.exists())
        return refuse(result, "Archive file does not exist");
    auto stream = openRegularFile(archive, "[session_archive]");
    if (stream == nullptr)
        return refuse(result, "Archive file does not exist");
    const auto archiveBytes = stream->getTotalLength();

    // Until the old loops go, running out of memory anywhere refuses the archive and changes nothing.
    std::vector<PreparedLoop> prepared;
    juce::var manifest;
    try
    {
        juce::ZipFile zip(stream.release(), true);
        const auto manifestText = readZipTextEntry(zip, kSessionManifestEntry, archiveBytes);
        if (!manifestText)
            return refuse(result, "Missing manifest.json");
        manifest = parseJsonText(*manifestText);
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
        const auto globalText = readZipTextEntry(zip, globalPath, archiveBytes);
        const auto global = globalText ? parseJsonText(*globalText) : juce::var();
        result.globalState = isJsonObject(global) ? global : juce::var(new juce::DynamicObject());
        result.loopStates = juce::var(new juce::DynamicObject());

        // One entry at a time is read, checked and decoded, and its loop's buffers are allocated, before anything
        // changes: an archive that cannot give a single loop leaves the instrument as it was.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const double engineRate = processor.getEngine().getSampleRate();
        result.total = entries->size();
        const int read = std::min(result.total, kMaxLoadedLoops);
        for (int position = 0; position < read; ++position)
        {
            try
            {
                prepared.push_back(
                    prepareEntry(zip, archiveBytes, entries->getReference(position), position, formats, engineRate));
            }
            catch (const EntryFailure& failure)
            {
                if (std::strcmp(failure.reason, "]: failed to allocate loop") == 0)
                    return refuse(result,
                                  "Not enough memory to load the archive: " + entryLine(position, failure.reason));
                result.errors.add(entryLine(position, failure.reason));
            }
        }
        if (result.total > read)
            result.errors.add("loop[" + juce::String(read) + ".." + juce::String(result.total - 1) +
                              "]: not read, the instrument holds at most " + juce::String(kMaxLoadedLoops) + " loops");
    }
    catch (const std::bad_alloc&)
    {
        result.errors.clear();
        return refuse(result, "Not enough memory to load the archive");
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
            loop.audio = {};
        }
        processor.publishControlState();
        processor.reapplyLoopInputRouting();
    }
    // Failures were found in two passes; the log lists them in entry order.
    result.errors.sortNatural();
    chooseSelection(manifest, slots, result);
    return true;
}
