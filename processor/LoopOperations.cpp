/*
 * Creates, finds and removes loops, keeping the engine's voices, loopEntries, loopSettings and the
 * control state in step. Every creation passes through createLoopFrom: makeLoopVoice checks the
 * request and creates the engine voice, then enterLoop records it in the tables and the list.
 * eraseLoop takes one loop out again and resyncLoopTables takes out all of them. These changes run
 * while audio is held up, and each publishes the new list for readers elsewhere.
 */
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

// Callers that allocate ahead of time pass no errorText, because makeLoopVoice tries again when
// the buffers are absent and reports that failure.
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

// The question is a generic lambda, so askLoopList can put it to any list type that has the
// method. The queries below work the same way.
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

// The engine's rate comes first, then the host's, then the fallback. The result is always above
// zero, so callers may divide by it.
double KovoProcessor::loopSampleRate() const noexcept
{
    if (engine.isPrepared() && engine.getSampleRate() > 0.0)
        return engine.getSampleRate();
    return getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;
}

LoopControlValues KovoProcessor::newLoopValues(double lengthSeconds, std::optional<kovo::VoiceHandle> leaving) const
{
    LoopControlValues values;
    values.loopLengthSeconds = lengthSeconds;
    // The loop with the highest number passes on its DAW sync; a loop on its way out does not count.
    const LoopEntry* last = nullptr;
    // Each match overwrites the one before, so the entry furthest down the list wins.
    for (const auto& entry : loopEntries)
        if (!(leaving && sameVoiceHandle(entry.handle, *leaving)))
            last = &entry;
    // The first loop answers MIDI on every channel; later ones stay deaf until set.
    values.midiChannelMode = last == nullptr ? 1 : 0;
    if (last != nullptr)
    {
        // A loop without stored settings passes on no sync.
        const auto settings = loopSettings.find(voiceHandleKey(last->handle));
        values.dawSyncEnabled = settings != loopSettings.end() && settings->second.dawSyncEnabled;
    }
    return values;
}

std::optional<kovo::VoiceHandle> KovoProcessor::createLoop(std::uint32_t requiredFrames, juce::String* errorText,
                                                           std::optional<double> lengthSeconds,
                                                           std::optional<double> startSeconds,
                                                           std::optional<std::uint32_t> loopNumber)
{
    // Zero-filling a large buffer takes a while: off the audio thread it is done before audio is held up.
    std::optional<LoopBuffers> buffers;
    // A failure here is not reported yet: empty buffers make makeLoopVoice allocate again and give
    // the reason.
    if (!holdsLiveState() && engine.isPrepared() && requiredFrames > 0)
        buffers = allocateReported(requiredFrames, nullptr);
    return createLoopFrom({requiredFrames, lengthSeconds, startSeconds, loopNumber, std::nullopt}, std::move(buffers),
                          errorText);
}

// Takes over buffers that are already filled, so both channels must be equally long and their
// frame count must fit 32 bits. The window takes the default length, cut to the buffer.
std::optional<kovo::VoiceHandle>
KovoProcessor::createLoopOver(LoopBuffers buffers, std::optional<std::uint32_t> loopNumber, juce::String* errorText)
{
    const auto frames = buffers.left.size();
    if (frames == 0 || frames > 4294967295u || buffers.right.size() != frames)
    {
        if (errorText != nullptr)
            *errorText = "required-frames-zero";
        return std::nullopt;
    }
    return createLoopFrom({static_cast<std::uint32_t>(frames), std::nullopt, std::nullopt, loopNumber, std::nullopt},
                          std::move(buffers), errorText);
}

// One suspension covers both stages, so audio never runs with a voice that has no list entry.
// addLoop and duplicateLoop already hold a suspension when they call this, so suspensions have to
// nest.
std::optional<kovo::VoiceHandle>
KovoProcessor::createLoopFrom(const LoopRequest& request, std::optional<LoopBuffers> buffers, juce::String* errorText)
{
    ProcessingSuspension suspension(*this);
    auto loop = makeLoopVoice(request, std::move(buffers), errorText);
    if (!loop)
        return std::nullopt;
    return enterLoop(std::move(*loop));
}

