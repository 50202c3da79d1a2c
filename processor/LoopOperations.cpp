#include "KovoProcessor.h"
#include "LoopFrames.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kNewLoopFadeSeconds = 0.1;
constexpr double kNewLoopPostRollSeconds = 0.1;
constexpr double kDefaultLoopLengthSeconds = 60.0;
constexpr double kAddedLoopLengthSeconds = 60.0;
constexpr double kAddedLoopStartSeconds = 10.0;
constexpr double kFallbackSampleRate = 48000.0;

std::optional<LoopBuffers> allocateReported(std::uint32_t frames, juce::String* errorText)
{
    std::string failure;
    auto buffers = allocateLoopBuffers(frames, failure);
    if (!buffers && errorText != nullptr)
        *errorText = failure;
    return buffers;
}

} // namespace

bool KovoProcessor::holdsLiveState() const noexcept
{
    return LiveStateScope::isHeldBy(static_cast<const juce::AudioProcessor*>(this));
}

std::optional<int> KovoProcessor::getLoopNumber(kovo::VoiceHandle handle) const
{
    return askLoopList([handle](const auto& list) { return list.getLoopNumber(handle); });
}

bool KovoProcessor::isLoopNumberInUse(unsigned number) const
{
    return askLoopList([number](const auto& list) { return list.isLoopNumberInUse(number); });
}

std::optional<kovo::VoiceHandle> KovoProcessor::findLoopByNumber(unsigned number) const
{
    return askLoopList([number](const auto& list) { return list.findLoopByNumber(number); });
}

bool KovoProcessor::hasLoops() const
{
    return askLoopList([](const auto& list) { return list.hasLoops(); });
}

std::optional<int> KovoProcessor::getInputSourceLoopNumber(kovo::VoiceHandle target, unsigned slot) const
{
    return askLoopList([target, slot](const auto& list) { return list.getInputSourceLoopNumber(target, slot); });
}

double KovoProcessor::loopSampleRate() const noexcept
{
    if (engine.isPrepared() && engine.getSampleRate() > 0.0)
        return engine.getSampleRate();
    return getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;
}

LoopControlValues KovoProcessor::newLoopValues(double lengthSeconds) const
{
    LoopControlValues values;
    values.loopLengthSeconds = lengthSeconds;
    // The first loop answers MIDI on every channel; later ones stay deaf until set.
    values.midiChannelMode = loopEntries.empty() ? 1 : 0;
    if (!loopEntries.empty())
    {
        const auto last = loopSettings.find(voiceHandleKey(loopEntries.back().handle));
        values.dawSyncEnabled = last != loopSettings.end() && last->second.dawSyncEnabled;
    }
    return values;
}

std::optional<kovo::VoiceHandle> KovoProcessor::createLoop(std::uint32_t requiredFrames, juce::String* errorText,
                                                           std::optional<double> lengthSeconds,
                                                           std::optional<double> startSeconds,
                                                           std::optional<std::uint32_t> loopNumber)
{
    return createLoopInto(requiredFrames, std::nullopt, errorText, lengthSeconds, startSeconds, loopNumber);
}

std::optional<kovo::VoiceHandle>
KovoProcessor::createLoopInto(std::uint32_t requiredFrames, std::optional<LoopBuffers> buffers, juce::String* errorText,
                              std::optional<double> lengthSeconds, std::optional<double> startSeconds,
                              std::optional<std::uint32_t> loopNumber)
{
    const auto fail = [errorText](const juce::String& text)
    {
        if (errorText != nullptr)
            *errorText = text;
        return std::optional<kovo::VoiceHandle>{};
    };
    ProcessingSuspension suspension(*this);

    if (!engine.isPrepared())
        return fail("engine-not-ready");
    if (requiredFrames == 0)
        return fail("required-frames-zero");
    std::uint32_t number = 0;
    if (loopNumber.has_value())
    {
        if (*loopNumber < kFirstLoopNumber || *loopNumber > kLastLoopNumber)
            return fail("invalid-loop-number");
        if (loopEntries.isLoopNumberInUse(*loopNumber))
            return fail("loop-number-in-use");
        number = *loopNumber;
    }
    else if (const auto free = loopEntries.smallestFreeLoopNumber())
        number = *free;
    else
        return fail("no-free-loop-number");

    if (!buffers || buffers->left.size() != requiredFrames || buffers->right.size() != requiredFrames)
        buffers = allocateReported(requiredFrames, errorText);
    if (!buffers)
        return std::nullopt;

    const double rate = loopSampleRate();
    double length = kDefaultLoopLengthSeconds;
    if (lengthSeconds.has_value() && !std::isnan(*lengthSeconds))
        length = std::max(*lengthSeconds, 1.0 / rate);
    const auto lengthFrames = framesAt(length, rate, 1, requiredFrames, requiredFrames);
    std::int64_t startFrame = 0;
    if (startSeconds.has_value())
        startFrame = framesAt(*startSeconds, rate, 0, requiredFrames - lengthFrames, 0);

    kovo::LoopCreateSpec spec;
    spec.bufferLeft = buffers->left.data();
    spec.bufferRight = buffers->right.data();
    spec.capacityFrames = requiredFrames;
    spec.lengthSeconds = static_cast<double>(lengthFrames) / rate;
    spec.startSeconds = static_cast<double>(startFrame) / rate;
    spec.fadeSeconds = kNewLoopFadeSeconds;
    spec.liveInputGainLeft = 1.0;
    spec.liveInputGainRight = 1.0;
    spec.inputWriteGain = 1.0;
    spec.bufferKeepGain = 1.0;
    spec.bufferKeepFilterCutoffHz = 0.0;
    const auto values = newLoopValues(spec.lengthSeconds);
    spec.noteEnvelope = loopNoteEnvelope(values);
    spec.tapeStopMode = 0;

    const auto created = engine.createLoop(spec);
    if (created.status != kovo::Status::ok)
        return fail("engine.createLoop status=" + juce::String(kovo::statusName(created.status)) + " (" +
                    juce::String(static_cast<int>(created.status)) + ")");
    const auto handle = created.handle;
    engine.setPostRollSeconds(handle, kNewLoopPostRollSeconds);

    loopSettings[voiceHandleKey(handle)] = loopSettingsFromControlState(values);
    seedLoopControlState(handle, values);

    LoopEntry entry;
    entry.handle = handle;
    entry.loopNumber = static_cast<std::uint8_t>(number);
    entry.left = std::move(buffers->left);
    entry.right = std::move(buffers->right);
    entry.midiChannelMode = values.midiChannelMode;
    entry.noteMode = 0;
    loopEntries.add(std::move(entry));
    publishLoopHandles();
    reapplyLoopInputRouting();
    return handle;
}

