#pragma once

#include "ControlEditTracker.h"
#include "FooterGlobals.h"
#include "FooterLoopState.h"
#include "ParameterStepRules.h"

#include "LoopKey.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>

class KovoProcessor;

// The footer's parameter model: the editor's own copy of the selected loop's values, of every loop it has touched
// and of the global settings; the selection of one loop parameter and one global parameter; and the traffic that
// takes an edit to the processor. The editor owns one and wires its hooks; every KovoEditor footer operation
// delegates here.
//
// Commits reach the processor only through its queued control changes (the active loop, a whole LoopControlState,
// a whole GlobalControlState) and host-parameter gestures, so the audio thread never waits for the editor. Reads
// go through the processor's published snapshots and thread-safe lookups.
//
// Threads: message thread only.
class FooterModel
{
public:
    // What the model asks of the rest of the editor. Any hook may be left empty.
    struct Hooks
    {
        // The loop manager's selected loop, while it still has a view (the LOOP panel is shown).
        std::function<std::optional<kovo::VoiceHandle>()> selectedLoopView;
        // Places the selected loop's view at a pan and volume.
        std::function<void(double pan, double volumeDb)> placeSelectedLoop;
        // The preset slot is the value of the preset kind.
        std::function<int()> selectedPresetIndex;
        std::function<void(int index)> setSelectedPresetIndex;
        std::function<void(int direction)> selectPresetRelative;
        std::function<juce::String()> selectedPresetName;
        std::function<bool()> isValueEditorActive;
        std::function<void()> repaint;
    };

    // A loop view being dragged: one host pan/volume gesture from its first move until it rests for 0.2 s.
    struct PanVolumeDrag
    {
        bool active = false;
        bool panLfoWasOn = false;
        bool volumeLfoWasOn = false;
        double lastMoveSeconds = 0.0;
    };

    explicit FooterModel(KovoProcessor& processor);

    void setHooks(Hooks newHooks) { hooks = std::move(newHooks); }
    // The clock of drags, throttles, key repeats and LFO phases, in seconds; nowSeconds unless a test sets one.
    void setClock(std::function<double()> clock);
    double now() const;

    // Selection and catalogue, with the editor's state applied.
    int selectedParameterKind() const;
    bool isLoopPanelActive() const;
    bool isQuantizeOn() const { return cachedGlobals.lengthQuantizeMode != 0; }
    FooterQuantize quantize() const;
    // An input slot kind is selectable only while the footer's loop has a source loop for it.
    bool isSelectableKind(int kind) const;
    // Replaces an input slot without a source loop by the first selectable loop parameter; true when it moved.
    bool validateSelectedLoopParameter();
    void selectAdjacentLoopParameter(int direction);
    void stepGlobalParameter(int direction);
    // Before a key acts on the GLOBAL panel: Quantize BPM while quantisation is off becomes Quantize Resolution.
    void normaliseGlobalSelection();
    int getSelectedLoopParameter() const { return selectedLoopParameter; }
    int getSelectedGlobalParameter() const { return selectedGlobalParameter; }
    void setSelectedLoopParameter(int loopParameter);
    void setSelectedGlobalParameter(int index);

    // Bounds, with Loop Length and Loop Start following the selected loop's window.
    double parameterMinimum(int kind) const;
    double parameterMaximum(int kind) const;
    double boundedMaximumFor(int kind, double durationSeconds, const LoopControlValues& window) const;
    double loopDurationSeconds(kovo::VoiceHandle handle) const;
    double selectedLoopDurationSeconds() const;

    // Texts.
    juce::String parameterDisplayName(int kind) const;
    juce::String parameterValueText(int kind, double value) const;
    juce::String editableValueText(int kind, double value) const;
    std::optional<double> parseEditedValue(int kind, const juce::String& text, double valueAtStart) const;

    // Values and records.
    double parameterValue(int kind) const;
    // Stores a value clamped to its kind's range; does not commit.
    void setParameterValue(int kind, double value);
    std::optional<double> selectedLoopValue(int kind) const;
    FooterLoopState* findSelectedFooterLoopState();
    const FooterLoopState* findSelectedFooterLoopState() const;
    FooterLoopState* findFooterLoopState(kovo::VoiceHandle handle);
    // The loop's entry, created from the footer (the selected loop) or the loop's live settings; null for a loop
    // that is neither selected nor known to the processor.
    FooterLoopState* getOrCreateFooterLoopState(kovo::VoiceHandle handle);
    bool setSelectedLoopValue(int kind, double value);
    void loadFooterFromLoopState(const FooterLoopState& entry);
    FooterLoopState footerToLoopState() const;
    // The window the footer shows for its loop, as an import left it; nothing is committed.
    void setFooterWindow(double startSeconds, double lengthSeconds);

    // Commits.
    void commitHostParameter(int kind);
    void commitSelectedLoopControls();
    void storeSelectedLoopState();
    void commitGlobalControls();
    // Follows the loop manager's selection; true when the footer's loop changed (the editor then records the
    // pending selection and refreshes its buttons).
    bool handleSelectionChanged();
    void loadSelectedLoopIntoFooter();
    void pruneRemovedLoops();

