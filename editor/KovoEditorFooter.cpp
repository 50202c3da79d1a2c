#include "KovoEditor.h"

#include "EditorClock.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// The footer's parameter model as far as the window needs it to follow and commit the selected loop and the
// global settings: the selection change, the two commit paths and the values the footer shows.

namespace
{
constexpr int kPresetKind = 47;
constexpr int kQuantizeResolutionKind = 48;
constexpr int kRecordChainKind = 49;
constexpr int kQuantizeBpmKind = 51;
constexpr int kGlobalLfoKind = 62;
constexpr int kRateScaleKind = 63;
constexpr int kRecordTruncationKind = 64;
constexpr int kShimmerKind = 65;

// The global kinds stored as plain numbers, in kind order from 50.
double CachedGlobals::*numericGlobalField(int kind)
{
    static double CachedGlobals::*const fields[] = {
        &CachedGlobals::recordThresholdDb,
        nullptr,
        &CachedGlobals::inputDb,
        &CachedGlobals::dryDb,
        &CachedGlobals::wetDb,
        &CachedGlobals::reverbPredelayMs,
        &CachedGlobals::reverbInputAmountPercent,
        &CachedGlobals::reverbInputLowpassHz,
        &CachedGlobals::reverbInputHighpassHz,
        &CachedGlobals::reverbDampingHz,
        &CachedGlobals::reverbModFrequencyHz,
        &CachedGlobals::reverbModDepthMs,
    };
    if (kind == kShimmerKind)
        return &CachedGlobals::reverbShimmerPercent;
    if (kind < 50 || kind > 61)
        return nullptr;
    return fields[kind - 50];
}

int roundToEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}
} // namespace

void KovoEditor::FooterLoopFields::followLoopSettings(const LoopSettings& settings)
{
    pan = settings.pan;
    volumeDb = settings.volumeDb;
    loopStartSeconds = settings.loopStartSeconds;
    loopLengthSeconds = settings.loopLengthSeconds;
    midiChannelMode = settings.midiChannelMode;
    noteMode = settings.noteMode;
    recordMode = settings.recordMode;
    inputLivePercent = settings.inputLivePercent;
    tapeStopMode = settings.tapeStopMode;
    dawSyncEnabled = settings.dawSyncEnabled;
}

void KovoEditor::handleSelectionChanged()
{
    pruneRemovedLoops();
    const auto selected = loopManager.getSelectedLoop();
    const bool same =
        selected.has_value() == selectedLoop.has_value() && (!selected || sameVoiceHandle(*selected, *selectedLoop));
    if (same && selectedLoop)
        return;
    selectedLoop = selected;
    processor.setActiveLoop(selected);
    if (!selectionPushSuppressed)
    {
        selectionPending = true;
        pendingSelection = selected;
    }
    processor.setFooterWaveformLoop(selected);
    processor.refreshFooterWaveformSnapshot();
    loadSelectedLoopIntoFooter();
    validateSelectedLoopParameter();
    updateThemeButtons();
}

void KovoEditor::loadSelectedLoopIntoFooter()
{
    if (!selectedLoop)
        return;
    const auto settings = processor.getLoopSettings(*selectedLoop);
    if (!settings)
        return;
    footerLoop.followLoopSettings(*settings);
    footerLoop.lengthChanged = footerLoop.startChanged = false;
    loopManager.placeSelectedLoop(footerLoop.pan, footerLoop.volumeDb);
}

void KovoEditor::pruneRemovedLoops()
{
    const auto handles = processor.getLoopHandles();
    const auto listed = [&](kovo::VoiceHandle handle)
    { return std::any_of(handles.begin(), handles.end(), [&](auto h) { return sameVoiceHandle(h, handle); }); };
    if (copiedLoop && !listed(*copiedLoop))
        copiedLoop.reset();
    if (selectedLoop && !listed(*selectedLoop))
        unconfirmedEdits.forgetLoop(*selectedLoop);
}

