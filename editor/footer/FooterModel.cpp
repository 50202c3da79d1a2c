/*
 * Holds the footer's editing state between the user and the processor. An edit goes to the stored
 * entry of the selected loop, or to the footer's own values when there is none, and a commit then
 * sends it. The footer's values and LFOs mirror the selected entry, so the mirror is reloaded
 * after the entry changes. In the other direction the follow methods take over published state,
 * but wait while an edit already sent is unconfirmed. A change of selection stores the old loop
 * before it loads the new one.
 */
#include "FooterModel.h"

#include "EditorClock.h"
#include "FooterParameterKinds.h"
#include "ParameterLfoEditing.h"
#include "ParameterValueArithmetic.h"
#include "ParameterValueParsing.h"
#include "ParameterValueText.h"

#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace k = control_kind;

constexpr double kDefaultLoopDurationSeconds = 60.0;
constexpr double kMaxRate = 4.0;

// Two empty selections are the same, an empty and a filled one are not. The test of a guards both
// dereferences, since the first comparison has already shown that b matches it.
bool isSameLoop(const std::optional<kovo::VoiceHandle>& a, const std::optional<kovo::VoiceHandle>& b)
{
    return a.has_value() == b.has_value() && (!a || sameVoiceHandle(*a, *b));
}

// Collected once as a set of keys, so that pruning can test the entries of several maps by lookup.
LoopKeySet liveLoopKeys(const KovoProcessor& processor)
{
    LoopKeySet keys;
    for (const auto handle : processor.getLoopHandles())
        keys.insert(voiceHandleKey(handle));
    return keys;
}
} // namespace

FooterModel::FooterModel(KovoProcessor& owner) : processor(owner), clock(nowSeconds) {}

void FooterModel::setClock(std::function<double()> newClock)
{
    // An empty function brings back the default clock; calling an empty std::function would throw
    // in now().
    clock = newClock ? std::move(newClock) : std::function<double()>(nowSeconds);
}

double FooterModel::now() const
{
    return clock();
}

void FooterModel::repaint()
{
    // Hooks are optional, and one that is not set makes the call do nothing.
    if (hooks.repaint)
        hooks.repaint();
}

void FooterModel::placeSelectedLoop(double pan, double volumeDb)
{
    if (hooks.placeSelectedLoop)
        hooks.placeSelectedLoop(pan, volumeDb);
}

FooterQuantize FooterModel::quantize() const
{
    FooterQuantize q;
    q.mode = cachedGlobals.lengthQuantizeMode;
    q.bpm = cachedGlobals.lengthQuantizeBpm;
    return q;
}

int FooterModel::selectedParameterKind() const
{
    // The loop and global panels keep separate selections, so switching panels does not lose
    // either.
    if (isLoopPanelActive())
        return kindOfLoopParameter(selectedLoopParameter);
    return globalKindAt(selectedGlobalParameter);
}

bool FooterModel::isLoopPanelActive() const
{
    // Asks the view directly instead of reading selectedLoop, which lags behind until
    // handleSelectionChanged has run.
    return hooks.selectedLoopView && hooks.selectedLoopView().has_value();
}

std::optional<int> FooterModel::inputSourceFor(int kind) const
{
    // Empty for kinds that are not input slots, without a selected loop, and when the processor
    // names no source for the slot.
    const auto slot = inputSlotOf(kind);
    if (!slot || !selectedLoop)
        return std::nullopt;
    return processor.getInputSourceLoopNumber(*selectedLoop, static_cast<unsigned>(*slot));
}

bool FooterModel::isSelectableKind(int kind) const
{
    // An input slot can be selected while it has a source loop; other kinds can be selected at any
    // time.
    return !inputSlotOf(kind) || inputSourceFor(kind).has_value();
}

bool FooterModel::validateSelectedLoopParameter()
{
    // False means that the selection stayed put, either because it was valid or because the search
    // below found nothing selectable.
    if (isSelectableKind(kindOfLoopParameter(selectedLoopParameter)))
        return false;
    for (const int candidate : loopParameterOrder())
        if (isSelectableKind(kindOfLoopParameter(candidate)))
        {
            selectedLoopParameter = candidate;
            return true;
        }
    return false;
}

void FooterModel::selectAdjacentLoopParameter(int direction)
{
    // A source loop may have gone since the last step, so the selection is repaired first and the
    // step starts from a selectable parameter.
    validateSelectedLoopParameter();
    selectedLoopParameter =
        adjacentLoopParameter(selectedLoopParameter, direction, [this](int kind) { return isSelectableKind(kind); });
}

