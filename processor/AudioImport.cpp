#include "AudioHeaderBounds.h"
#include "DecodedSamples.h"
#include "KovoProcessor.h"
#include "PresetReplacement.h"
#include "ProcessingSuspension.h"
#include "RegularFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kImportPaddingSeconds = 10.0;
constexpr std::int64_t kMaxImportFrames = 2147483647;
constexpr std::uint64_t kMaxLoopFrames = 4294967295ull;

bool failImport(juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

juce::String rejectedText(kovo::Status status)
{
    return "Engine rejected imported audio (status code " + juce::String(static_cast<int>(status)) + ")";
}
} // namespace

bool KovoProcessor::importAudioFile(const juce::File& file, kovo::VoiceHandle target, kovo::VoiceHandle* result,
                                    const LoopControlState* controls, juce::String* error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The formats that take the file's extension try it in turn, as the framework's own file reader does; only a
    // regular file is opened, and without blocking: a FIFO would hold the window in open() for ever.
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::int64_t fileBytes = 0;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (!format->canHandleFile(file))
            continue;
        auto stream = openRegularFile(file, "[drop]");
        if (stream == nullptr)
            break;
        fileBytes = stream->getTotalLength();
        // The format deletes the stream when it cannot read it.
        reader.reset(format->createReaderFor(stream.release(), true));
    }
    if (reader == nullptr)
        return failImport(error, "Unsupported or unreadable audio file");
    if (reader->lengthInSamples >= 1 && !audioClaimFitsBytes(*reader, fileBytes))
        return failImport(error, "Audio file header claims more audio than the file holds");
    return importAudioFromReader(*reader, target, result, controls, error);
}

bool KovoProcessor::importAudioFromReader(juce::AudioFormatReader& reader, kovo::VoiceHandle target,
                                          kovo::VoiceHandle* result, const LoopControlState* controls,
                                          juce::String* error)
{
    if (!engine.isPrepared())
        return failImport(error, "Engine loop is not ready");
    const auto listed = askLoopList(
        [target](const auto& list) -> std::optional<std::uint32_t>
        {
            if (const auto* found = list.find(target))
                return loopFramesOf(*found);
            return std::nullopt;
        });
    if (!listed)
        return failImport(error, "Selected loop is no longer active");
    const auto info = engine.getLoopInfo(target);
    const bool wasPlaying = info.status == kovo::Status::ok && info.isPlaying;

    const auto length = reader.lengthInSamples;
    if (length < 1 || length > kMaxImportFrames)
        return failImport(error, "Audio file length is out of supported range");
    const auto frames = static_cast<int>(length);
    // The same bound as a preset's loops, checked before anything is allocated for the file's frames.
    const double rate = loopSampleRate();
    if (static_cast<double>(length) > kMaxPresetAllocationSeconds * rate)
        return failImport(error, "Audio file is longer than one hour");

    // Decoding and padding happen before audio is held up.
    const auto padding = std::max<std::int64_t>(1, std::llround(kImportPaddingSeconds * rate));
    const auto total = static_cast<std::uint64_t>(length) + 2u * static_cast<std::uint64_t>(padding);
    std::optional<LoopBuffers> padded;
    {
        juce::AudioBuffer<float> decoded;
        try
        {
            decoded.setSize(std::max(1, static_cast<int>(reader.numChannels)), frames);
        }
        catch (const std::bad_alloc&)
        {
            return failImport(error, "Failed to decode audio file");
        }
        if (!reader.read(&decoded, 0, frames, 0, true, true))
            return failImport(error, "Failed to decode audio file");
        std::string failure;
        if (total > kMaxLoopFrames ||
            !(padded = allocateLoopBuffers(static_cast<std::uint32_t>(total), failure)).has_value())
            return failImport(error, "Imported audio is too long for padded allocation");
        const float* left = decoded.getReadPointer(0);
        const float* right = decoded.getNumChannels() > 1 ? decoded.getReadPointer(1) : left;
        std::transform(left, left + frames, padded->left.begin() + padding, loopSampleOf);
        std::transform(right, right + frames, padded->right.begin() + padding, loopSampleOf);
    }

    const auto loopFrames = static_cast<std::uint32_t>(total);
    // The loop that will hold the audio, or the backup of the target when it keeps its buffers: both are allocated
    // here too, so a failure later can leave the target as it was.
    std::string failure;
    auto spare = allocateLoopBuffers(loopFrames, failure);
    if (!spare)
        return failImport(error, "Imported audio is too long for padded allocation");

    const kovo::LoopAudioBuffer audio{padded->left.data(), padded->right.data(), loopFrames, reader.sampleRate};
    std::optional<LoopEntry> replaced;
    juce::String problem;
    std::optional<kovo::VoiceHandle> loaded;
    {
        ProcessingSuspension suspension(*this);
        loaded = placeImportedAudio(target, audio, frames / rate, std::move(*spare), replaced, problem);
        if (loaded)
        {
            if (controls != nullptr)
                applyLoopControlState(*loaded, *controls, WindowUpdate::None, true);
            pushLoopWindow(*loaded, static_cast<double>(padding) / rate, frames / rate);
            if (wasPlaying)
                engine.transport(*loaded, kovo::TransportCommand::Play);
            reapplyLoopInputRouting();
        }
        publishControlState();
    }
    if (!loaded)
        return failImport(error, problem);
    if (result != nullptr)
        *result = *loaded;
    return true;
}