void KovoEditor::commitSelectedLoopControls()
{
    const auto selected = loopManager.getSelectedLoop();
    if (!selected)
        return;
    // The loop's own record is the base, so values the footer does not hold are sent back as they are.
    LoopControlState state;
    if (const auto published = processor.getPublishedLoopControlState(*selected))
        state = *published;
    else if (const auto values = processor.buildLoopControlState(*selected))
        state = makeDefaultLoopSettings(*values);
    else
        return;
    state.pan = footerLoop.pan;
    state.volumeDb = footerLoop.volumeDb;
    state.loopStartSeconds = footerLoop.loopStartSeconds;
    state.loopLengthSeconds = footerLoop.loopLengthSeconds;
    state.midiChannelMode = footerLoop.midiChannelMode;
    state.noteMode = footerLoop.noteMode;
    state.recordMode = footerLoop.recordMode;
    state.inputLivePercent = footerLoop.inputLivePercent;
    state.tapeStopMode = footerLoop.tapeStopMode;
    state.dawSyncEnabled = footerLoop.dawSyncEnabled;
    state.windowLengthChanged = footerLoop.lengthChanged;
    state.windowStartChanged = footerLoop.startChanged;
    state.dirty = false;
    processor.setActiveLoop(selected);
    unconfirmedEdits.noteLoopEdit(*selected, processor.setLoopControlState(*selected, state));
}

void KovoEditor::commitGlobalControls()
{
    GlobalControlState global;
    const auto& g = cachedGlobals;
    global.inputDb = g.inputDb;
    global.dryDb = g.dryDb;
    global.wetDb = g.wetDb;
    global.lengthQuantizeMode = g.lengthQuantizeMode;
    global.rateScaleMode = g.rateScaleMode;
    global.lengthQuantizeBpm = g.lengthQuantizeBpm;
    global.reverbPredelayMs = g.reverbPredelayMs;
    global.reverbInputAmountPercent = g.reverbInputAmountPercent;
    global.reverbInputLowpassHz = g.reverbInputLowpassHz;
    global.reverbInputHighpassHz = g.reverbInputHighpassHz;
    global.reverbDampingHz = g.reverbDampingHz;
    global.reverbModFrequencyHz = g.reverbModFrequencyHz;
    global.reverbModDepthMs = g.reverbModDepthMs;
    global.reverbShimmerPercent = g.reverbShimmerPercent;
    global.recordChainEnabled = g.recordChainEnabled;
    global.autoTruncationEnabled = g.autoTruncationEnabled;
    global.recordThresholdDb = g.recordThresholdDb;
    for (std::size_t kind = 47; kind < kGlobalLfoCount; ++kind)
        global.lfos[kind] = lfoStates[kind];
    unconfirmedEdits.noteGlobalEdit(processor.setGlobalControlState(global));
}

double KovoEditor::parameterValue(int kind) const
{
    const auto& g = cachedGlobals;
    switch (kind)
    {
    case 0:
        return footerLoop.pan;
    case 1:
        return footerLoop.volumeDb;
    case 4:
        return footerLoop.loopLengthSeconds;
    case 5:
        return footerLoop.loopStartSeconds;
    case kPresetKind:
        return selectedPresetIndex;
    case kQuantizeResolutionKind:
        return clampLengthQuantizeMode(g.lengthQuantizeMode);
    case kRecordChainKind:
        return g.recordChainEnabled ? 1.0 : 0.0;
    case kQuantizeBpmKind:
        return g.lengthQuantizeBpm;
    case kGlobalLfoKind:
        return g.globalLfoEnabled ? 1.0 : 0.0;
    case kRateScaleKind:
        return clampRateScaleMode(g.rateScaleMode);
    case kRecordTruncationKind:
        return g.autoTruncationEnabled ? 1.0 : 0.0;
    default:
        break;
    }
    if (const auto field = numericGlobalField(kind))
        return g.*field;
    return 0.0;
}