void FooterModel::stepGlobalParameter(int direction)
{
    selectedGlobalParameter = adjacentGlobalParameter(selectedGlobalParameter, direction, isQuantizeOn());
}

void FooterModel::normaliseGlobalSelection()
{
    constexpr int kQuantizeBpmIndex = 5;
    constexpr int kQuantizeResolutionIndex = 1;
    // Switching the quantiser off while its tempo is selected moves the selection from index 5 to
    // index 1.
    if (!isQuantizeOn() && selectedGlobalParameter == kQuantizeBpmIndex)
        selectedGlobalParameter = kQuantizeResolutionIndex;
}

void FooterModel::setSelectedLoopParameter(int loopParameter)
{
    // Out-of-range indices are pulled to the nearest end, as the index is later used to look up a
    // kind.
    selectedLoopParameter = std::clamp(loopParameter, 0, kLoopParameterCount - 1);
}

void FooterModel::setSelectedGlobalParameter(int index)
{
    selectedGlobalParameter = std::clamp(index, 0, kGlobalParameterCount - 1);
}

double FooterModel::parameterMinimum(int kind) const
{
    // The leading colons reach the free function; without them this method would call itself
    // without end.
    return ::parameterMinimum(kind);
}

double FooterModel::boundedMaximumFor(int kind, double durationSeconds, const LoopControlValues& window) const
{
    return boundedMaximum(kind, durationSeconds, window.loopStartSeconds, window.loopLengthSeconds);
}

double FooterModel::parameterMaximum(int kind) const
{
    // Uses the footer's own window together with the length of the loop in view. Writes to a
    // stored entry use that entry's window instead.
    return boundedMaximumFor(kind, selectedLoopDurationSeconds(), footerLoop);
}

double FooterModel::loopDurationSeconds(kovo::VoiceHandle handle) const
{
    const auto info = processor.getEngine().getLoopInfo(handle);
    // A failed lookup gives 60 s. A successful one is raised to the shortest window, so an empty
    // buffer still leaves room for one.
    if (info.status != kovo::Status::ok)
        return kDefaultLoopDurationSeconds;
    return std::max(info.bufferSeconds, kMinLoopLengthSeconds);
}

double FooterModel::selectedLoopDurationSeconds() const
{
    const auto view = hooks.selectedLoopView ? hooks.selectedLoopView() : std::nullopt;
    return view ? loopDurationSeconds(*view) : kDefaultLoopDurationSeconds;
}

juce::String FooterModel::parameterDisplayName(int kind) const
{
    std::optional<int> source;
    const auto view = hooks.selectedLoopView ? hooks.selectedLoopView() : std::nullopt;
    // Without a loop in view the source stays empty and the name is formed without it.
    if (const auto slot = inputSlotOf(kind); slot && view)
        source = processor.getInputSourceLoopNumber(*view, static_cast<unsigned>(*slot));
    return ::parameterDisplayName(kind, source);
}

juce::String FooterModel::parameterValueText(int kind, double value) const
{
    ValueTextContext context;
    context.quantize = quantize();
    if (kind == k::kPreset && hooks.selectedPresetName)
        context.presetName = hooks.selectedPresetName();
    // The key holds the value and all of the context filled in above, so a change of tempo, mode
    // or preset name misses the old text. A NaN value equals nothing and is formatted anew each
    // time.
    for (const auto& memo : valueTexts)
        if (memo.kind == kind && memo.value == value && memo.quantizeMode == context.quantize.mode &&
            memo.quantizeBpm == context.quantize.bpm && memo.presetName == context.presetName)
            return memo.text;
    auto& memo = valueTexts[nextValueText];
    // The slots are overwritten in turn, so the text formatted longest ago goes first, even if it
    // was used recently.
    nextValueText = (nextValueText + 1) % valueTexts.size();
    memo = {kind,
            value,
            context.quantize.mode,
            context.quantize.bpm,
            context.presetName,
            ::parameterValueText(kind, value, context)};
    return memo.text;
}

juce::String FooterModel::editableValueText(int kind, double value) const
{
    return ::editableValueText(kind, value, quantize());
}

std::optional<double> FooterModel::parseEditedValue(int kind, const juce::String& text, double valueAtStart) const
{
    return ::parseEditedValue(kind, text, valueAtStart, quantize());
}