void KovoProcessor::seedLoopControlState(kovo::VoiceHandle handle, const LoopControlValues& values)
{
    auto state = makeDefaultLoopSettings(values);
    if (controlState.isApplyingControls())
        controlState.live().state.loops.insert_or_assign(voiceHandleKey(handle), std::move(state));
    else
        queueLoopControlUpdate(handle, state);
}

std::optional<kovo::VoiceHandle> KovoProcessor::addLoop()
{
    if (!engine.isPrepared())
        return std::nullopt;
    const double rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : kFallbackSampleRate;
    const double frames = std::max(std::trunc(addAllocationHeadroomSeconds(kAddedLoopLengthSeconds) * rate), 1.0);
    const auto capacity = static_cast<std::uint32_t>(std::min(frames, 4294967295.0));
    // Allocating and zero-filling 60 MB takes a while: done before audio is held up.
    auto buffers = allocateReported(capacity, nullptr);

    ProcessingSuspension suspension(*this);
    const auto handle = createLoopInto(capacity, std::move(buffers), nullptr, kAddedLoopLengthSeconds,
                                       kAddedLoopStartSeconds, std::nullopt);
    publishControlState();
    return handle;
}

bool KovoProcessor::deleteLoop(kovo::VoiceHandle handle)
{
    if (!engine.isPrepared())
        return false;
    // Declared before the suspension, so the loop's memory is freed once audio runs again.
    std::optional<LoopEntry> removed;
    ProcessingSuspension suspension(*this);
    if (findLoopEntry(handle) == nullptr)
        return false;
    removed = eraseLoop(handle);
    publishControlState();
    return removed.has_value();
}

std::optional<LoopEntry> KovoProcessor::eraseLoop(kovo::VoiceHandle handle)
{
    if (engine.deleteLoop(handle) != kovo::Status::ok)
        return std::nullopt;
    removeLoopEntry(handle);
    forgetLoopControlState(handle);
    auto removed = loopEntries.remove(handle);
    publishLoopHandles();
    reapplyLoopInputRouting();
    return removed;
}

void KovoProcessor::removeLoopEntry(kovo::VoiceHandle handle)
{
    loopSettings.erase(voiceHandleKey(handle));
}

void KovoProcessor::resyncLoopTables()
{
    ProcessingSuspension suspension(*this);
    for (const auto& entry : loopEntries)
    {
        engine.deleteLoop(entry.handle);
        removeLoopEntry(entry.handle);
        forgetLoopControlState(entry.handle);
    }
    loopEntries.takeAll();
    loopSettings.clear();
    publishLoopHandles();
}

void KovoProcessor::reapplyLoopInputRouting()
{
    if (!engine.isPrepared())
        return;
    for (const auto& target : loopEntries)
    {
        engine.setLiveInputGain(target.handle, 0.0, 0.0);
        for (const auto& source : loopEntries)
            if (!sameVoiceHandle(source.handle, target.handle))
                engine.setLoopFeedGain(source.handle, target.handle, 0.0, 0.0);
    }
    const auto& live = controlState.live().state.loops;
    for (const auto& entry : loopEntries)
    {
        if (const auto state = live.find(voiceHandleKey(entry.handle)); state != live.end())
            applyLoopInputRouting(entry.handle, state->second);
        else if (const auto values = buildLoopControlState(entry.handle))
            applyLoopInputRouting(entry.handle, *values);
    }
}

void KovoProcessor::publishLoopHandles()
{
    try
    {
        loopHandleSnapshot.publish(loopEntries.handles());
        publishedLoopList.publish(PublishedLoopList(loopEntries.listings()));
    }
    catch (const std::bad_alloc&)
    {
        // The previous snapshots stay; the next change of the list publishes again.
    }
}