    // Stepping and dragging.
    double accelerateKeyStep(double step, int directionId);
    void adjustSelectedParameter(double steps);
    void setSelectedParameterFromPosition(double position);
    void finishParameterDrag();
    void applyTypedValue(int kind, double value);
    void dragSelectedLoopPanVolume(double pan, double volumeDb);
    void finishIdlePanVolumeDrags(double now);
    double quantizeStepSeconds() const { return quantize().stepSeconds(); }

    // LFO editing.
    void toggleLfoOnSelectedParameter();
    // which: 0 the minimum, 1 the maximum, 2 the period.
    void adjustLfoBounds(double steps, int which);
    bool isLfoEnabled(int kind) const;
    // The LFO the LFO keys edit and the footer shows: the entry's for a loop kind while the footer's loop has one,
    // else the working copy.
    const LfoState& selectedLfo(int kind) const;
    void enablePanVolumeLfos();
    // Copies the published global LFOs that differ; true when one did.
    bool syncGlobalLfos(const GlobalControlState& published);
    // The editor's construction: the global LFOs get ranges around the current values (switched off), then the
    // processor's published global values and LFOs replace the footer's.
    void initializeGlobalLfos();
    void adoptPublishedGlobals();

    // The tape transport's per-loop memory of its last play rate (1 for a loop not seen yet), and the rate a loop's
    // entry carries to the processor.
    double rememberedRate(kovo::VoiceHandle handle);
    void rememberLoopRate(kovo::VoiceHandle handle, double rate);
    bool setLoopRate(kovo::VoiceHandle handle, double rate);

    // What the editor's tick pulls in. Edits the processor has queued but not yet published are kept: the tick
    // first settles the edits a publication includes, then follows the processor only where no edit of the
    // footer's is still on its way. followGlobals takes the published global values (the live mirror for values
    // never published) and global LFOs; followLoop merges a loop's published state into its entry and, for the
    // footer's loop, takes the live window, modes and inputs unless a window edit has not been applied yet. Each
    // answers whether the footer changed.
    void settleEdits(const PublishedControlState& published) { unconfirmedEdits.settle(published); }
    bool followGlobals();
    bool followLoop(kovo::VoiceHandle handle, const LoopSettings& settings);
    const ControlEditTracker& getUnconfirmedEdits() const { return unconfirmedEdits; }

    std::optional<kovo::VoiceHandle> getSelectedLoop() const { return selectedLoop; }
    const FooterLoopValues& getFooterLoop() const { return footerLoop; }
    CachedGlobals& getCachedGlobals() { return cachedGlobals; }
    const CachedGlobals& getCachedGlobals() const { return cachedGlobals; }
    const std::array<LfoState, kGlobalLfoCount>& getLfoStates() const { return lfoStates; }
    const LoopKeyMap<FooterLoopState>& getFooterLoopStates() const { return footerLoopStates; }
    const LoopKeyMap<PanVolumeDrag>& getPanVolumeDrags() const { return panVolumeDrags; }

private:
    void repaint();
    void placeSelectedLoop(double pan, double volumeDb);
    // The loop an input slot kind stands for in the footer's loop.
    std::optional<int> inputSourceFor(int kind) const;
    LfoState& editableLfo(int kind);
    // Commits a stored value by the footer's rule: a loop kind as the loop's state and its host parameter, a
    // global kind as the whole global block.
    void commitKind(int kind);
    // Queues a loop's whole control state and remembers the edit until the processor publishes it.
    void sendLoopState(kovo::VoiceHandle handle, const FooterLoopState& entry);
    void commitLfoEdit(int kind);
    void pushWindowDuringDrag();
    void switchOffPanVolumeLfos();
    void resumeLfoAfterDrag(FooterLoopState& entry, int kind, double x, bool wasOn, double durationSeconds, double now);

    KovoProcessor& processor;
    Hooks hooks;
    std::function<double()> clock;

    std::optional<kovo::VoiceHandle> selectedLoop;
    FooterLoopValues footerLoop;
    std::array<LfoState, kGlobalLfoCount> lfoStates{};
    CachedGlobals cachedGlobals;
    int selectedLoopParameter = 0;
    int selectedGlobalParameter = 0;

    LoopKeyMap<FooterLoopState> footerLoopStates{8};
    LoopKeyMap<PanVolumeDrag> panVolumeDrags{8};
    LoopKeyMap<double> rememberedRates{8};

    ControlEditTracker unconfirmedEdits;
    KeyStepAccelerator keyAccelerator;
    WindowPushThrottle windowThrottle;

    // The value texts last made: the footer asks for the same few on every frame, and each costs a number's
    // formatting.
    struct ValueTextMemo
    {
        int kind = -1;
        double value = 0.0;
        int quantizeMode = 0;
        double quantizeBpm = 0.0;
        juce::String presetName;
        juce::String text;
    };
    mutable std::array<ValueTextMemo, 4> valueTexts;
    mutable std::size_t nextValueText = 0;
};