double FooterModel::parameterValue(int kind) const
{
    // The stored entry comes first, as it can hold input percentages that the footer's own values
    // lack. An input slot without a source falls through to the next step and reads 0.
    if (const auto value = selectedLoopValue(kind))
        return *value;
    if (isLoopKind(kind))
        return loopKindValue(footerLoop, kind, std::nullopt).value_or(0.0);
    if (kind == k::kPreset)
        return hooks.selectedPresetIndex ? hooks.selectedPresetIndex() : 0.0;
    return globalKindValue(cachedGlobals, kind).value_or(0.0);
}

std::optional<double> FooterModel::selectedLoopValue(int kind) const
{
    if (!isLoopKind(kind))
        return std::nullopt;
    // Empty until the selected loop has an entry, which sends parameterValue to the footer's own
    // values.
    const auto* entry = findSelectedFooterLoopState();
    if (entry == nullptr)
        return std::nullopt;
    return loopKindValue(*entry, kind, inputSourceFor(kind));
}

void FooterModel::setParameterValue(int kind, double x)
{
    // With an entry, the value has been written and mirrored by now. An input slot without one is
    // dropped, because the footer's own values have no source loop to write to.
    if (setSelectedLoopValue(kind, x) || inputSlotOf(kind))
        return;
    const double lo = parameterMinimum(kind);
    const double hi = parameterMaximum(kind);
    // NaN fails the comparison and becomes the minimum, so the code below gets a value within the
    // bounds.
    const double v = !(x >= lo) ? lo : std::min(hi, x);

    if (isLoopKind(kind))
        setFooterLoopStateValue(footerLoop, kind, v, selectedLoopDurationSeconds(), quantize(), std::nullopt);
    else if (kind == k::kPreset)
    {
        // Rounded with ties to even and then limited to 0..15: 6.5 selects 6 and 7.5 selects 8.
        if (hooks.setSelectedPresetIndex)
            hooks.setSelectedPresetIndex(static_cast<int>(std::clamp(roundHalfToEven(v), 0.0, 15.0)));
    }
    else if (kind == k::kGlobalLfo)
    {
        // The old state is kept because just a real change may switch the pan and volume LFOs;
        // writing "on" again must leave them as they are.
        const bool wasOn = cachedGlobals.globalLfoEnabled;
        cachedGlobals.globalLfoEnabled = v >= 0.5;
        if (wasOn && !cachedGlobals.globalLfoEnabled)
            switchOffPanVolumeLfos();
        else if (!wasOn && cachedGlobals.globalLfoEnabled)
            enablePanVolumeLfos();
    }
    else
        setGlobalKindValue(cachedGlobals, kind, v);

    // Reached just for values held by the footer itself; a stored entry widens its own LFO in
    // setSelectedLoopValue. The maximum is asked for again, since the write may have moved the
    // window that limits it.
    if (isLfoCapable(kind))
        widenLfoRange(lfoStates[static_cast<std::size_t>(lfoIndexOf(kind))], kind, v, parameterMinimum(kind),
                      parameterMaximum(kind));
}

const FooterLoopState* FooterModel::findSelectedFooterLoopState() const
{
    if (!selectedLoop)
        return nullptr;
    const auto found = footerLoopStates.find(voiceHandleKey(*selectedLoop));
    return found != footerLoopStates.end() ? &found->second : nullptr;
}

FooterLoopState* FooterModel::findSelectedFooterLoopState()
{
    return selectedLoop ? findFooterLoopState(*selectedLoop) : nullptr;
}

FooterLoopState* FooterModel::findFooterLoopState(kovo::VoiceHandle handle)
{
    const auto found = footerLoopStates.find(voiceHandleKey(handle));
    return found != footerLoopStates.end() ? &found->second : nullptr;
}

FooterLoopState* FooterModel::getOrCreateFooterLoopState(kovo::VoiceHandle handle)
{
    if (auto* existing = findFooterLoopState(handle))
        return existing;
    const bool isSelected = selectedLoop && sameVoiceHandle(*selectedLoop, handle);
    // The selected loop starts from what the footer shows, LFOs included; any other loop starts
    // from defaults. The processor's settings then replace the values but not the LFOs.
    FooterLoopState entry = isSelected ? footerToLoopState() : FooterLoopState{};
    if (const auto settings = processor.getLoopSettings(handle))
        overlayLoopSettings(entry, *settings);
    else if (!isSelected)
        return nullptr;
    // The pointer leads into the map and must not be kept past pruneRemovedLoops, which erases
    // entries.
    return &(footerLoopStates[voiceHandleKey(handle)] = entry);
}