// Changes neither the list nor the loop tables, so a refusal leaves nothing there to undo. The
// chosen number is not reserved until enterLoop adds the entry, so no other loop may be created in
// between.
std::optional<KovoProcessor::NewLoop>
KovoProcessor::makeLoopVoice(const LoopRequest& request, std::optional<LoopBuffers> buffers, juce::String* errorText)
{
    const auto fail = [errorText](const juce::String& text)
    {
        if (errorText != nullptr)
            *errorText = text;
        return std::optional<NewLoop>{};
    };
    const auto requiredFrames = request.requiredFrames;
    if (!engine.isPrepared())
        return fail("engine-not-ready");
    if (requiredFrames == 0)
        return fail("required-frames-zero");
    // Each refusal uses up one count: a value of 2 refuses the next two requests that get this
    // far.
    if (refusedLoopVoicesForTesting.load() > 0)
    {
        refusedLoopVoicesForTesting.fetch_sub(1);
        return fail("engine.createLoop refused for testing");
    }

    // A loop being replaced gives up its number.
    const auto takenByOther = [this, &request](unsigned number)
    {
        const auto holder = loopEntries.findLoopByNumber(number);
        return holder.has_value() && !(request.replacing && sameVoiceHandle(*holder, *request.replacing));
    };
    std::uint32_t number = 0;
    if (request.loopNumber.has_value())
    {
        if (*request.loopNumber < kFirstLoopNumber || *request.loopNumber > kLastLoopNumber)
            return fail("invalid-loop-number");
        if (takenByOther(*request.loopNumber))
            return fail("loop-number-in-use");
        number = *request.loopNumber;
    }
    else
    {
        // Takes the lowest free number; with the first three taken it stops at the fourth. Zero
        // means none has been found yet.
        for (unsigned candidate = kFirstLoopNumber; candidate <= kLastLoopNumber && number == 0; ++candidate)
            if (!takenByOther(candidate))
                number = candidate;
        if (number == 0)
            return fail("no-free-loop-number");
    }

    // Buffers of the wrong size are dropped, as when the source changed after duplicateLoop
    // measured it. This allocation runs with audio held up, which is why callers try to bring
    // buffers along.
    if (!buffers || buffers->left.size() != requiredFrames || buffers->right.size() != requiredFrames)
        buffers = allocateReported(requiredFrames, errorText);
    if (!buffers)
        return std::nullopt;

    const double rate = loopSampleRate();
    double length = kDefaultLoopLengthSeconds;
    // A missing or NaN length keeps the 60 s default, and a shorter one than a single frame is
    // raised to one frame.
    if (request.lengthSeconds.has_value() && !std::isnan(*request.lengthSeconds))
        length = std::max(*request.lengthSeconds, 1.0 / rate);
    const auto lengthFrames = framesAt(length, rate, 1, requiredFrames, requiredFrames);
    std::int64_t startFrame = 0;
    // The start may use only what the length leaves free. For addLoop at 48000 Hz, 3840000 frames
    // less a length of 2880000 leave 960000, so the 10 s start at frame 480000 fits.
    if (request.startSeconds.has_value())
        startFrame = framesAt(*request.startSeconds, rate, 0, requiredFrames - lengthFrames, 0);

    kovo::LoopCreateSpec spec;
    // The engine plays from and records into this memory. It must keep its address while its
    // ownership moves on to NewLoop and then to LoopEntry, until the voice is deleted.
    spec.bufferLeft = buffers->left.data();
    spec.bufferRight = buffers->right.data();
    spec.capacityFrames = requiredFrames;
    // Converted back from whole frames, so the voice and the control values carry the window after
    // limiting, not the one requested.
    spec.lengthSeconds = static_cast<double>(lengthFrames) / rate;
    spec.startSeconds = static_cast<double>(startFrame) / rate;
    spec.fadeSeconds = kNewLoopFadeSeconds;
    // These gains are provisional: enterLoop ends in reapplyLoopInputRouting, which zeroes the
    // live input and sets it from the loop's values.
    spec.liveInputGainLeft = 1.0;
    spec.liveInputGainRight = 1.0;
    spec.inputWriteGain = 1.0;
    spec.bufferKeepGain = 1.0;
    spec.bufferKeepFilterCutoffHz = 0.0;
    auto values = newLoopValues(spec.lengthSeconds, request.replacing);
    // The control state names the window the voice has: a start it lacked would be pushed again at the next block,
    // with the voice's length as it stood then, over any window change queued for that block.
    values.loopStartSeconds = spec.startSeconds;
    spec.noteEnvelope = loopNoteEnvelope(values);
    spec.tapeStopMode = 0;

    const auto created = engine.createLoop(spec);
    if (created.status != kovo::Status::ok)
        return fail("engine.createLoop status=" + juce::String(kovo::statusName(created.status)) + " (" +
                    juce::String(static_cast<int>(created.status)) + ")");
    engine.setPostRollSeconds(created.handle, kNewLoopPostRollSeconds);
    return NewLoop{created.handle, static_cast<std::uint8_t>(number), std::move(*buffers), values};
}