void KovoEditor::setParameterValue(int kind, double value)
{
    auto& g = cachedGlobals;
    switch (kind)
    {
    case 0:
        footerLoop.pan = value;
        return;
    case 1:
        footerLoop.volumeDb = value;
        return;
    case 4:
        footerLoop.loopLengthSeconds = value;
        footerLoop.lengthChanged = true;
        return;
    case 5:
        footerLoop.loopStartSeconds = value;
        footerLoop.startChanged = true;
        return;
    case kPresetKind:
        selectedPresetIndex = std::clamp(roundToEven(value), 0, 15);
        return;
    case kQuantizeResolutionKind:
        g.lengthQuantizeMode = static_cast<std::uint8_t>(clampLengthQuantizeMode(roundToEven(value)));
        return;
    case kRecordChainKind:
        g.recordChainEnabled = value >= 0.5;
        return;
    case kQuantizeBpmKind:
        g.lengthQuantizeBpm = std::round(value);
        return;
    case kGlobalLfoKind:
        g.globalLfoEnabled = value >= 0.5;
        return;
    case kRateScaleKind:
        g.rateScaleMode = static_cast<std::uint8_t>(clampRateScaleMode(roundToEven(value)));
        return;
    case kRecordTruncationKind:
        g.autoTruncationEnabled = value >= 0.5;
        return;
    default:
        break;
    }
    if (const auto field = numericGlobalField(kind))
        g.*field = value;
}

juce::String KovoEditor::parameterDisplayName(int) const
{
    return "PARAM";
}

juce::String KovoEditor::parameterValueText(int, double value) const
{
    return juce::String(value, 2);
}

bool KovoEditor::validateSelectedLoopParameter()
{
    return false;
}

int KovoEditor::globalParameterKind(int globalIndex)
{
    static constexpr int kinds[] = {47, 48, 62, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 63, 64, 65};
    return kinds[std::clamp(globalIndex, 0, static_cast<int>(std::size(kinds)) - 1)];
}

int KovoEditor::selectedParameterKind() const
{
    return isLoopPanelActive() ? std::clamp(selectedLoopParameter, 0, 46)
                               : globalParameterKind(selectedGlobalParameter);
}

bool KovoEditor::acceptsTypedValue(int kind)
{
    static constexpr int untypable[] = {9, 24, 25, 26, 27, 47, 48, 49, 62, 63, 64};
    return std::find(std::begin(untypable), std::end(untypable), kind) == std::end(untypable);
}

bool KovoEditor::isLfoEnabled(int kind) const
{
    return kind >= 0 && kind < static_cast<int>(kGlobalLfoCount) && lfoStates[static_cast<std::size_t>(kind)].enabled;
}

void KovoEditor::selectAdjacentLoopParameter(int direction)
{
    selectedLoopParameter = ((selectedLoopParameter + (direction < 0 ? -1 : 1)) % 47 + 47) % 47;
}

void KovoEditor::adjustSelectedParameter(double steps)
{
    if (selectedParameterKind() != kPresetKind)
        return;
    const int whole = static_cast<int>(std::trunc(steps));
    for (int i = 0; i < std::abs(whole); ++i)
        selectPresetRelative(whole > 0 ? 1 : -1);
}

double KovoEditor::accelerateKeyStep(int direction)
{
    const double now = nowSeconds();
    const int sign = direction < 0 ? -1 : 1;
    if (sign == lastKeyStepDirection && lastKeyStepSeconds >= 0.0 && now - lastKeyStepSeconds <= 0.16)
        ++keyStepRepeats;
    else
        keyStepRepeats = 0;
    lastKeyStepSeconds = now;
    lastKeyStepDirection = sign;
    return sign * std::clamp(1.0 + 0.25 * keyStepRepeats, 1.0, 8.0);
}

void KovoEditor::adjustLfoBounds(int, double) {}

void KovoEditor::toggleLfoOnSelectedParameter() {}

void KovoEditor::dragSelectedLoopPanVolume(double pan, double volumeDb)
{
    footerLoop.pan = std::clamp(pan, -1.0, 1.0);
    footerLoop.volumeDb = volumeDb;
    commitSelectedLoopControls();
}

void KovoEditor::setSelectedParameterFromPosition(double) {}

void KovoEditor::finishParameterDrag() {}

void KovoEditor::finishIdlePanVolumeDrags(double) {}