bool FooterModel::setSelectedLoopValue(int kind, double x)
{
    if (!isLoopKind(kind))
        return false;
    auto* entry = findSelectedFooterLoopState();
    if (entry == nullptr)
        return false;
    // Measured on selectedLoop, the owner of this entry, which can differ from the loop in view
    // during a change of selection.
    const double duration = loopDurationSeconds(*selectedLoop);
    const auto source = inputSourceFor(kind);
    setFooterLoopStateValue(*entry, kind, x, duration, quantize(), source);
    // Read back from the entry, so the LFO range is widened to the value after clamping and
    // rounding, not to the raw x.
    if (const auto value = loopKindValue(*entry, kind, source))
        widenLfoRange(entry->lfos[static_cast<std::size_t>(kind)], kind, *value, boundedMinimum(kind, duration),
                      boundedMaximumFor(kind, duration, *entry));
    loadFooterFromLoopState(*entry);
    return true;
}

void FooterModel::loadFooterFromLoopState(const FooterLoopState& entry)
{
    footerLoop = entry;
    // Clamps just the displayed copy; the entry it came from keeps its values.
    clampFooterLoopValues(footerLoop, selectedLoopDurationSeconds());
    for (int kind = 0; kind < kLoopParameterCount; ++kind)
    {
        auto& lfo = lfoStates[static_cast<std::size_t>(kind)];
        lfo = entry.lfos[static_cast<std::size_t>(kind)];
        // A kind that cannot carry an LFO is shown with it off, whatever the entry says.
        if (!isLfoCapable(kind))
            lfo.enabled = false;
    }
}

FooterLoopState FooterModel::footerToLoopState() const
{
    FooterLoopState entry;
    static_cast<FooterLoopValues&>(entry) = footerLoop;
    const auto* existing = findSelectedFooterLoopState();
    // The percentages come from the stored entry, because the footer's own copy of them is not
    // kept up to date. Without an entry they start at zero.
    entry.loopInputPercentByLoopNumber =
        existing != nullptr ? existing->loopInputPercentByLoopNumber : decltype(entry.loopInputPercentByLoopNumber){};
    // The LFOs beyond this count belong to the global kinds and are not part of a loop.
    std::copy_n(lfoStates.begin(), kLoopLfoCount, entry.lfos.begin());
    return entry;
}

void FooterModel::setFooterWindow(double startSeconds, double lengthSeconds)
{
    // Changes just the displayed window, with no clamping; the stored entry and the processor get
    // it with the next commit.
    footerLoop.loopStartSeconds = startSeconds;
    footerLoop.loopLengthSeconds = lengthSeconds;
}

void FooterModel::commitHostParameter(int kind)
{
    // Kinds without a host parameter end here. For the others, the begin and end calls frame the
    // change so that the host sees one complete gesture.
    const auto index = hostParameterIndexOf(kind);
    if (!index)
        return;
    processor.beginParameterGesture(*index);
    processor.setParameterFromUi(*index, static_cast<float>(parameterValue(kind)));
    processor.endParameterGesture(*index);
}

void FooterModel::commitSelectedLoopControls()
{
    const auto view = hooks.selectedLoopView ? hooks.selectedLoopView() : std::nullopt;
    if (!view)
        return;
    // Taken before the reload below, which clamps the footer's values. What is stored and sent is
    // therefore this copy as it was, not the clamped one.
    const auto entry = footerToLoopState();
    processor.setActiveLoop(*view);
    loadFooterFromLoopState(entry);
    footerLoopStates[voiceHandleKey(*view)] = entry;
    sendLoopState(*view, entry);
}

void FooterModel::storeSelectedLoopState()
{
    if (!selectedLoop)
        return;
    // Like a commit, but aimed at selectedLoop instead of the view, which may already show another
    // loop when the selection changes.
    const auto entry = footerToLoopState();
    footerLoopStates[voiceHandleKey(*selectedLoop)] = entry;
    sendLoopState(*selectedLoop, entry);
}

void FooterModel::commitGlobalControls()
{
    GlobalControlState global;
    static_cast<GlobalSettingsPatch&>(global) = completeGlobalSettingsPatch(cachedGlobals);
    // Just the LFOs of the global kinds are filled in; those of the loop kinds travel with each
    // loop's own state.
    for (std::size_t kind = kLoopLfoCount; kind < kGlobalLfoCount; ++kind)
        global.lfos[kind] = lfoStates[kind];
    // The result of the send is noted so that followGlobals leaves the footer alone until the edit
    // is confirmed.
    unconfirmedEdits.noteGlobalEdit(processor.setGlobalControlState(global));
}