// The settings and control values are stored before the entry is added. Publishing and routing
// come last because both walk loopEntries and must find the new loop there.
kovo::VoiceHandle KovoProcessor::enterLoop(NewLoop loop)
{
    const auto handle = loop.handle;
    loopSettings[voiceHandleKey(handle)] = loopSettingsFromControlState(loop.values);
    noteLoopSettingsWritten(voiceHandleKey(handle));
    seedLoopControlState(handle, loop.values);

    LoopEntry entry;
    entry.handle = handle;
    entry.loopNumber = loop.loopNumber;
    entry.left = std::move(loop.buffers.left);
    entry.right = std::move(loop.buffers.right);
    entry.midiChannelMode = loop.values.midiChannelMode;
    entry.noteMode = 0;
    loopEntries.add(std::move(entry));
    publishLoopHandles();
    pruneStaleRecordArms();
    reapplyLoopInputRouting();
    return handle;
}

void KovoProcessor::seedLoopControlState(kovo::VoiceHandle handle, const LoopControlValues& values)
{
    auto state = makeDefaultLoopSettings(values);
    // While controls are being applied the live state is written directly; otherwise the values
    // are queued, and the live state may not know the loop yet.
    if (controlState.isApplyingControls())
        controlState.live().storeLoop(voiceHandleKey(handle), state, loopEntries);
    else
        queueLoopControlUpdate(handle, state);
}

std::optional<kovo::VoiceHandle> KovoProcessor::addLoop()
{
    if (!engine.isPrepared())
        return std::nullopt;
    const double rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : kFallbackSampleRate;
    // Sixty seconds plus 20 of headroom at 48000 Hz make 3840000 frames per channel. The limit on
    // the next line comes before the cast, since converting a double too large for 32 bits is
    // undefined.
    const double frames = std::max(std::trunc(addAllocationHeadroomSeconds(kAddedLoopLengthSeconds) * rate), 1.0);
    const auto capacity = static_cast<std::uint32_t>(std::min(frames, 4294967295.0));
    // Allocating and zero-filling 60 MB takes a while: done before audio is held up.
    auto buffers = allocateReported(capacity, nullptr);

    // Held across creation and publishing, so the new loop and its control state appear to audio
    // together.
    ProcessingSuspension suspension(*this);
    const auto handle =
        createLoopFrom({capacity, kAddedLoopLengthSeconds, kAddedLoopStartSeconds, std::nullopt, std::nullopt},
                       std::move(buffers), nullptr);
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
    // An unlisted handle stops here, before eraseLoop would release grid notes or reach the
    // engine.
    if (findLoopEntry(handle) == nullptr)
        return false;
    removed = eraseLoop(handle);
    publishControlState();
    return removed.has_value();
}