std::optional<kovo::VoiceHandle>
KovoProcessor::placeImportedAudio(kovo::VoiceHandle target, const kovo::LoopAudioBuffer& audio, double lengthSeconds,
                                  LoopBuffers spare, std::optional<LoopEntry>& replaced, juce::String& problem)
{
    auto* entry = findLoopEntry(target);
    if (entry == nullptr)
    {
        problem = "Selected loop is no longer active";
        return std::nullopt;
    }

    if (loopFramesOf(*entry) == audio.frames)
    {
        // The loop keeps its handle; the spare buffers hold its old audio until the engine took the new one.
        std::copy(entry->left.begin(), entry->left.end(), spare.left.begin());
        std::copy(entry->right.begin(), entry->right.end(), spare.right.begin());
        const auto before = engine.getLoopInfo(target);
        const auto bounds = engine.getLoopBoundsSeconds(target);
        const auto status = engine.loadLoopAudio(target, audio);
        if (status == kovo::Status::ok)
            return target;
        const double rate = loopSampleRate();
        const auto f = dumpFramesOf(before.rangeStartSeconds, before.rangeEndSeconds, bounds.start, bounds.end, rate,
                                    audio.frames);
        const kovo::LoopDump old{spare.left.data(), spare.right.data(), audio.frames,
                                 f.windowStart,     f.windowEnd,        f.recordedStart,
                                 f.recordedEnd,     wholeRateHz(rate),  wholeRateHz(before.rateRatio * rate)};
        engine.loadLoopDump(target, old);
        if (before.isPlaying)
            engine.transport(target, kovo::TransportCommand::Play);
        problem = rejectedText(status);
        return std::nullopt;
    }

    // A loop of another size is rebuilt under its number. While the instrument has room, the new voice is made
    // and loaded first, and only then does the old one go, so a failure leaves the target untouched.
    const auto number = entry->loopNumber;
    if (loopEntries.size() < kLastLoopNumber)
    {
        auto voice = makeLoopVoice({audio.frames, lengthSeconds, kImportPaddingSeconds, number, target},
                                   std::move(spare), nullptr);
        if (!voice)
        {
            problem = "Failed to recreate loop buffer for imported audio";
            return std::nullopt;
        }
        if (const auto status = engine.loadLoopAudio(voice->handle, audio); status != kovo::Status::ok)
        {
            engine.deleteLoop(voice->handle);
            problem = rejectedText(status);
            return std::nullopt;
        }
        replaced = eraseLoop(target);
        if (!replaced)
        {
            engine.deleteLoop(voice->handle);
            problem = "Failed to resize target loop";
            return std::nullopt;
        }
        return enterLoop(std::move(*voice));
    }

    // A full instrument has no voice to spare: the old one goes first, and when the new one cannot be made or
    // loaded, the old loop comes back with its audio.
    const auto oldFrames = loopFramesOf(*entry);
    const auto before = engine.getLoopInfo(target);
    const auto bounds = engine.getLoopBoundsSeconds(target);
    const auto values = buildLoopControlState(target);
    replaced = eraseLoop(target);
    if (!replaced)
    {
        problem = "Failed to resize target loop";
        return std::nullopt;
    }
    auto voice = makeLoopVoice({audio.frames, lengthSeconds, kImportPaddingSeconds, number, std::nullopt},
                               std::move(spare), nullptr);
    problem = "Failed to recreate loop buffer for imported audio";
    if (voice)
    {
        if (const auto status = engine.loadLoopAudio(voice->handle, audio); status == kovo::Status::ok)
            return enterLoop(std::move(*voice));
        else
            problem = rejectedText(status);
        engine.deleteLoop(voice->handle);
        voice.reset();
    }

    const double rate = loopSampleRate();
    const auto f =
        dumpFramesOf(before.rangeStartSeconds, before.rangeEndSeconds, bounds.start, bounds.end, rate, oldFrames);
    const double windowStart = static_cast<double>(f.windowStart) / rate;
    const double windowLength = static_cast<double>(f.windowEnd - f.windowStart) / rate;
    // The new loop's buffers are gone again, so a copy for the old audio can usually be had: the old loop then
    // comes back whole (recorded range and rate included). Without one, it plays from its own buffers.
    std::string failure;
    auto copy = allocateLoopBuffers(oldFrames, failure);
    const bool whole = copy.has_value();
    auto back = makeLoopVoice(
        {oldFrames, windowLength, windowStart, number, std::nullopt},
        whole ? std::move(*copy) : LoopBuffers{std::move(replaced->left), std::move(replaced->right)}, nullptr);
    if (!back)
        return std::nullopt;
    const auto restored = back->handle;
    if (whole)
    {
        const kovo::LoopDump old{replaced->left.data(),
                                 replaced->right.data(),
                                 oldFrames,
                                 f.windowStart,
                                 f.windowEnd,
                                 f.recordedStart,
                                 f.recordedEnd,
                                 wholeRateHz(rate),
                                 wholeRateHz(before.rateRatio * rate)};
        engine.loadLoopDump(restored, old);
    }
    enterLoop(std::move(*back));
    if (values)
    {
        applyLoopControlState(restored, *values, WindowUpdate::StartAndLength, true);
        setLoopControlState(restored, makeDefaultLoopSettings(*values));
    }
    if (before.isPlaying)
        engine.transport(restored, kovo::TransportCommand::Play);
    return std::nullopt;
}

bool KovoProcessor::pushLoopWindow(kovo::VoiceHandle loop, double startSeconds, double lengthSeconds,
                                   juce::String* text)
{
    auto window = newLoopValues(lengthSeconds);
    window.loopStartSeconds = startSeconds;
    if (!applyLoopSettingsToEngine(loop, {window, WindowUpdate::StartAndLength, false}, text))
        return false;
    // The engine applies the window with its next block; the control state takes it from here at once.
    if (auto values = buildLoopControlState(loop))
    {
        values->loopStartSeconds = startSeconds;
        values->loopLengthSeconds = clampLoopLengthSeconds(lengthSeconds);
        setLoopControlState(loop, makeDefaultLoopSettings(*values));
    }
    return true;
}