bool FooterModel::handleSelectionChanged()
{
    windowThrottle.reset();
    // Pruning runs even when the selection turns out to be unchanged, so entries of deleted loops
    // go either way.
    pruneRemovedLoops();
    const auto current = hooks.selectedLoopView ? hooks.selectedLoopView() : std::nullopt;
    // Ends early just for the same existing loop. Without an old selection the steps below run
    // even if nothing is selected now.
    if (selectedLoop && isSameLoop(selectedLoop, current))
        return false;
    // A loop that was deleted meanwhile keeps no entry and is sent nothing.
    if (selectedLoop && processor.getLoopNumber(*selectedLoop))
        storeSelectedLoopState();
    // Must stand between storing and loading, since both work on selectedLoop: moved up, the old
    // footer values would be written to the new loop.
    selectedLoop = current;
    processor.setActiveLoop(current);
    processor.setFooterWaveformLoop(current);
    processor.refreshFooterWaveformSnapshot();
    loadSelectedLoopIntoFooter();
    validateSelectedLoopParameter();
    return true;
}

void FooterModel::loadSelectedLoopIntoFooter()
{
    if (!selectedLoop)
        return;
    const auto handle = *selectedLoop;
    auto* entry = findFooterLoopState(handle);
    if (entry == nullptr)
    {
        // Three layers, the later ones winning: the footer's present values, the settings of the
        // loop, and the state published for it, which also brings its LFOs.
        FooterLoopState fresh = footerToLoopState();
        if (const auto settings = processor.getLoopSettings(handle))
            overlayLoopSettings(fresh, *settings);
        if (const auto published = processor.getPublishedLoopControlState(handle))
            mergePublishedLoopControlState(*published, fresh);
        else
        {
            const double duration = loopDurationSeconds(handle);
            for (int kind = 0; kind < kLoopParameterCount; ++kind)
            {
                auto& lfo = fresh.lfos[static_cast<std::size_t>(kind)];
                // With no published state the LFOs copied from the footer belong to whatever was
                // shown before. They are switched off and their ranges set up around this loop's
                // own values, with 0 standing in for an input slot without a source.
                lfo.enabled = false;
                const double value = loopKindValue(fresh, kind, inputSourceFor(kind)).value_or(0.0);
                initializeLfoAround(lfo, kind, value, boundedMinimum(kind, duration),
                                    boundedMaximumFor(kind, duration, fresh));
            }
        }
        entry = &(footerLoopStates[voiceHandleKey(handle)] = fresh);
    }
    validateSelectedLoopParameter();
    loadFooterFromLoopState(*entry);
    // Passes on the pan and volume of the entry, so that whoever draws the loop places it to
    // match.
    placeSelectedLoop(entry->pan, entry->volumeDb);
}

void FooterModel::pruneRemovedLoops()
{
    const auto live = liveLoopKeys(processor);
    const auto gone = [&live](const auto& item) { return live.count(item.first) == 0; };
    for (auto it = footerLoopStates.begin(); it != footerLoopStates.end();)
    {
        if (!gone(*it))
        {
            ++it;
            continue;
        }
        // The key is read before the erase, which invalidates the iterator; the loop goes on from
        // the one that erase returns.
        unconfirmedEdits.forgetLoop(voiceHandleOfKey(it->first));
        it = footerLoopStates.erase(it);
    }
    for (auto it = rememberedRates.begin(); it != rememberedRates.end();)
        it = gone(*it) ? rememberedRates.erase(it) : std::next(it);
    for (auto it = panVolumeDrags.begin(); it != panVolumeDrags.end();)
    {
        if (!gone(*it))
        {
            ++it;
            continue;
        }
        // An active drag is closed before its record goes, as nothing would be left afterwards to
        // show that the gesture is open.
        if (it->second.active)
            processor.endPanVolumeGesture();
        it = panVolumeDrags.erase(it);
    }
}

void FooterModel::sendLoopState(kovo::VoiceHandle handle, const FooterLoopState& entry)
{
    // Commits, selection changes and rate changes send through here, so each is noted under its
    // loop and followLoop can hold back until it is confirmed.
    unconfirmedEdits.noteLoopEdit(handle, processor.setLoopControlState(handle, toLoopControlState(entry)));
}