// The caller must hold audio up. The voice is deleted before its entry because it plays from the
// entry's buffers; if the engine refuses, the entry and its settings stay. The removed entry is
// returned so that the caller decides when its memory is freed.
std::optional<LoopEntry> KovoProcessor::eraseLoop(kovo::VoiceHandle handle)
{
    releaseGridNotesForHandle(handle);
    if (engine.deleteLoop(handle) != kovo::Status::ok)
        return std::nullopt;
    removeLoopEntry(handle);
    forgetLoopControlState(handle);
    auto removed = loopEntries.remove(handle);
    publishLoopHandles();
    pruneStaleRecordArms();
    reapplyLoopInputRouting();
    return removed;
}

// Clears what other tables hold about the loop but leaves its row in loopEntries. resyncLoopTables
// depends on that, since it calls this while walking the list.
void KovoProcessor::removeLoopEntry(kovo::VoiceHandle handle)
{
    loopSettings.erase(voiceHandleKey(handle));
    forgetLoopRecordState(handle);
    gridController.forgetNotesForLoop(handle);
    removeMonomeEnvelopeBindingsForHandle(voiceHandleKey(handle));
}

// Removes every loop at once. The list is emptied only after the walk, and the entries move into
// an object declared before the suspension, so they are retired after audio is released.
void KovoProcessor::resyncLoopTables()
{
    // A state restored off the message thread must not free what the message thread may be reading.
    RetiredLoopEntries::RetireOnExit removed{retiredLoopEntries, {}};
    ProcessingSuspension suspension(*this);
    cancelRecordChain();
    clearRecordArmFlags();
    for (const auto& entry : loopEntries)
    {
        releaseGridNotesForHandle(entry.handle);
        engine.deleteLoop(entry.handle);
        removeLoopEntry(entry.handle);
        forgetLoopControlState(entry.handle);
    }
    removed.entries = loopEntries.takeAll();
    loopSettings.clear();
    forgetEnginePushes();
    clearRecordTables();
    gridController.resetForRemovedLoops();
    clearMonomeEnvelopeBindings();
    publishLoopHandles();
    pruneStaleRecordArms();
}

// Works in two passes: the first silences live input and loop feeds everywhere, the second sets
// what the loops' values ask for. Without the first, a route no longer wanted would keep its old
// gain.
void KovoProcessor::reapplyLoopInputRouting()
{
    forgetEnginePushes();
    if (!engine.isPrepared())
        return;
    for (const auto& target : loopEntries)
    {
        engine.setLiveInputGain(target.handle, 0.0, 0.0);
        // A loop never feeds itself here, so three loops take six calls, and the number grows with
        // the square of the list.
        for (const auto& source : loopEntries)
            if (!sameVoiceHandle(source.handle, target.handle))
                engine.setLoopFeedGain(source.handle, target.handle, 0.0, 0.0);
    }
    const auto& live = controlState.live().state.loops;
    for (const auto& entry : loopEntries)
    {
        // The live state has priority. A loop it lacks, such as one whose values
        // seedLoopControlState has only queued, is routed from buildLoopControlState instead.
        if (const auto state = live.find(voiceHandleKey(entry.handle)); state != live.end())
            applyLoopInputRouting(entry.handle, state->second);
        else if (const auto values = buildLoopControlState(entry.handle))
            applyLoopInputRouting(entry.handle, *values);
    }
}

// Must follow each change of loopEntries, as in enterLoop, eraseLoop and resyncLoopTables; readers
// of the snapshots would otherwise keep seeing the old list.
void KovoProcessor::publishLoopHandles()
{
    // Grid tiles assigned to a loop number that is gone fall back to their position in the list.
    std::uint32_t loopNumbers = 0;
    // Each loop sets the bit of its own number: loops 1 and 3 give binary 1010. The shift needs
    // numbers below 32.
    for (const auto& entry : loopEntries)
        loopNumbers |= 1u << entry.loopNumber;
    gridController.pruneAssignments(loopNumbers);
    try
    {
        // Readers use these copies without holding audio up, as duplicateLoop does to size its
        // buffers.
        loopHandleSnapshot.publish(loopEntries.handles());
        publishedLoopList.publish(PublishedLoopList(loopEntries.listings()));
    }
    catch (const std::bad_alloc&)
    {
        // The previous snapshots stay; the next change of the list publishes again.
    }
}