void FooterModel::commitKind(int kind)
{
    if (isLoopKind(kind))
    {
        // The order matters: this call stores the entry from which commitHostParameter then reads
        // the value. A preset is not sent at all, because setParameterValue has already handed it
        // to its hook.
        commitSelectedLoopControls();
        commitHostParameter(kind);
    }
    else if (kind != k::kPreset)
        commitGlobalControls();
}

double FooterModel::rememberedRate(kovo::VoiceHandle handle)
{
    // The first request for a loop stores 1.0; later ones return what is there, including a rate
    // set by rememberLoopRate.
    return rememberedRates.try_emplace(voiceHandleKey(handle), 1.0).first->second;
}

void FooterModel::rememberLoopRate(kovo::VoiceHandle handle, double rate)
{
    // Negative rates are kept down to -4, so a remembered -6 becomes -4.
    rememberedRates[voiceHandleKey(handle)] = std::clamp(rate, -kMaxRate, kMaxRate);
}

bool FooterModel::setLoopRate(kovo::VoiceHandle handle, double rate)
{
    // Works for loops that are not selected too, creating the entry when needed. It fails if the
    // processor has no settings for such a loop.
    auto* entry = getOrCreateFooterLoopState(handle);
    if (entry == nullptr)
        return false;
    entry->playbackRate = std::clamp(rate, -kMaxRate, kMaxRate);
    sendLoopState(handle, *entry);
    // The footer shows one loop, so a change to another one must not be loaded into it.
    if (selectedLoop && sameVoiceHandle(*selectedLoop, handle))
        loadFooterFromLoopState(*entry);
    return true;
}

bool FooterModel::followGlobals()
{
    // Until the edit is confirmed the published values may be older than it, and following them
    // would undo it on screen.
    if (unconfirmedEdits.isGlobalEditUnconfirmed())
        return false;
    const auto published = processor.getPublishedGlobalControlState();
    GlobalSettings incoming = processor.getGlobalSettings();
    // Fields present in the published state win over the processor's settings; the others keep the
    // settings' values.
    overlayPresentGlobalSettings(incoming, published);
    const bool valuesChanged = followGlobalSettings(cachedGlobals, incoming);
    // The LFO call stands first so that it is not skipped when a value has already changed.
    return syncGlobalLfos(published) || valuesChanged;
}

bool FooterModel::followLoop(kovo::VoiceHandle handle, const LoopSettings& settings)
{
    const bool isSelected = selectedLoop && sameVoiceHandle(*selectedLoop, handle);
    // Nothing is merged while an edit of this loop is unconfirmed, yet the answer is still true
    // for the selected loop.
    if (unconfirmedEdits.isLoopEditUnconfirmed(handle))
        return isSelected;
    bool changed = false;
    if (const auto published = processor.getPublishedLoopControlState(handle))
    {
        // Loops that are not selected are merged as well, so their entries are current when they
        // are selected later.
        auto* entry = getOrCreateFooterLoopState(handle);
        if (entry != nullptr && mergePublishedLoopControlState(*published, *entry))
            changed = true;
    }
    if (!isSelected)
        return changed;

    auto* entry = findFooterLoopState(handle);
    // The footer's own values follow what was merged, so that a later commit (a drag, say) does not send back
    // values another surface has changed since.
    if (entry != nullptr)
        loadFooterFromLoopState(*entry);
    // A set mark means that the footer wrote the window and the processor has not applied it yet.
    // Taking the live settings now would bring the old window back, so the whole group of live
    // values waits.
    if (entry == nullptr || !(entry->lengthChanged || entry->startChanged))
    {
        const auto takeLive = [&settings](LoopControlValues& values)
        {
            values.pan = settings.pan;
            values.volumeDb = settings.volumeDb;
            values.loopStartSeconds = settings.loopStartSeconds;
            values.loopLengthSeconds = settings.loopLengthSeconds;
            values.midiChannelMode = settings.midiChannelMode;
            values.noteMode = settings.noteMode;
            values.recordMode = settings.recordMode;
            values.inputLivePercent = settings.inputLivePercent;
            values.tapeStopMode = settings.tapeStopMode;
            values.dawSyncEnabled = settings.dawSyncEnabled;
        };
        // Both the displayed copy and the entry take the values; if just one did, the next reload
        // or commit would bring the old ones back.
        takeLive(footerLoop);
        if (entry != nullptr)
        {
            takeLive(*entry);
            // Goes to the entry alone, where footerToLoopState looks for the percentages.
            entry->loopInputPercentByLoopNumber = settings.loopInputPercentByLoopNumber;
        }
    }
    return true;
}
